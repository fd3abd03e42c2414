// The answers to the vehicle diagnostic service's data requests about the module's own software
// and provisioning. Each reads the request record and answers through the diagnostic client; no
// positive answer is ever invented.
#pragma once

#include "platform/fwk_types.h"

// "VS_DiagService" data requests.
eFwkStatus TIRO_SetProvisionData(HFWKAPP hApp);                              // 33
eFwkStatus TIRO_GetProvisionCRC(HFWKAPP hApp);                               // 32
eFwkStatus TIRO_ReadEolVersion(HFWKAPP hApp);                                // 17
eFwkStatus TIRO_ReadCCPUImageVersion(HFWKAPP hApp);                          // 19
eFwkStatus TIRO_Provisioning_Event1_DiagnosticCB(HFWKAPP hApp);              // 147
eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB(HFWKAPP hApp);  // 149
eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB(HFWKAPP hApp);  // 150
eFwkStatus TIRO_CCPU_PART_NUMBER_DiagnosticCB(HFWKAPP hApp);                 // 175
eFwkStatus TIRO_ECU_SERIAL_NUMBER_DiagnosticCB(HFWKAPP hApp);                // 192
eFwkStatus TIRO_OS_VERSION_DATA_DiagnosticCB(HFWKAPP hApp);                  // 174
