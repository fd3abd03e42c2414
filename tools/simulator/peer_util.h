// The utility service "UTIL_MID": asks the module for an inventory (UTIL_CMD_GEN_DIL) and prints
// its answer (UTIL_CMD_DIL_RESULT: whether the inventory document exists, and its path).
#pragma once

#include <string>

#include "tools/simulator/sim.h"

namespace sim {

// Sends the utility inventory command to the daemon.
bool AskUtilityInventory(Context& ctx);
// "present, /fs/images/tiro_cache/Interrogator_Log.xml" or "absent": the answer as the utility reads it.
std::string DescribeUtilityAnswer(const std::vector<uint8_t>& payload);

}  // namespace sim
