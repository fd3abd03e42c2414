// The vehicle diagnostic service ("VS_DiagService") as the simulator plays it: every answer,
// trouble-code bit, id request and outbound ECU request the daemon sends it is printed by name
// with its decoded fields (the vehicle of peer_vehicle.h answers the outbound requests); and the
// service's partition-checksum requests.
#pragma once

#include "tools/simulator/sim.h"

namespace sim {

// Scenario step: the service asks for the checksums of the application partition and the boot
// loader (request 31 with partition types 3 and 1) and of the active application partition
// (request 179), one at a time, and expects each answer under its id with the request's
// transaction id and the id's length (8 and 4 bytes), positive or negative.
void PlayPartitionChecksums(Context& ctx);

}  // namespace sim
