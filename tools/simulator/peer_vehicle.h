// The vehicle behind the diagnostic service: "VS_DiagService" hands it every outbound ECU request
// the module sends (DIAG_OUTBOUND_REQ), and it answers as "VS_OutBoundDiagService" with
// DIAG_OUTBOUND_RESP, from the vehicle table in the sandbox ("vehicle.txt" in the module root,
// written with the default vehicle when the simulator starts and read again for every request, so
// a scenario can change the vehicle while it runs).
//
// The table, one entry a line ('#' starts a comment; addresses and DIDs in hexadecimal):
//   ecu ADDRESS present|absent|silent   absent: Status 2 without data; silent: no answer at all
//   dtc ADDRESS CODE STATUS             one trouble code (3 bytes) and its status byte
//   did ADDRESS DID ascii TEXT          the DID's value, the rest of the line as text
//   did ADDRESS DID hex BYTES           the DID's value as hexadecimal bytes
//   did ADDRESS DID negative CODE       the ECU refuses the DID: 7F 22 CODE
// A present ECU answers presence (22 D1 00) with 62 D1 00 01, trouble codes (19 02 08) with
// 59 02 FF and its codes, a DID it has no entry for with 7F 22 31, any other service with 7F 11.
#pragma once

#include <string>
#include <vector>

#include "tools/simulator/sim.h"

namespace sim {

// The ODL of the default vehicle's three ECUs (the head unit, a body controller, an absent
// powertrain controller), with a few DIDs each.
const char* DefaultVehicleOdl();
// The inventory's data blob is enveloped for the production data-blob certificate: installs the
// sandbox PKI's recipient certificate there (printed). False (an expectation failed) on failure.
bool InstallDataBlobCertificate(Context& ctx);

// Module-root file of the vehicle table.
std::string VehicleTablePath();
// Answers one DIAG_OUTBOUND_REQ payload (the 4207 bytes as received) as the table says.
void AnswerOutboundRequest(const std::vector<uint8_t>& payload);
// "target 0xD0, ReadDataByIdentifier DID F188, AppID 0xF188DB": the request as the vehicle reads it.
std::string DescribeOutboundRequest(const std::vector<uint8_t>& payload);

}  // namespace sim
