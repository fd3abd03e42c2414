#include "inventory/data_blob.h"

#include "common/not_built.h"
#include "platform/fwk_types.h"

eFwkStatus TIRO_DIL_UpdateBtMAC(HFWKAPP) {
    TIRO_NOT_BUILT("the MAC text is not stored");
    return FWK_FAILURE;
}

eFwkStatus TIRO_DIL_UpdateWiFiMAC(HFWKAPP) {
    TIRO_NOT_BUILT("the MAC text is not stored");
    return FWK_FAILURE;
}
