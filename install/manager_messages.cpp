/*
 * Fills in the fixed receiver and sender names for a queue send; a failure is logged with its
 * message id and the status handed back.
 */
#include "install/manager_messages.h"

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "platform/nslog.h"

eFwkStatus TIRO_InstallSendToManager(uint32_t msgId, uint32_t length, const void* data) {
    const eFwkStatus status =
        TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_INSTALL_THREAD_NAME, msgId, length, data);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(31, "Failed to send message %u to %s", static_cast<unsigned>(msgId), TIRO_MGR_THREAD_NAME);
    }
    return status;
}
