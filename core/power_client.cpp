// Power-manager client.
#include "core/power_client.h"

#include <cstring>

#include "common/cache_cleanup.h"
#include "common/config.h"
#include "common/msg_payload.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "platform/nslog.h"


namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneThread = 55;

// The range check takes both ends, so 4, 5 and 6 pass while 3 and 7 are refused. The level is only
// checked: it does not change which notifications are subscribed.
const uint32_t kMinWakeupLevel = 4;
const uint32_t kMaxWakeupLevel = 6;
// These three results are kept apart from FWK_FAILURE, so a caller can tell a refused argument or
// message from a framework call that failed.
const eFwkStatus kInvalidLevel = 9;
const eFwkStatus kNullApp = 2;
const eFwkStatus kInvalidSuspendType = -1;
// Only log text. The path that is really cleared is chosen inside TIRO_MasterReset_ClearCache, so
// changing this string does not move the cleanup.
const char* const kDownloadCache = "/fs/images/tiro_cache/";

// The answers to the power manager carry no payload: the message id alone says which phase is
// complete. The callers log a failed send and go on; none of them repeats it.
eFwkStatus SendToPowerManager(uint32_t msgId) {
    return TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, TIRO_APP_NAME, msgId, 0, nullptr);
}

// Shared by the three wake-up callbacks: only a 24-byte message with status 1 reaches the
// wake-up handler; anything else is ignored and leaves the once-per-process flag untouched.
eFwkStatus WakeupCallback(HFWKAPP hApp) {
    uint32_t length = 0;
    // The size must match exactly. A shorter message would leave fields at their defaults, and a
    // longer one would not fit the struct that is read below.
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != sizeof(TIRO_PMWakeupMsg)) {
        TIRO_LOG(kZoneInfo, "Wake-up message of %u bytes ignored", static_cast<unsigned>(length));
        return FWK_SUCCESS;
    }
    // The member defaults give status 0, so a read that fails without copying anything still
    // leaves a defined value for the log line below.
    TIRO_PMWakeupMsg msg;
    if (FwkGetMsgData(hApp, &msg, sizeof(msg)) != FWK_SUCCESS || msg.status != TIRO_PM_STATUS_WAKEUP) {
        TIRO_LOG(kZoneInfo, "Wake-up message with status %u ignored", static_cast<unsigned>(msg.status));
        return FWK_SUCCESS;
    }
    // Only the handle is passed on. FwkOnWakeup fetches length and data again, so the message must
    // still be the current one after the reads made here.
    return FwkOnWakeup(hApp);
}

// Checks only that the message is one 32-bit word. The value itself is read and judged in
// FwkOnSuspend, which repeats the size check because it can also be subscribed directly.
eFwkStatus SuspendCallback(HFWKAPP hApp) {
    uint32_t length = 0;
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != sizeof(uint32_t)) {
        TIRO_LOG(kZoneInfo, "Suspend message of %u bytes ignored", static_cast<unsigned>(length));
        return FWK_SUCCESS;
    }
    return FwkOnSuspend(hApp);
}

void LogUpdateFlags() {
    // The lock is held until the function returns, so the record cannot be released between the
    // Exists() test and the three reads.
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneInfo, "Obj_PersistData = NULL");
        return;
    }
    TIRO_LOG(kZoneInfo, "Copy_to_cache_flag = %d", Obj_PersistData->Copy_to_cache_flag);
    TIRO_LOG(kZoneInfo, "LST_Validation = %d", Obj_PersistData->LST_Validation);
    TIRO_LOG(kZoneInfo, "LST_Parse = %d", Obj_PersistData->LST_Parse);
}
}  // namespace

// Testing and setting are two separate steps in both FwkOnWakeup and PMCurrentState. The once-only
// start therefore relies on both running on the same thread, not on the atomic type alone.
std::atomic<uint8_t> g_wakealreadyrecieved{0};
// A non-null handle means the thread was created, not that it runs: when FwkStartChildThread
// fails, the handle stays set.
HFWKTHREAD g_hThreadHandle = nullptr;
FwkCallbackFn g_TiroMgrStartHook = TiroMgrOnStart;
FwkCallbackFn g_TiroMgrStopHook = TiroMgrOnStop;

