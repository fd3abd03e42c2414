// Main-thread handlers of the phone-link service ("TetherService" commands, the phone app's
// unregistration, the pause timer and the own-queue commands that replay or clear deferred
// packets). The packet and the package chunk need the phone-link consumer update and installer;
// until those are built both are refused.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/fwk_types.h"

#define TIRO_NTFY_TETHER_APP_UNREGISTERED "TetherSrv/OnAppUnregistered"

// App id of the connected phone app (0 until one connects).
extern std::atomic<uint32_t> TiroAppID;
// A phone-link packet is in work: further packets wait in the defer queue.
extern std::atomic<bool> g_bDeferMessage;

// Own queue.
eFwkStatus TIRO_TCU_RETRV_KORAP(HFWKAPP hApp);   // 159: 0
eFwkStatus TIRO_TCU_Clear_defrdQ(HFWKAPP hApp);  // 161: 0; -2 when the queue cannot be cleared

// "TIMER" 0x9805: the phone app did not answer the pause request in time.
eFwkStatus TIRO_TETHER_DownloadPauseTimeout(HFWKAPP hApp);

// "TetherService".
eFwkStatus TIRO_TETHER_Connected(HFWKAPP hApp);              // 184
eFwkStatus TIRO_TETHER_KORA_PktAvailable(HFWKAPP hApp);      // 185
eFwkStatus TIRO_TETHER_BinaryPackageAvilable(HFWKAPP hApp);  // 186
eFwkStatus TIRO_TETHER_DownloadPauseRes(HFWKAPP hApp);       // 163

// "TetherSrv/OnAppUnregistered".
eFwkStatus tiro_tether_disconnected(HFWKAPP hApp);
