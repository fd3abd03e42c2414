#include "inventory/diag_answers.h"

#include "common/not_built.h"
#include "platform/fwk_types.h"

eFwkStatus TIRO_SetProvisionData(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_GetProvisionCRC(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_ReadEolVersion(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_ReadCCPUImageVersion(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_Provisioning_Event1_DiagnosticCB(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_CCPU_PART_NUMBER_DiagnosticCB(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_ECU_SERIAL_NUMBER_DiagnosticCB(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}

eFwkStatus TIRO_OS_VERSION_DATA_DiagnosticCB(HFWKAPP) {
    TIRO_NOT_BUILT("the request is not answered");
    return FWK_FAILURE;
}
