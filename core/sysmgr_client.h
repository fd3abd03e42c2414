// System-manager and heartbeat client. A module that is not provisioned registers with the
// system manager ("SYSMGR_MID") as a supervised module and answers the heartbeat service
// ("HeartBeat") on a service session. Written as a small library (any module name, path,
// parameters and an optional heartbeat status callback); the process passes one configuration
// through SystemManagerRegistration. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fwk.h"

#define TIRO_SYSMGR_QUEUE "SYSMGR_MID"
#define TIRO_HEARTBEAT_SERVICE "HeartBeat"
#define TIRO_NTFY_SYSMGR_READY "SysMgr/SysMgrRegistrationReady"
#define TIRO_NTFY_HEARTBEAT_AVAILABLE "HeartBeat/Available"
#define TIRO_NTFY_HEARTBEAT_UNAVAILABLE "HeartBeat/Unavailable"

enum : uint32_t {
    SYSMGR_MODULE_REGISTER = 229,  // 0xE5: the module record to "SYSMGR_MID"
    HEARTBEAT_RESPONSE = 224,      // 0xE0: the answer to a heartbeat request
    HEARTBEAT_REQUEST = 225,       // 0xE1: from "HeartBeat"
};

// Heartbeat status callback: 0 answers the heartbeat, 2 refuses it (the request fails), any
// other value lets it go unanswered.
typedef eFwkStatus (*HeartBeatStatusFn)(HFWKAPP hApp);

// Input of RegisterWithSystemManager.
struct SysMgrModuleInput {
    char moduleName[100];
    char modulePath[100];
    char moduleParams[500];
    uint32_t critical;
    uint32_t rebootRequired;
    uint8_t retryCount;
    uint8_t moduleId;
    uint32_t heartbeatRequired;
    HeartBeatStatusFn heartbeatStatusCallback;
};

// The 788-byte record sent to the system manager (a message format: every byte not named is 0).
struct tModuleConfig {
    char pstModuleName[100];
    char pstModulePath[100];
    char pstModuleParams[500];
    char pstQueueName[64];
    uint32_t bCritical;
    uint32_t bRebootRequired;
    uint8_t u8Priority;
    uint8_t u8RetryCount;
    uint8_t u8ModuleID;
    uint8_t pad775;
    int32_t s32ProcessID;
    uint32_t bHeartBeatRequired;
    // The status callback as the module's 32-bit address; the receiver never calls it. On a
    // 64-bit host only the low 32 bits of the address fit (0 when there is none).
    uint32_t u32HeartBeatStatusCallback;
};
static_assert(sizeof(tModuleConfig) == 788, "tModuleConfig is a 788-byte message");
static_assert(offsetof(tModuleConfig, pstQueueName) == 700, "layout");
static_assert(offsetof(tModuleConfig, bCritical) == 764, "layout");
static_assert(offsetof(tModuleConfig, u8Priority) == 772, "layout");
static_assert(offsetof(tModuleConfig, u8ModuleID) == 774, "layout");
static_assert(offsetof(tModuleConfig, s32ProcessID) == 776, "layout");
static_assert(offsetof(tModuleConfig, bHeartBeatRequired) == 780, "layout");
static_assert(offsetof(tModuleConfig, u32HeartBeatStatusCallback) == 784, "layout");

// The record waiting for "SysMgr/SysMgrRegistrationReady" (null otherwise).
extern tModuleConfig* p_tModuleConfig;
extern HeartBeatStatusFn fnCbHeartBeatStatus;
extern HFWKSERVICE _g_hHeartBeatSeriviceHandle;
extern HFWKSESSION _g_hHeartBeatSessionHandle;

extern const _FwkNotificationCallbackHandler _g_SM_notification_callbacks[1];
extern const _FwkNotificationCallbackHandler _g_HeartBeat_notification_callbacks[2];
extern const _FwkProtocolCallbackHandler _g_HeartBeat_protocol_callbacks[3];

// Registers this process as "UPD_MGR" (path "/fs/mp/apps/", module id 11, critical, with
// heartbeat). 0, or -2 when the registration could not be prepared.
eFwkStatus SystemManagerRegistration(HFWKAPP hApp);
// Prepares the record and subscribes "SysMgr/SysMgrRegistrationReady" (and the heartbeat when
// required); the record is sent when the system manager announces itself.
eFwkStatus RegisterWithSystemManager(HFWKAPP hApp, SysMgrModuleInput input);
// Keeps the status callback and subscribes the heartbeat notifications.
eFwkStatus RegisterWithHeartBeat(HFWKAPP hApp, HeartBeatStatusFn callback);

eFwkStatus _OnSystemManagerAvailable(HFWKAPP hApp);
eFwkStatus _OnHeartBeatAvailable(HFWKAPP hApp);
eFwkStatus _OnHeartBeatUnavailable(HFWKAPP hApp);
eFwkStatus _OnHeartBeatClientOpenSessionAck(HFWKAPP hApp);
eFwkStatus _OnHeartBeatClientCloseSessionAck(HFWKAPP hApp);
eFwkStatus _OnHeartBeatRequest(HFWKAPP hApp);
