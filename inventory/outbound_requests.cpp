#include "inventory/outbound_requests.h"

#include "common/not_built.h"
#include "platform/fwk_types.h"

namespace {
const char* const kNotBuilt = "the ECU answer is not served";
}

eFwkStatus TIRO_Response_for_Outbound_Data(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