const _FwkProtocolCallbackHandler TIRO_PWMProtocolMsgHandlers[1] = {
    {CID_PM_GET_CURRENT_STATE_RESP, PMCurrentState},
};

eFwkStatus PowerRegisterForOnWakeupLevel(HFWKAPP hApp, uint32_t level, bool withEmergencyShutdown) {
    TIRO_LOG(kZoneTrace, "+");
    // Checked before anything is registered, so a refused level leaves the dispatcher as it was.
    if (level < kMinWakeupLevel || level > kMaxWakeupLevel) {
        TIRO_LOG(kZoneError, "Invalid  Wake-up Power Level Entered Status:0x%x ", static_cast<unsigned>(kInvalidLevel));
        return kInvalidLevel;
    }
    // Every accepted level wakes on the same notification.
    struct Subscription {
        const char* name;
        FwkCallbackFn callback;
    };
    // The emergency entry has to stay last, because the count below drops it by shortening the
    // loop from 5 to 4. An entry added after it would be dropped as well.
    const Subscription subscriptions[] = {
        {TIRO_NTFY_PWR_LEVEL3, OnPowerLevelWakeup},   {TIRO_NTFY_PWR_LEVELS, OnPowerLevelShutdown},
        {TIRO_NTFY_PWR_LEVELSP, OnPowerLevelSuspend}, {TIRO_NTFY_PWR_LEVELRE, OnPowerLevelResume},
        {TIRO_NTFY_PWR_LEVELE, OnPowerLevelEShutdown},
    };
    const size_t subscriptionCount = withEmergencyShutdown ? 5 : 4;
    for (size_t i = 0; i < subscriptionCount; ++i) {
        // The first failure ends the registration. With a failure at index 2, the Level3 and
        // LevelS subscriptions stay in place, the later ones are not tried and no re-send command
        // is attached.
        const eFwkStatus st = FwkSubscribeNotificationWithCallback(hApp, subscriptions[i].name,
                                                                   subscriptions[i].callback);
        if (st == FWK_SUCCESS) continue;
        // The comparison only picks the log text; the status goes back to the caller unchanged in
        // both cases.
        if (subscriptions[i].callback == OnPowerLevelResume) {
            TIRO_LOG(kZoneError, "FwkAttachNotificationCallbacksToDispatcher Failed Status:0x%x ",
                     static_cast<unsigned>(st));
        } else {
            TIRO_LOG(kZoneError, "FwkSubscribeNotificationWithCallback Failed Status:0x%x ", static_cast<unsigned>(st));
        }
        return st;
    }

    struct Command {
        uint32_t id;
        FwkCallbackFn callback;
    };
    // The same rule as for the subscriptions: the emergency command is last, so a count of 3
    // leaves out exactly that one.
    const Command commands[] = {
        {PM_RESEND_WAKEUP, OnPowerLevelResendWakeup},
        {PM_RESEND_SUSPEND, OnPowerLevelResendSuspend},
        {PM_RESEND_SHUTDOWN, OnPowerLevelResendShutdown},
        {PM_RESEND_EMERGENCY_SHUTDOWN, OnPowerLevelResendEShutdown},
    };
    const size_t commandCount = withEmergencyShutdown ? 4 : 3;
    eFwkStatus status = FWK_SUCCESS;
    // Unlike the subscription loop, this one goes on after a failure, so one refused command does
    // not keep the following ones from being attached.
    for (size_t i = 0; i < commandCount; ++i) {
        status = FwkAttachCallbackToDispatcher(hApp, TIRO_POWER_MANAGER_QUEUE, commands[i].id, commands[i].callback);
        if (status != FWK_SUCCESS)
            TIRO_LOG(kZoneError, "FwkAttachCallbackToDispatcher Failed Status:0x%x ", static_cast<unsigned>(status));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus OnPowerLevelWakeup(HFWKAPP hApp) { return WakeupCallback(hApp); }
eFwkStatus OnPowerLevelResume(HFWKAPP hApp) { return WakeupCallback(hApp); }
eFwkStatus OnPowerLevelResendWakeup(HFWKAPP hApp) { return WakeupCallback(hApp); }
// The shutdown and emergency callbacks need no size check, because their handlers ignore the
// handle and never read the message.
eFwkStatus OnPowerLevelShutdown(HFWKAPP hApp) { return FwkOnShutdown(hApp); }
eFwkStatus OnPowerLevelResendShutdown(HFWKAPP hApp) { return FwkOnShutdown(hApp); }
eFwkStatus OnPowerLevelSuspend(HFWKAPP hApp) { return SuspendCallback(hApp); }
eFwkStatus OnPowerLevelResendSuspend(HFWKAPP hApp) { return SuspendCallback(hApp); }
eFwkStatus OnPowerLevelEShutdown(HFWKAPP hApp) { return FwkOnEShutdown(hApp); }
eFwkStatus OnPowerLevelResendEShutdown(HFWKAPP hApp) { return FwkOnEShutdown(hApp); }

// Acts on the first wake-up of the process, and only a normal one starts the manager. The other
// modes are just logged, yet they use up the flag, which also keeps PMCurrentState from starting
// the manager later.
eFwkStatus FwkOnWakeup(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (g_wakealreadyrecieved.load() != 0) {
        TIRO_LOG(kZoneInfo, "Wake is already received");
        return FWK_SUCCESS;
    }
    // Set before the message is examined: whatever the first wake-up turns out to be, no later
    // one is acted on.
    g_wakealreadyrecieved = 1;

    uint32_t length = 0;
    FwkGetMsgLength(hApp, &length);
    // The upper bound keeps the read below inside msg. Shorter messages are accepted when the
    // function is called directly: 16 bytes would fill the words up to startup_type and leave
    // wake_mode at 0, which ends in the last branch. Through WakeupCallback the length is always
    // 24.
    if (length > sizeof(TIRO_PMWakeupMsg)) {
        TIRO_LOG(kZoneError, "Message length is greater than buffer size, so can't proceed !!!");
        return FWK_FAILURE;
    }
    TIRO_PMWakeupMsg msg;
    if (length > 0) FwkGetMsgData(hApp, &msg, length);

    // Transport mode is tested first and outranks the wake mode: startup_type 17 with wake_mode 1
    // does not start the manager.
    if (msg.startup_type == TIRO_PM_STARTUP_TRANSPORT_MODE) {
        TIRO_LOG(kZoneInfo, "KORA came up with Transport mode");
    } else if (msg.wake_mode == TIRO_PM_WAKE_NORMAL) {
        TIRO_LOG(kZoneInfo, "KORA came up with normal WakeUp");
        InitializeAtWakeUp(hApp);
    } else if (msg.wake_mode == TIRO_PM_WAKE_FROM_SUSPEND) {
        TIRO_LOG(kZoneInfo, "KORA - suspend WakeUp");
    } else if (msg.wake_mode == TIRO_PM_WAKE_LVI) {
        TIRO_LOG(kZoneInfo, "KORA - LVI functionality");
    } else {
        TIRO_LOG(kZoneInfo, "KORA wake mode = %d", static_cast<int>(msg.wake_mode));
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Second way to start the manager, for a process that learns the power state by asking instead of
// from a wake-up message. It looks at status and startup type only; there is no wake mode test as
// in FwkOnWakeup.
eFwkStatus PMCurrentState(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t length = 0;
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Unable to get data");
        return FWK_FAILURE;
    }
    if (length > TIRO_PM_CURRENT_STATE_MAX) {
        TIRO_LOG(kZoneError, "Message length is greater than buffer size, so can't proceed !!!");
        return FWK_FAILURE;
    }
    // Zero-filled because an answer may be shorter than 32 bytes. A 4-byte answer with status 1
    // leaves startupType at 0, which does not count as transport mode; an empty answer gives
    // status 0 and is ignored.
    uint8_t buffer[TIRO_PM_CURRENT_STATE_MAX] = {};
    if (length > 0 && FwkGetMsgData(hApp, buffer, length) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Unable to get data");
        return FWK_FAILURE;
    }
    uint32_t status = 0;
    uint32_t startupType = 0;
    memcpy(&status, buffer, sizeof(status));
    // The startup type is at byte 16 here but at byte 12 in TIRO_PMWakeupMsg, so this answer must
    // not be read through that struct. memcpy also avoids any alignment demand on the byte buffer.
    memcpy(&startupType, buffer + 16, sizeof(startupType));
    TIRO_LOG(kZoneInfo, "Current status from PM = %d", static_cast<int>(status));

    if (status == TIRO_PM_STATUS_WAKEUP && g_wakealreadyrecieved.load() == 0 &&
        startupType != TIRO_PM_STARTUP_TRANSPORT_MODE) {
        TIRO_LOG(kZoneInfo, "Status is wakeup, intialize UPD_MGR threads");
        // Set before the start, so a wake-up message handled afterwards finds the flag and does
        // not create a second thread.
        g_wakealreadyrecieved = 1;
        InitializeAtWakeUp(hApp);
    } else if (status == TIRO_PM_STATUS_WAKEUP && g_wakealreadyrecieved.load() == 0) {
        // The flag stays clear: a later wake-up message can still start the manager.
        TIRO_LOG(kZoneInfo, "KORA came up with Transport mode");
    } else {
        TIRO_LOG(kZoneInfo, "Ignore Wake status message from PM");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus InitializeAtWakeUp(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    {
        // The inner block ends the lock before the manager is started. A missing record is only
        // logged: the start goes ahead without the wake-up mark.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            // In memory; it reaches storage with the next write of the record.
            Obj_PersistData->WakeUp_flag = 1;
        } else {
            TIRO_LOG(kZoneError, "Obj_PersistData = NULL, Obj_PersistData->WakeUp_flag is not set ");
        }
    }
    // The pointers are the records' for the life of the process; whether a record exists is
    // asked under its lock each time it is used.
    const TiroMgrStartRecord record{Obj_PersistData, ObjTrans_session, ObjInstall_session, ObjSystem_date};
    // The record is a local, which is enough because Tiro_Mgr_Initialization copies it before
    // handing it to the thread.
    const eFwkStatus status = Tiro_Mgr_Initialization(&record, hApp);
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus Tiro_Mgr_Initialization(const TiroMgrStartRecord* startRecord, HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    NsLogSetZones(5, 31, 30, 9, 8, 3);
    TIRO_OpenMcHandle();

    // The power manager is answered before the handle, the hook or the thread is checked, so it
    // gets its completion message even when the manager cannot be started. The queue table has to
    // be opened first for this send.
    if (SendToPowerManager(WAKEUP_COMPLETE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "WAKEUP_COMPLETE:message sent %x successfully to the PM", static_cast<unsigned>(WAKEUP_COMPLETE));
    } else {
        TIRO_LOG(kZoneError, "WAKEUP_COMPLETE:Could not send message %x to PM", static_cast<unsigned>(WAKEUP_COMPLETE));
    }
    if (hApp == nullptr) return kNullApp;

    // Only the start hook is required; a null stop hook is passed on as it is.
    if (g_TiroMgrStartHook == nullptr) {
        TIRO_LOG(kZoneThread, "TiroMgrThread not available in this build");
        return FWK_FAILURE;
    }
    g_hThreadHandle = FwkCreateChildThread(hApp, TIRO_MGR_THREAD_NAME, g_TiroMgrStartHook, g_TiroMgrStopHook);
    if (g_hThreadHandle == nullptr) {
        TIRO_LOG(kZoneThread, "\nThread Creation failed.\n");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneThread, "\nThread Creation Success.\n");
    // With a null startRecord the thread is still started, with a default-initialised record of
    // the same size, so the start data keeps one length in both cases.
    TiroMgrStartRecord data;
    if (startRecord != nullptr) {
        TIRO_LOG(kZoneThread, "l_stPersistentData is available in Frame work");
        data = *startRecord;
    }
    if (FwkStartChildThread(hApp, g_hThreadHandle, sizeof(data), &data) != FWK_SUCCESS) {
        TIRO_LOG(kZoneThread, "\nThread Start Failed.\n");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneThread, "\nThread started.\n");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

extern "C" {

// A repeated shutdown command is answered again: the record then counts as released, so the block
// below is skipped, but SHUTDOWN_COMPLETE is still sent. The block also gives up the lock before
// TIRO_ReleasePersistData, which needs the same one.
eFwkStatus FwkOnShutdown(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) {
            Obj_PersistData->reserved152 = 0;  // in memory only
            TIRO_LOG(kZoneInfo, "Copy_to_cache_flag = %d", Obj_PersistData->Copy_to_cache_flag);
            TIRO_LOG(kZoneInfo, "LST_Validation = %d", Obj_PersistData->LST_Validation);
            TIRO_LOG(kZoneInfo, "LST_Parse = %d", Obj_PersistData->LST_Parse);
        }
    }
    if (SendToPowerManager(SHUTDOWN_COMPLETE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "SHUTDOWN_COMPLETE:message sent %x successfully to the PM",
                 static_cast<unsigned>(SHUTDOWN_COMPLETE));
    } else {
        TIRO_LOG(kZoneError, "SHUTDOWN_COMPLETE:Could not send the message %x to PM",
                 static_cast<unsigned>(SHUTDOWN_COMPLETE));
    }
    // Other threads go on after the answer: the update record stays where it is and becomes
    // "released" under its lock, so its users fall back to "no record"; configuration readers
    // fall back to the built-in defaults.
    TIRO_ReleasePersistData();
    TIRO_ReleaseConfig();
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus FwkOnSuspend(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t length = 0;
    uint32_t suspendType = 0;
    // Requires exactly four bytes. On any other size no answer goes to the power manager.
    if (!TIRO_ReadMsgPayloadExact(hApp, &suspendType, sizeof(suspendType), &length)) {
        TIRO_LOG(kZoneError, "Unable to read the suspend type (%u bytes)", static_cast<unsigned>(length));
        return FWK_FAILURE;
    }
    // In contrast to shutdown, nothing is released here: the record and the configuration stay
    // usable after the resume.
    if (suspendType == TIRO_PM_SUSPEND_NORMAL) {
        TIRO_LOG(kZoneInfo, "Normal suspend mode\n");
        LogUpdateFlags();
        if (SendToPowerManager(SUSPEND_COMPLETE) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "SUSPEND_COMPLETE:message sent %x successfully to the PM",
                     static_cast<unsigned>(SUSPEND_COMPLETE));
        } else {
            TIRO_LOG(kZoneError, "SUSPEND_COMPLETE:Could not send the message %x to PM",
                     static_cast<unsigned>(SUSPEND_COMPLETE));
        }
        return FWK_SUCCESS;
    }
    if (suspendType == TIRO_PM_SUSPEND_MASTER_RESET) {
        // The cache is cleared before the answer, so MASTER_RESET_COMPLETE is not sent while the
        // cleanup is still going on. It is sent after a failed cleanup too.
        if (TIRO_MasterReset_ClearCache() == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Cleared contens @ %s", kDownloadCache);
        } else {
            TIRO_LOG(kZoneInfo, "Cann't clear contens @ %s", kDownloadCache);
        }
        if (SendToPowerManager(MASTER_RESET_COMPLETE) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "MASTER_RESET_COMPLETE: message sent %x successfully to the PM",
                     static_cast<unsigned>(MASTER_RESET_COMPLETE));
        } else {
            TIRO_LOG(kZoneError, "MASTER_RESET_COMPLETE: Could not send the message %x to PM",
                     static_cast<unsigned>(MASTER_RESET_COMPLETE));
        }
        return FWK_SUCCESS;
    }
    // Any other type, such as 2, is refused without an answer to the power manager.
    TIRO_LOG(kZoneError, "Invalid suspend type");
    return kInvalidSuspendType;
}

// Only answers. It takes no record lock and releases nothing, so a thread holding
// PERSIST_SW_UPDATE cannot delay it here.
eFwkStatus FwkOnEShutdown(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    if (SendToPowerManager(EMERGENCY_SHUTDOWN_COMPLETE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "EMERGENCY_SHUTDOWN_COMPLETE:message %x sent successfully to PM",
                 static_cast<unsigned>(EMERGENCY_SHUTDOWN_COMPLETE));
    } else {
        TIRO_LOG(kZoneError, "EMERGENCY_SHUTDOWN_COMPLETE:Could not send message %x to PM",
                 static_cast<unsigned>(EMERGENCY_SHUTDOWN_COMPLETE));
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

}  // extern "C"
