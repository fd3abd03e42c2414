// System-manager and heartbeat client.
#include "core/sysmgr_client.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/mc.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {
// Announces the process to the system manager and keeps up a heartbeat session, driven by
// framework notifications. RegisterWithSystemManager fills one heap record and subscribes;
// _OnSystemManagerAvailable later sends that record and frees it. The heartbeat side runs on its
// own: availability opens the service and asks for a session, the open acknowledgement stores the
// session handle, and requests are answered on it. The waiting record, the status callback and
// both handles are plain globals without locks, so the handlers have to run on one thread.
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const eFwkStatus kInvalidHandle = 2;
// Compared with what the status callback returns, whereas kInvalidHandle, also 2, is a result
// handed back to the framework.
const eFwkStatus kHeartBeatRefused = 2;

// The handlers use this to stay idle when the process is itself the service they would be a client
// of. A null application name counts as not self, so the handler carries on.
bool IsSelf(HFWKAPP hApp, const char* name) {
    const char* self = FwkGetAppName(hApp);
    return self != nullptr && strcmp(self, name) == 0;
}

// Copies at most size - 1 characters of src (which need not be terminated within srcSize) and
// terminates.
void CopyText(char* dst, size_t size, const char* src, size_t srcSize = static_cast<size_t>(-1)) {
    // A null source leaves dst untouched. It reads as an empty string afterwards only because the
    // callers clear their structs with memset first.
    if (src == nullptr) return;
    // size must be at least 1, because size - 1 would wrap for 0. For the 64-byte queue name the
    // limit is 63 characters, which leaves dst[63] for the terminator; for two 100-byte fields it
    // is 99, since srcSize 100 is not below 99.
    size_t n = strnlen(src, srcSize < size - 1 ? srcSize : size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Deleting null does nothing, so this can be called whether or not a record waits. Clearing the
// pointer keeps the record from being deleted twice and tells _OnSystemManagerAvailable that
// nothing is left to send.
void ReleaseWaitingRecord() {
    delete p_tModuleConfig;
    p_tModuleConfig = nullptr;
}
}  // namespace

tModuleConfig* p_tModuleConfig = nullptr;
HeartBeatStatusFn fnCbHeartBeatStatus = nullptr;
HFWKSERVICE _g_hHeartBeatSeriviceHandle = nullptr;
HFWKSESSION _g_hHeartBeatSessionHandle = nullptr;

const _FwkNotificationCallbackHandler _g_SM_notification_callbacks[1] = {
    {TIRO_NTFY_SYSMGR_READY, _OnSystemManagerAvailable},
};
const _FwkNotificationCallbackHandler _g_HeartBeat_notification_callbacks[2] = {
    {TIRO_NTFY_HEARTBEAT_AVAILABLE, _OnHeartBeatAvailable},
    {TIRO_NTFY_HEARTBEAT_UNAVAILABLE, _OnHeartBeatUnavailable},
};
const _FwkProtocolCallbackHandler _g_HeartBeat_protocol_callbacks[3] = {
    {FWK_SESSION_OPENED, _OnHeartBeatClientOpenSessionAck},
    {FWK_SESSION_CLOSED, _OnHeartBeatClientCloseSessionAck},
    {HEARTBEAT_REQUEST, _OnHeartBeatRequest},
};

eFwkStatus SystemManagerRegistration(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    SysMgrModuleInput input;
    // moduleParams is not set below, so it stays the empty string. RegisterWithSystemManager then
    // takes its copy branch, not the one for a leading space.
    memset(&input, 0, sizeof(input));
    CopyText(input.moduleName, sizeof(input.moduleName), "UPD_MGR");
    CopyText(input.modulePath, sizeof(input.modulePath), "/fs/mp/apps/");
    input.critical = 1;
    input.rebootRequired = 0;
    input.retryCount = 0;
    input.moduleId = 11;
    input.heartbeatRequired = 1;
    // With no callback, heartbeat requests are answered without a status being asked for.
    input.heartbeatStatusCallback = nullptr;
    eFwkStatus status = RegisterWithSystemManager(hApp, input);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Registering with System Manager succeed");
    } else {
        TIRO_LOG(kZoneError, "Registering with System Manager Failed %d", static_cast<int>(status));
        // The original status survives only in the log line above; callers see just success or
        // FWK_FAILURE.
        status = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// Success means that the record is ready and the subscription was made, not that the system
// manager has received anything. The outcome of the heartbeat subscription is logged by
// RegisterWithHeartBeat and does not enter this result.
eFwkStatus RegisterWithSystemManager(HFWKAPP hApp, SysMgrModuleInput input) {
    TIRO_LOG(kZoneTrace, "+");
    // Checked before the old record is released, so a call with an empty name or path leaves a
    // waiting registration as it was.
    if (input.moduleName[0] == '\0' || input.modulePath[0] == '\0') {
        TIRO_LOG(kZoneError, "Invalid param: pstModuleName");
        return FWK_FAILURE;
    }
    // A record left from an earlier registration that never got sent is replaced.
    ReleaseWaitingRecord();
    // The nothrow form returns null instead of throwing, which is what the check below depends on.
    p_tModuleConfig = new (std::nothrow) tModuleConfig;
    if (p_tModuleConfig == nullptr) {
        TIRO_LOG(kZoneError, "System out of memory, malloc Failed.");
        return FWK_FAILURE;
    }
    tModuleConfig& rec = *p_tModuleConfig;
    // The struct is sent as raw bytes, so the pad byte and the unused ends of the text fields must
    // be 0 and not heap leftovers. It also leaves pstQueueName empty when FwkGetAppName returns
    // null, a case the sending handler tests for.
    memset(&rec, 0, sizeof(rec));
    CopyText(rec.pstQueueName, sizeof(rec.pstQueueName), FwkGetAppName(hApp));
    CopyText(rec.pstModuleName, sizeof(rec.pstModuleName), input.moduleName, sizeof(input.moduleName));
    CopyText(rec.pstModulePath, sizeof(rec.pstModulePath), input.modulePath, sizeof(input.modulePath));
    // A leading space marks an empty parameter list, and the field then keeps the zeros from the
    // memset.
    if (input.moduleParams[0] == ' ') {
        TIRO_LOG(kZoneInfo, "Empty param list: pstModuleName");
    } else {
        CopyText(rec.pstModuleParams, sizeof(rec.pstModuleParams), input.moduleParams, sizeof(input.moduleParams));
    }
    // The priority is cut to 8 bits, so an error result of -1 would be stored as 255.
    rec.u8Priority = static_cast<uint8_t>(getprio(0));
    rec.s32ProcessID = static_cast<int32_t>(getpid());
    rec.bCritical = input.critical;
    rec.bRebootRequired = input.rebootRequired;
    rec.u8RetryCount = input.retryCount;
    rec.u8ModuleID = input.moduleId;
    rec.bHeartBeatRequired = input.heartbeatRequired;

    // Only the exact value 1 turns the heartbeat on.
    if (input.heartbeatRequired == 1) {
        rec.u32HeartBeatStatusCallback =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input.heartbeatStatusCallback));
        TIRO_LOG(kZoneInfo, "HB Registration Called");
        RegisterWithHeartBeat(hApp, input.heartbeatStatusCallback);
    } else {
        TIRO_LOG(kZoneInfo, "No Need to register with HB service");
    }

    TIRO_LOG(kZoneInfo, "tModuleConfig.pstModuleName     [%s]", rec.pstModuleName);
    TIRO_LOG(kZoneInfo, "tModuleConfig.pstModulePath     [%s]", rec.pstModulePath);
    TIRO_LOG(kZoneInfo, "tModuleConfig.pstModuleParams   [%s]", rec.pstModuleParams);
    TIRO_LOG(kZoneInfo, "tModuleConfig.pstQueueName      [%s]", rec.pstQueueName);
    TIRO_LOG(kZoneInfo, "tModuleConfig.bCritical         [%u]", static_cast<unsigned>(rec.bCritical));
    TIRO_LOG(kZoneInfo, "tModuleConfig.bRebootRequired   [%u]", static_cast<unsigned>(rec.bRebootRequired));
    TIRO_LOG(kZoneInfo, "tModuleConfig.u8Priority        [%u]", static_cast<unsigned>(rec.u8Priority));
    TIRO_LOG(kZoneInfo, "tModuleConfig.u8RetryCount      [%u]", static_cast<unsigned>(rec.u8RetryCount));
    TIRO_LOG(kZoneInfo, "tModuleConfig.u8ModuleID        [%u]", static_cast<unsigned>(rec.u8ModuleID));
    TIRO_LOG(kZoneInfo, "tModuleConfig.s32ProcessID      [%d]", static_cast<int>(rec.s32ProcessID));
    TIRO_LOG(kZoneInfo, "tModuleConfig.bHeartBeatRequired[%u]", static_cast<unsigned>(rec.bHeartBeatRequired));

    eFwkStatus status = FWK_SUCCESS;
    // The system manager does not subscribe to its own announcement; the result is then plain
    // success.
    if (!IsSelf(hApp, TIRO_SYSMGR_QUEUE)) {
        status = FwkSubscribeNotificationsWithCallback(
            hApp, _g_SM_notification_callbacks, static_cast<uint32_t>(std::size(_g_SM_notification_callbacks)));
        if (status != FWK_SUCCESS)
            TIRO_LOG(kZoneError, "FwkSubscribeNotificationsWithCallback Failed Status:0x%x ", static_cast<unsigned>(status));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus _OnSystemManagerAvailable(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Invalid Handle: hApp = NULL");
        return kInvalidHandle;
    }
    // This return and the one above release nothing. Once a record is found, an empty queue name,
    // a failed open and a failed send all end with it discarded, and only another
    // RegisterWithSystemManager call creates a new one.
    if (p_tModuleConfig == nullptr) {
        TIRO_LOG(kZoneError, "global pointer[p_tModuleConfig] is NULL");
        return FWK_FAILURE;
    }
    // Points into the record, so it must not be used after ReleaseWaitingRecord.
    const char* queue = p_tModuleConfig->pstQueueName;
    TIRO_LOG(kZoneInfo, "[%s] attempting to register with system manager", queue);
    eFwkStatus status = FWK_FAILURE;
    if (queue[0] == '\0') {
        TIRO_LOG(kZoneError, "QueueName  Empty");
    } else {
        const plat::SenderPtr sender(McOpenSender(TIRO_SYSMGR_QUEUE));
        if (!sender) {
            TIRO_LOG(kZoneError, "McOpenSender failed");
        } else if (McSend(sender.get(), queue, SYSMGR_MODULE_REGISTER, sizeof(tModuleConfig), p_tModuleConfig) !=
                   FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "McSend failed");
        } else {
            status = FWK_SUCCESS;
        }
    }
    // Sent or not, the record is used once: a repeated notification finds none.
    ReleaseWaitingRecord();
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus RegisterWithHeartBeat(HFWKAPP hApp, HeartBeatStatusFn callback) {
    TIRO_LOG(kZoneTrace, "+");
    // Replaces any earlier callback and stays set even when the subscription below fails.
    fnCbHeartBeatStatus = callback;
    eFwkStatus status = FWK_SUCCESS;
    if (!IsSelf(hApp, TIRO_HEARTBEAT_SERVICE)) {
        status = FwkSubscribeNotificationsWithCallback(
            hApp, _g_HeartBeat_notification_callbacks,
            static_cast<uint32_t>(std::size(_g_HeartBeat_notification_callbacks)));
        if (status != FWK_SUCCESS)
            TIRO_LOG(kZoneError, "FwkSubscribeNotificationsWithCallback Failed Status:0x%x ", static_cast<unsigned>(status));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus _OnHeartBeatAvailable(HFWKAPP hApp) {
    if (IsSelf(hApp, TIRO_HEARTBEAT_SERVICE)) return FWK_SUCCESS;
    TIRO_LOG(kZoneTrace, "+");
    // A second availability notification without an unavailable one in between would otherwise
    // overwrite the old handle and leave that service open.
    if (_g_hHeartBeatSeriviceHandle != nullptr) {
        FwkCloseService(hApp, _g_hHeartBeatSeriviceHandle);
        _g_hHeartBeatSeriviceHandle = nullptr;
    }
    _g_hHeartBeatSeriviceHandle = FwkOpenService(hApp, TIRO_HEARTBEAT_SERVICE);
    if (_g_hHeartBeatSeriviceHandle == nullptr) {
        TIRO_LOG(kZoneError, "FwkOpenService for HEARTBEAT SERVICE Failed HANDLE:0x%x ", 0u);
        return FWK_FAILURE;
    }
    // The handlers go in before the session is requested, so that the opened acknowledgement finds
    // one waiting. If this fails, the service handle stays set and the next availability
    // notification closes it.
    eFwkStatus status =
        FwkAttachCallbacksToDispatcher(hApp, TIRO_HEARTBEAT_SERVICE, _g_HeartBeat_protocol_callbacks,
                                       static_cast<uint32_t>(std::size(_g_HeartBeat_protocol_callbacks)));
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbacksToDispatcher Failed Status:0x%x ", static_cast<unsigned>(status));
        return status;
    }
    // This only asks for the session; its handle is fetched in _OnHeartBeatClientOpenSessionAck.
    status = FwkOpenSession(hApp, _g_hHeartBeatSeriviceHandle);
    if (status != FWK_SUCCESS)
        TIRO_LOG(kZoneError, "FwkOpenSession Failed Status:0x%x ", static_cast<unsigned>(status));
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus _OnHeartBeatClientOpenSessionAck(HFWKAPP hApp) {
    if (IsSelf(hApp, TIRO_HEARTBEAT_SERVICE)) return FWK_SUCCESS;
    // The first session wins: a second acknowledgement fails without replacing the handle. The
    // close acknowledgement or _OnHeartBeatUnavailable has to clear it before a new session is
    // accepted.
    if (_g_hHeartBeatSessionHandle != nullptr) {
        TIRO_LOG(kZoneError, "Session Handle already exists [%p]", _g_hHeartBeatSessionHandle);
        return FWK_FAILURE;
    }
    _g_hHeartBeatSessionHandle = FwkGetOpenSessionHandle(hApp);
    if (_g_hHeartBeatSessionHandle == nullptr) {
        TIRO_LOG(kZoneError, "FwkGetOpenSessionHandle returned : %p", _g_hHeartBeatSessionHandle);
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "HeartBeat session opened [%p]", _g_hHeartBeatSessionHandle);
    return FWK_SUCCESS;
}

eFwkStatus _OnHeartBeatClientCloseSessionAck(HFWKAPP hApp) {
    if (IsSelf(hApp, TIRO_HEARTBEAT_SERVICE)) return FWK_SUCCESS;
    TIRO_LOG(kZoneError, "HeartBeatSession Closed");
    // The session is already closed when this message comes, so the handle is only forgotten. The
    // service handle is kept.
    _g_hHeartBeatSessionHandle = nullptr;
    return FWK_SUCCESS;
}

eFwkStatus _OnHeartBeatUnavailable(HFWKAPP hApp) {
    if (IsSelf(hApp, TIRO_HEARTBEAT_SERVICE)) return FWK_SUCCESS;
    // With either handle missing nothing is closed here. A service handle left over is closed by
    // the next _OnHeartBeatAvailable.
    if (_g_hHeartBeatSessionHandle == nullptr || _g_hHeartBeatSeriviceHandle == nullptr) {
        TIRO_LOG(kZoneError,
                 "Error INVALID HANDLE [_g_hHeartBeatSessionHandle :0x%x]; [_g_hHeartBeatSeriviceHandle :0x%x] ",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(_g_hHeartBeatSessionHandle)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(_g_hHeartBeatSeriviceHandle)));
        return FWK_SUCCESS;
    }
    // The session goes first because it was opened on the service handle. Both handles are cleared
    // even if their close fails, and the returned status is that of the service close alone.
    eFwkStatus status = FwkCloseSession(hApp, _g_hHeartBeatSessionHandle);
    if (status != FWK_SUCCESS) TIRO_LOG(kZoneError, "FwkCloseSession Failed Status:0x%x", static_cast<unsigned>(status));
    _g_hHeartBeatSessionHandle = nullptr;
    status = FwkCloseService(hApp, _g_hHeartBeatSeriviceHandle);
    if (status != FWK_SUCCESS) TIRO_LOG(kZoneError, "FwkCloseService FAILED:Status0x%x", static_cast<unsigned>(status));
    _g_hHeartBeatSeriviceHandle = nullptr;
    return status;
}

eFwkStatus _OnHeartBeatRequest(HFWKAPP hApp) {
    if (IsSelf(hApp, TIRO_HEARTBEAT_SERVICE)) return FWK_SUCCESS;
    // The callback is asked before the message source is checked, so it also runs for a request
    // that did not come from the heartbeat service.
    if (fnCbHeartBeatStatus != nullptr) {
        const eFwkStatus answer = fnCbHeartBeatStatus(hApp);
        if (answer == kHeartBeatRefused) {
            TIRO_LOG(kZoneError, "Heartbeat Response Not sent");
            return FWK_FAILURE;
        }
        // An answer of 5, for example, ends here: the handler reports success but no response goes
        // out.
        if (answer != FWK_SUCCESS) return FWK_SUCCESS;
    }
    const char* src = FwkGetMsgSrc(hApp);
    // The null test must come first, since strcmp needs a valid string. Requests from other
    // sources are dropped without a log entry.
    if (src == nullptr || strcmp(src, TIRO_HEARTBEAT_SERVICE) != 0) return FWK_SUCCESS;

    if (_g_hHeartBeatSessionHandle == nullptr) {
        TIRO_LOG(kZoneError, "Invalid handle[_g_hHeartBeatSessionHandle = :NULL]");
        const eFwkStatus status = RegisterWithHeartBeat(hApp, nullptr);
        if (status != FWK_SUCCESS) TIRO_LOG(kZoneError, "Could not Re-Register with HeartBeat");
        return status;
    }
    // The message id alone is the answer, hence the size 0 and the null data.
    const eFwkStatus status = FwkSendMsg(hApp, _g_hHeartBeatSessionHandle, HEARTBEAT_RESPONSE, 0, nullptr);
    if (status != FWK_SUCCESS) TIRO_LOG(kZoneError, "FwkSendMsg Failed Status:0x%x ", static_cast<unsigned>(status));
    return status;
}
