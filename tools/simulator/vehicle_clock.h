// The vehicle clock: "VehicleSrv/ClockTime" as the vehicle service publishes it.
#pragma once

#include "tools/simulator/sim.h"

namespace sim {

// Publishes the present local date and time (the 8-byte date record) and prints it.
bool PublishVehicleClock(Context& ctx);

}  // namespace sim
