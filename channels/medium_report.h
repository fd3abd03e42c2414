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

// ETIRO_Manager_MediumConnected or ETIRO_Manager_MediumDisconnected for an update medium (kind 2)
// with an empty mount path, from "ZURIDIZ_ORA" to "TiroMgrThread".
inline eFwkStatus TIRO_ReportUpdateMedium(uint32_t msgId, uint32_t medium) {
    MediumInfo info;
    info.medium = medium;
    info.kind = 2;
    return TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_APP_NAME, msgId, sizeof(info), &info);
}
