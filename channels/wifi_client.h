// Main-thread handlers of the Wi-Fi client: its event commands on the own queue and the
// connection notifications. Telling the provisioning access point from any other connection, and
// the subscription that drives Wi-Fi provisioning, need the Wi-Fi client; until it is built both
// are refused.
#pragma once

#include "platform/fwk_types.h"

#define TIRO_NTFY_WIFI_CONNECTED "WifiSrv/Connected"
#define TIRO_NTFY_WIFI_DISCONNECTED "WifiSrv/Disconnected"

// Own queue.
eFwkStatus TIRO_WiFi_Event1CB(HFWKAPP hApp);                  // 8223: 0
eFwkStatus TIRO_WiFi_Event2CB(HFWKAPP hApp);                  // 8222: 0
eFwkStatus TIRO_WiFi_Consumer_Update_Event1CB(HFWKAPP hApp);  // 8220: 0
eFwkStatus TIRO_ProvisioningCB(HFWKAPP hApp);                 // 8373

// Notifications.
eFwkStatus TIRO_WIFIConnected(HFWKAPP hApp);  // "WifiSrv/Connected"
eFwkStatus OnWiFiDisconnected(HFWKAPP hApp);  // "WifiSrv/Disconnected"
