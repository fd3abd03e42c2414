// Power-manager client: the subscriptions to the power levels and the power manager's re-send
// commands, the answers to every phase (wake-up, suspend, shutdown, emergency shutdown) and the
// start of the update manager thread "TiroMgrThread" at the first normal wake-up of the process.
// Everything runs on the main thread as callbacks of its dispatcher.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/tiro_types.h"
#include "platform/fwk.h"

// Wake-up message (24 bytes, six u32): the receiver presets the defaults and copies the message
// over them.
struct TIRO_PMWakeupMsg {
    uint32_t status = 0;          // 1 = wake-up
    uint32_t word2 = 255;         // not read
    uint32_t word3 = 0xFFFFFFFFu; // not read
    uint32_t startup_type = 0;    // 17 = transport mode
    uint32_t wake_mode = 0;       // 1 normal, 3 from suspend, 5 LVI
    uint32_t word6 = 0;           // not read
};
static_assert(sizeof(TIRO_PMWakeupMsg) == 24, "the wake-up message is 24 bytes");

enum : uint32_t {
    TIRO_PM_STATUS_WAKEUP = 1,
    TIRO_PM_STARTUP_TRANSPORT_MODE = 17,
    TIRO_PM_WAKE_NORMAL = 1,
    TIRO_PM_WAKE_FROM_SUSPEND = 3,
    TIRO_PM_WAKE_LVI = 5,
    TIRO_PM_SUSPEND_NORMAL = 0,
    TIRO_PM_SUSPEND_MASTER_RESET = 1,
    TIRO_PM_CURRENT_STATE_MAX = 32,  // largest current-state answer read
};

#define TIRO_NTFY_PWR_LEVEL3 "PwrMgr/Power/Level3"
#define TIRO_NTFY_PWR_LEVELS "PwrMgr/Power/LevelS"
#define TIRO_NTFY_PWR_LEVELSP "PwrMgr/Power/LevelSP"
#define TIRO_NTFY_PWR_LEVELRE "PwrMgr/Power/LevelRE"
#define TIRO_NTFY_PWR_LEVELE "PwrMgr/Power/LevelE"
#define TIRO_POWER_MANAGER_QUEUE "PowerManager"

// Once-per-process wake-up flag: set by the first wake-up message (or by the current-state
// answer that starts the manager) and never cleared.
extern std::atomic<uint8_t> g_wakealreadyrecieved;
// Framework handle of "TiroMgrThread"; null until it is created.
extern HFWKTHREAD g_hThreadHandle;

// Start and stop hooks of the update manager thread (core/update_manager.cpp). Referenced
// strongly: a weak reference would not pull the manager out of the static core library, and the
// daemon would run without it.
eFwkStatus TiroMgrOnStart(HFWKAPP hApp);
eFwkStatus TiroMgrOnStop(HFWKAPP hApp);

// The hooks Tiro_Mgr_Initialization hands to "TiroMgrThread": TiroMgrOnStart and TiroMgrOnStop.
// Tests put hooks of their own here; with no start hook no thread is created.
extern FwkCallbackFn g_TiroMgrStartHook;
extern FwkCallbackFn g_TiroMgrStopHook;

// Main-thread table of the source "PowerManager": the answer to the current-state request.
extern const _FwkProtocolCallbackHandler TIRO_PWMProtocolMsgHandlers[1];

// Subscribes the power levels and attaches the re-send commands of "PowerManager". 9 for a level
// outside 4 to 6; otherwise the first failed subscription's status, or the status of the last
// attachment made.
eFwkStatus PowerRegisterForOnWakeupLevel(HFWKAPP hApp, uint32_t level, bool withEmergencyShutdown);

// Callbacks of the power registration and of the power manager's commands.
eFwkStatus OnPowerLevelWakeup(HFWKAPP hApp);
eFwkStatus OnPowerLevelResume(HFWKAPP hApp);
eFwkStatus OnPowerLevelResendWakeup(HFWKAPP hApp);
eFwkStatus OnPowerLevelShutdown(HFWKAPP hApp);
eFwkStatus OnPowerLevelResendShutdown(HFWKAPP hApp);
eFwkStatus OnPowerLevelSuspend(HFWKAPP hApp);
eFwkStatus OnPowerLevelResendSuspend(HFWKAPP hApp);
eFwkStatus OnPowerLevelEShutdown(HFWKAPP hApp);
eFwkStatus OnPowerLevelResendEShutdown(HFWKAPP hApp);
// Answer to CID_PM_GET_CURRENT_STATE_REQ (CID_PM_GET_CURRENT_STATE_RESP).
eFwkStatus PMCurrentState(HFWKAPP hApp);

// Common wake-up handler behind the three wake-up callbacks.
eFwkStatus FwkOnWakeup(HFWKAPP hApp);
// Builds the manager start record from the persisted records and starts the manager.
eFwkStatus InitializeAtWakeUp(HFWKAPP hApp);
// Opens the queue table, answers WAKEUP_COMPLETE and creates and starts "TiroMgrThread" with the
// start record. 0 started, 2 for a null handle, -2 when the thread is not created or not started.
eFwkStatus Tiro_Mgr_Initialization(const TiroMgrStartRecord* startRecord, HFWKAPP hApp);

extern "C" {
// Exported hooks of the shutdown, suspend and emergency-shutdown phases (also subscribed
// directly by the main-thread notification table).
eFwkStatus FwkOnShutdown(HFWKAPP hApp);
eFwkStatus FwkOnSuspend(HFWKAPP hApp);
eFwkStatus FwkOnEShutdown(HFWKAPP hApp);
}
