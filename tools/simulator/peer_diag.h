// The vehicle diagnostic service ("VS_DiagService") as the simulator plays it: every answer,
// trouble-code bit, id request and outbound ECU request the daemon sends it is printed by name
// with its decoded fields (the vehicle of peer_vehicle.h answers the outbound requests); and the
// service's own requests, as a diagnostic tester sends them.
#pragma once

#include <vector>

#include "inventory/diag_client/diag_client.h"
#include "tools/simulator/sim.h"

namespace sim {

// One request of the service as a diagnostic tester sends it: a 4073-byte record under the
// diagnostic id with the given transaction id and data. `details` is printed with the request in
// place of its data (a request that carries keys says so without showing them).
struct DiagAsk {
    uint32_t command;
    uint8_t transaction;
    std::string data;
    std::string details;
};

// Sends the request and waits for its answer (under the id itself, or DIAG_ID_RESPONSE for the
// ids 152 to 229) with the request's transaction id; the peer prints it decoded. Expects the
// answer to name the id, to be positive or negative and to carry the id's answer length. False
// when no answer came.
bool AskDiagService(Context& ctx, const DiagAsk& ask, DiagRoutineMessage* answer);

// Scenario step: the service asks for the checksums of the application partition and the boot
// loader (request 31 with partition types 3 and 1) and of the active application partition
// (request 179), one at a time, and expects each answer under its id with the request's
// transaction id and the id's length (8 and 4 bytes), positive or negative.
void PlayPartitionChecksums(Context& ctx);

// Every trouble-code bit message the service got that no step took yet, oldest first.
std::vector<DiagDtcBitMessage> TakeDtcBits(Context& ctx);
// "5 set, 4 cleared", or "none".
std::string DescribeDtcBits(const std::vector<DiagDtcBitMessage>& bits);
// Scenario step after the provisioning end steps: prints the bits the service got and expects
// bits 5, 4, 7 and 6 cleared one after the other, in this order.
void ExpectProvisioningBitsCleared(Context& ctx);

}  // namespace sim
