// The answers to the vehicle diagnostic service's data requests about the module's own software
// and provisioning. Each reads the request record and answers through the diagnostic client; no
// positive answer is ever invented.
//
// All run on the main thread, attached on "VS_DiagService" only: requests 33 (new provisioning
// keys and ESN) and 147 (the provisioning trigger) change the module and are never taken from
// another source.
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

// The provisioning trigger (147) ends by starting the Wi-Fi provisioning road, which belongs to
// the channels beside the inventory: start-up hands its entry over (TIRO_ProvisioningCB) before
// the main thread's tables are attached. Without one the trigger answers negatively.
using TiroProvisioningStarter = eFwkStatus (*)(HFWKAPP hApp);
void TIRO_SetProvisioningStarter(TiroProvisioningStarter starter);
