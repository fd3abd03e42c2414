#include "inventory/diag_answers.h"

#include "common/not_built.h"
#include "platform/fwk_types.h"

namespace {
const char* const kNotBuilt = "the request is not answered";
}

eFwkStatus TIRO_SetProvisionData(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_GetProvisionCRC(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_ReadEolVersion(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_ReadCCPUImageVersion(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_Provisioning_Event1_DiagnosticCB(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_CCPU_PART_NUMBER_DiagnosticCB(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_ECU_SERIAL_NUMBER_DiagnosticCB(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
eFwkStatus TIRO_OS_VERSION_DATA_DiagnosticCB(HFWKAPP) { return TIRO_NOT_BUILT_REFUSAL(kNotBuilt); }
