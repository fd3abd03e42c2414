// Inventory requests to "TiroDILReqHandlerThread".
#include "inventory/dil_request.h"

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// The manager learns first that a cloud update is on its way, so that it waits for the
// inventory answer; the inventory thread itself is told last.
void TellManager(uint8_t source) {
    uint32_t msgId = 0;
    if (source == etiro_cu_trigger_dil_req || source == etiro_genarate_dil_to_8gb_autotrigger) {
        msgId = ETIRO_ManagerCU_Triggered;
    } else if (source == etiro_user_sel_cu_dil_req) {
        msgId = ETIRO_ManagerUserSelCU_Triggered;
    } else {
        return;
    }
    if (TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_APP_NAME, msgId, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Message sent: %u to TIRO manager thread from source %d",
                 static_cast<unsigned>(msgId), static_cast<int>(source));
    } else {
        TIRO_LOG(kZoneError, "Message couldn't send: %u to TIRO manager thread from source %d",
                 static_cast<unsigned>(msgId), static_cast<int>(source));
    }
}
}  // namespace

int32_t TIRO_SendDILRequst(uint8_t source) {
    TIRO_LOG(kZoneTrace, "+");
    const char* sender = TIRO_APP_NAME;
    switch (source) {
        case etiro_cu_trigger_dil_req:
        case etiro_user_sel_cu_dil_req:
        case etiro_utility_dil_req:
            TellManager(source);
            break;
        case etiro_genarate_dil_to_post_req:
        case etiro_genarate_dil_to_8gb_autotrigger:
            TellManager(source);
            sender = TIRO_MGR_THREAD_NAME;
            break;
        default:
            // An unknown requester still gets an inventory, as the consumer-update trigger would;
            // no manager message goes out for it.
            TIRO_LOG(kZoneInfo, "Default case of DIL request");
            source = etiro_cu_trigger_dil_req;
            break;
    }
    const uint32_t payload = source;
    int32_t result = FWK_SUCCESS;
    if (TIRO_SendMessageToQueue(TIRO_DIL_THREAD_NAME, sender, TIRO_DIL_REQ, sizeof(payload), &payload) !=
        FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Message couldn't send: DIL request to DIL thread from source %d",
                 static_cast<int>(source));
        result = FWK_FAILURE;
    } else {
        TIRO_LOG(kZoneInfo, "Message Sent: DIL request to DIL thread from source %d", static_cast<int>(source));
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
