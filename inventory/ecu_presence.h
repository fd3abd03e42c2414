// The two answer phases of an inventory generation, on the inventory thread: every node whose
// presence request went out answers once (a present one is asked for its trouble codes at once),
// then every present ECU's trouble-code answer is stored in its node. Answers are matched to
// nodes by their AppID, the ECU id; nodes that share an Address all take the answer.
#pragma once

#include <cstdint>

#include "inventory/odl_document.h"
#include "inventory/outbound_requests.h"

// Phase state of the current generation; touched by the inventory thread only.
extern uint32_t g_numEcuAnswered;            // presence answers counted
extern uint32_t g_numPresentEcu;             // present ECUs whose trouble-code request went out
extern uint32_t g_numDtcAnswered;            // trouble-code answers counted
extern uint8_t g_isEcuporcessComplete;       // 1 once every presence answer is counted
extern uint8_t g_isDTCprocessforallECUComplete;  // 1 once every trouble-code answer is counted

// A presence answer (TIRO_OB_FWD_DID_MESSAGE). A node awaiting its presence answer is present
// when the answer has Status 0 and data, and is then asked for its trouble codes; a node awaiting
// its codes takes a Status-2 answer without data as its (empty) trouble-code answer; any other
// node is not touched. Returns 0.
int32_t TIRO_ProcessECUAvilability(const VSOutboundDiagResponsetoApp* answer, ODLParseResult* odl);
// A trouble-code answer (TIRO_OB_FWD_DTC_MESSAGE) for the nodes awaiting their codes. Returns 0.
int32_t TIRO_DecodeOBbuf_UpdateDTCforECUs(const VSOutboundDiagResponsetoApp* answer, ODLParseResult* odl);
// Sets the phase state back for the next generation.
void TIRO_ResetECUPhases();
