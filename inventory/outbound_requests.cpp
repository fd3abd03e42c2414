#include "inventory/outbound_requests.h"

#include "common/not_built.h"
#include "platform/fwk_types.h"

eFwkStatus TIRO_Response_for_Outbound_Data(HFWKAPP) {
    TIRO_NOT_BUILT("the ECU answer is not served");
    return FWK_FAILURE;
}
