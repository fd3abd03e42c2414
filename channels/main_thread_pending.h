// Main-thread handlers of the Wi-Fi and phone-link channels, attached by the main thread's tables
// before the channels themselves are part of the build. What needs no channel machinery is done
// (event logs, the phone app's identity, medium reports, the pause answer, the defer queue);
// what needs a channel worker logs that it is not built and returns -2. Each handler is
// replaced by its channel's own when that lands.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/fwk_types.h"

#define TIRO_NTFY_WIFI_CONNECTED "WifiSrv/Connected"
#define TIRO_NTFY_WIFI_DISCONNECTED "WifiSrv/Disconnected"
#define TIRO_NTFY_TETHER_APP_UNREGISTERED "TetherSrv/OnAppUnregistered"

// App id of the connected phone app (0 until one connects).
extern std::atomic<uint32_t> TiroAppID;
// A phone-link packet is in work: further packets wait in the defer queue.
extern std::atomic<bool> g_bDeferMessage;

// Own queue.
eFwkStatus TIRO_WiFi_Event1CB(HFWKAPP hApp);                  // 8223: 0
eFwkStatus TIRO_WiFi_Event2CB(HFWKAPP hApp);                  // 8222: 0
eFwkStatus TIRO_WiFi_Consumer_Update_Event1CB(HFWKAPP hApp);  // 8220: 0
eFwkStatus TIRO_ProvisioningCB(HFWKAPP hApp);                 // 8373: -2 (Wi-Fi provisioning not built)
eFwkStatus TIRO_TCU_RETRV_KORAP(HFWKAPP hApp);                // 159: 0
eFwkStatus TIRO_TCU_Clear_defrdQ(HFWKAPP hApp);               // 161: 0; -2 when the queue cannot be cleared

// "TIMER" 0x9805: the phone app did not answer the pause request in time.
eFwkStatus TIRO_TETHER_DownloadPauseTimeout(HFWKAPP hApp);

// "TetherService".
eFwkStatus TIRO_TETHER_Connected(HFWKAPP hApp);              // 184
eFwkStatus TIRO_TETHER_KORA_PktAvailable(HFWKAPP hApp);      // 185
eFwkStatus TIRO_TETHER_BinaryPackageAvilable(HFWKAPP hApp);  // 186
eFwkStatus TIRO_TETHER_DownloadPauseRes(HFWKAPP hApp);       // 163

// Notifications.
eFwkStatus TIRO_WIFIConnected(HFWKAPP hApp);        // "WifiSrv/Connected"
eFwkStatus OnWiFiDisconnected(HFWKAPP hApp);        // "WifiSrv/Disconnected"
eFwkStatus tiro_tether_disconnected(HFWKAPP hApp);  // "TetherSrv/OnAppUnregistered"
