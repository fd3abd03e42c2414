// Main-thread handlers of the phone-link service ("TetherService" commands, the phone app's
// unregistration, the pause timer and the own-queue commands that replay or clear deferred
// packets), and the records they exchange with the app and the worker threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/fwk_types.h"

#define TIRO_NTFY_TETHER_APP_UNREGISTERED "TetherSrv/OnAppUnregistered"

// App id of the connected phone app (0 until one connects).
extern std::atomic<uint32_t> TiroAppID;
// A phone-link packet is in work: further packets wait in the defer queue.
extern std::atomic<bool> g_bDeferMessage;

// A file handed between the module and the app (little-endian, 260 bytes): the packet the app
// announces (185, forwarded as ETIRO_TCU_KoraPPktAvailable) and the file the module asks it to
// deliver to the cloud (164). The path is NUL-terminated within its 256 bytes, NUL-padded.
struct TetherFileMessage {
    uint32_t AppID;
    char path[256];
};
static_assert(sizeof(TetherFileMessage) == 260, "TetherFileMessage travels as 260 bytes");

// One package chunk written by the app into the cache (186, little-endian, 268 bytes).
struct TetherChunkMessage {
    uint32_t length;  // bytes of this chunk
    uint32_t offset;  // of the chunk in the package; 0 starts a package
    uint32_t total;   // size of the whole package
    char name[256];   // path of the package file the app writes, NUL-terminated
};
static_assert(sizeof(TetherChunkMessage) == 268, "TetherChunkMessage travels as 268 bytes");

// ETIRO_Installer_TetherChunkCopied carries the chunk's name in this many bytes, its
// terminator included.
enum : uint32_t { TIRO_TETHER_CHUNK_NAME_BYTES = 255 };

// The update manager has asked the app to pause (162): the first of the app's positive answer and
// the pause timer's expiry becomes the one pause result for the install thread; what comes later
// for the same request is dropped. Call it when the request goes out, before the app can answer.
void TIRO_ArmTetherPauseResult();

// Own queue.
eFwkStatus TIRO_TCU_RETRV_KORAP(HFWKAPP hApp);   // 159: 0
eFwkStatus TIRO_TCU_Clear_defrdQ(HFWKAPP hApp);  // 161: 0; -2 when the queue cannot be cleared

// "TIMER" 0x9805: the phone app did not answer the pause request in time.
eFwkStatus TIRO_TETHER_DownloadPauseTimeout(HFWKAPP hApp);

// "TetherService".
eFwkStatus TIRO_TETHER_Connected(HFWKAPP hApp);  // 184
// 185: forwarded to "TiroAppConsUpdatThread" when it is the connected app's and its path is
// terminated; further packets wait in the defer queue while one is in work.
eFwkStatus TIRO_TETHER_KORA_PktAvailable(HFWKAPP hApp);
// 186: accounted in the persisted update record, then forwarded to "InstallThread".
eFwkStatus TIRO_TETHER_BinaryPackageAvilable(HFWKAPP hApp);
eFwkStatus TIRO_TETHER_DownloadPauseRes(HFWKAPP hApp);  // 163

// "TetherSrv/OnAppUnregistered".
eFwkStatus tiro_tether_disconnected(HFWKAPP hApp);
