// The outbound diagnostic channel: identification and trouble-code requests to the vehicle's
// ECUs and their answers, handed to the inventory thread.
#pragma once

#include "platform/fwk_types.h"

#define TIRO_OUTBOUND_DIAG_SERVICE "VS_OutBoundDiagService"

// "VS_OutBoundDiagService" 0xF00A: ECU answers of the outbound diagnostic channel.
eFwkStatus TIRO_Response_for_Outbound_Data(HFWKAPP hApp);
