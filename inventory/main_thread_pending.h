// Main-thread handlers of the vehicle inventory and the diagnostic data answers, attached by the
// main thread's tables before the inventory data blob, the outbound diagnostic channel and the
// diagnostic data answers are part of the build. Each logs that it is not built, answers nothing
// and returns -2 (the request is not served; no positive answer is invented). Each is replaced by
// the inventory's own handler when that lands.
#pragma once

#include "platform/fwk_types.h"

#define TIRO_OUTBOUND_DIAG_SERVICE "VS_OutBoundDiagService"

// Own queue 769 and "WIFI_MID" 771: MAC texts for the inventory data blob.
eFwkStatus TIRO_DIL_UpdateBtMAC(HFWKAPP hApp);
eFwkStatus TIRO_DIL_UpdateWiFiMAC(HFWKAPP hApp);
// "VS_OutBoundDiagService" 0xF00A: ECU answers of the outbound diagnostic channel.
eFwkStatus TIRO_Response_for_Outbound_Data(HFWKAPP hApp);

// "VS_DiagService" data requests.
eFwkStatus TIRO_SetProvisionData(HFWKAPP hApp);                               // 33
eFwkStatus TIRO_GetProvisionCRC(HFWKAPP hApp);                                // 32
eFwkStatus TIRO_ReadEolVersion(HFWKAPP hApp);                                 // 17
eFwkStatus TIRO_ReadCCPUImageVersion(HFWKAPP hApp);                           // 19
eFwkStatus TIRO_Provisioning_Event1_DiagnosticCB(HFWKAPP hApp);               // 147
eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB(HFWKAPP hApp);   // 149
eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB(HFWKAPP hApp);   // 150
eFwkStatus TIRO_CCPU_PART_NUMBER_DiagnosticCB(HFWKAPP hApp);                  // 175
eFwkStatus TIRO_ECU_SERIAL_NUMBER_DiagnosticCB(HFWKAPP hApp);                 // 192
eFwkStatus TIRO_OS_VERSION_DATA_DiagnosticCB(HFWKAPP hApp);                   // 174
