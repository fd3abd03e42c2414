// The system manager ("SYSMGR_MID") as the simulator plays it.
#pragma once

#include "core/sysmgr_client.h"
#include "tools/simulator/sim.h"

namespace sim {

// Publishes "SysMgr/SysMgrRegistrationReady" and waits for the module record (229). False when
// none came; the record is copied into *out when given.
bool AnnounceSystemManager(Context& ctx, int timeoutMs, tModuleConfig* out = nullptr);

}  // namespace sim
