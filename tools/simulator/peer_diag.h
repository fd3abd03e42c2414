// The vehicle diagnostic service ("VS_DiagService") as the simulator plays it: every answer,
// trouble-code bit, id request and outbound ECU request the daemon sends it is printed by name
// with its decoded fields (the vehicle of peer_vehicle.h answers the outbound requests); and the
// service's partition-checksum requests.
#pragma once

#include <vector>

#include "inventory/diag_client/diag_client.h"
#include "tools/simulator/sim.h"

namespace sim {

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
