// Inventory requests: any thread asks "TiroDILReqHandlerThread" for a vehicle inventory
// (TIRO_DIL_REQ) and names who asked; the thread answers the update manager or the utility
// service when the inventory is written.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

// Who asked for an inventory (the u32 payload of TIRO_DIL_REQ).
enum DILRequestSource : uint8_t {
    etiro_cu_trigger_dil_req = 0,               // an ignition or elapsed-days trigger
    etiro_user_sel_cu_dil_req = 1,              // the user asked for a cloud update on the HMI
    etiro_utility_dil_req = 2,                  // the utility service
    etiro_genarate_dil_to_post_req = 3,         // the inventory posted after an activation
    etiro_genarate_dil_to_8gb_autotrigger = 4,  // the 8 GB module without music metadata
};

// Payload of TIRO_DIL_RESP and TIRO_POST_DIL_RESP.
struct DILResponseData {
    uint8_t source = 0;  // DILRequestSource
    uint8_t status = 0;
};
static_assert(sizeof(DILResponseData) == 2, "DILResponseData is a 2-byte message");

// Sources 0 and 4 first tell "TiroMgrThread" ETIRO_ManagerCU_Triggered, source 1
// ETIRO_ManagerUserSelCU_Triggered (a failure there is only logged); then TIRO_DIL_REQ with the
// u32 source goes to "TiroDILReqHandlerThread", from "ZURIDIZ_ORA" for sources 0 to 2 and from
// "TiroMgrThread" for 3 and 4. Any other value logs "Default case of DIL request", tells the
// manager nothing and asks for source 0 from "ZURIDIZ_ORA". 0 when that last send succeeded, -2
// otherwise.
int32_t TIRO_SendDILRequst(uint8_t source);
