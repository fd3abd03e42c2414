// The power manager ("PowerManager") as the simulator plays it, and the scenario steps that
// drive the daemon through its power phases.
#pragma once

#include <cstdint>

#include "tools/simulator/sim.h"

namespace sim {

// Waits for the daemon's CID_PM_GET_CURRENT_STATE_REQ, the last step of its initialisation:
// after it every subscription of the start-up is in place.
bool AwaitCurrentStateRequest(Context& ctx, int timeoutMs);
// Answers the current-state request (status 1 = wake-up; startup type 17 = transport mode).
bool AnswerCurrentState(Context& ctx, uint32_t status, uint32_t startupType);
// The first two steps of most scenarios: waits for the current-state request, answers it with a
// normal wake-up and expects exactly one WAKEUP_COMPLETE, then waits until the update manager's
// state machine runs. False (with the expectation that failed) when the daemon got no further.
bool StartAndWake(Context& ctx);
// Publishes "PwrMgr/Power/Level3" with a 24-byte wake-up message.
bool PublishWakeup(Context& ctx, uint32_t startupType, uint32_t wakeMode);
// Publishes "PwrMgr/Power/LevelS".
bool PublishShutdown(Context& ctx);
// Publishes "PwrMgr/Power/LevelSP" with the 4-byte suspend type (0 normal, 1 master reset).
bool PublishSuspend(Context& ctx, uint32_t suspendType);
// Publishes "PwrMgr/Power/LevelE".
bool PublishEmergencyShutdown(Context& ctx);
// Waits for one answer with that id; then, for settleMs more, for further copies. The number of
// answers that came (0 when none came within timeoutMs).
size_t AwaitAnswers(Context& ctx, uint32_t id, int timeoutMs, int settleMs);

}  // namespace sim
