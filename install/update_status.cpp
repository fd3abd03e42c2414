/*
 * Packs a zero-based package index and the package count into the first two bytes of a zero-filled
 * message and passes back the send status.
 */
#include "install/update_status.h"

#include "common/msgq.h"
#include "common/tiro_messages.h"

namespace {
constexpr uint32_t kUpdateStatusBytes = 202;  // byte 0 package number from 1, byte 1 package count
}  // namespace

eFwkStatus TIRO_SendUpdateStatus(int32_t index, int32_t count) {
    uint8_t status[kUpdateStatusBytes] = {};
    status[0] = static_cast<uint8_t>(index + 1);
    status[1] = static_cast<uint8_t>(count);
    return TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_MSG_UPDATE_STATUS, sizeof status, status);
}
