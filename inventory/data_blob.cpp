#include "inventory/data_blob.h"

#include "common/not_built.h"
#include "platform/fwk_types.h"

namespace {
const char* const kNotBuilt = "the MAC text is not stored";
}

eFwkStatus TIRO_DIL_UpdateBtMAC(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_DIL_UpdateWiFiMAC(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }

void TIRO_Process_DataBolb_Status(const VSOutboundDiagResponsetoApp*) {
    TIRO_NOT_BUILT("the data-blob identifier is not stored");
}
