// How the channels' main-thread handlers tell the update manager that a medium came or went.
#pragma once

#include <cstdint>

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"

enum : uint32_t {
    TIRO_CHANNEL_MEDIUM_WIFI = 2,
    TIRO_CHANNEL_MEDIUM_PHONE_LINK = 3,
};

enum : uint32_t {
    TIRO_CHANNEL_KIND_PROVISIONING = 1,  // the medium provisions the module
    TIRO_CHANNEL_KIND_UPDATE = 2,        // the medium brings a consumer update
};

// ETIRO_Manager_MediumConnected or ETIRO_Manager_MediumDisconnected for a medium of that kind
// with an empty mount path, from "ZURIDIZ_ORA" to "TiroMgrThread".
inline eFwkStatus TIRO_ReportMedium(uint32_t msgId, uint32_t medium, uint32_t kind) {
    MediumInfo info;
    info.medium = medium;
    info.kind = kind;
    return TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_APP_NAME, msgId, sizeof(info), &info);
}

// The same for an update medium (kind 2).
inline eFwkStatus TIRO_ReportUpdateMedium(uint32_t msgId, uint32_t medium) {
    return TIRO_ReportMedium(msgId, medium, TIRO_CHANNEL_KIND_UPDATE);
}
