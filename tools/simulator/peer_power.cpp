// The power manager peer.
#include "tools/simulator/peer_power.h"

#include <cstring>

#include "common/tiro_messages.h"
#include "core/power_client.h"

namespace sim {
namespace {

// Plays the power manager: the peer class prints what the daemon sends to its queue, and the free
// functions below send it answers and publish power changes. StartAndWake joins them in the order
// the daemon needs: it waits for the state request, answers with a wake-up, counts the
// WAKEUP_COMPLETE messages and then looks for the log line. The functions keep no state of their
// own; what has arrived is held by the peer they reach through the context.
class PowerManagerPeer : public Peer {
public:
    PowerManagerPeer() : Peer(TIRO_POWER_MANAGER_QUEUE) {}

protected:
    // The u32 of the end of vehicle-health mode (1 after an installation, 0 after an error) and
    // of the cold reboot request (0).
    std::string Describe(const Received& msg) const override {
        uint32_t value = 0;
        // A payload of any other size goes to the base description, so the copy below neither
        // reads past a short one nor drops bytes of a long one.
        if (msg.payload.size() == sizeof value) {
            std::memcpy(&value, msg.payload.data(), sizeof value);
            const unsigned shown = value;
            if (msg.id == VHMMODE_COMPLETE_CMD) return Format("vehicle-health mode ends, value %u", shown);
            if (msg.id == PM_COLD_REBOOT_CMD) return Format("cold reboot, value %u", shown);
        }
        return Peer::Describe(msg);
    }
};

const PeerRegistration kRegistration(TIRO_POWER_MANAGER_QUEUE,
                                     [] { return std::unique_ptr<Peer>(new PowerManagerPeer()); });

std::string WakeModeText(uint32_t mode) {
    switch (mode) {
        case TIRO_PM_WAKE_NORMAL: return "normal wake-up";
        case TIRO_PM_WAKE_FROM_SUSPEND: return "wake-up from suspend";
        case TIRO_PM_WAKE_LVI: return "LVI wake-up";
        default: return Format("wake mode %u", static_cast<unsigned>(mode));
    }
}

std::string StartupText(uint32_t startupType) {
    return startupType == TIRO_PM_STARTUP_TRANSPORT_MODE ? "startup type 17 (transport mode)"
                                                         : Format("startup type %u", static_cast<unsigned>(startupType));
}

}  // namespace

bool AwaitCurrentStateRequest(Context& ctx, int timeoutMs) {
    return ctx.peer(TIRO_POWER_MANAGER_QUEUE).WaitFor(CID_PM_GET_CURRENT_STATE_REQ, ctx.Budget(timeoutMs));
}

bool AnswerCurrentState(Context& ctx, uint32_t status, uint32_t startupType) {
    // Zeroed because the whole buffer is sent: the status fills bytes 0 to 3, the startup type
    // bytes 16 to 19, and the rest must not carry stack contents.
    uint8_t answer[TIRO_PM_CURRENT_STATE_MAX] = {};
    memcpy(answer, &status, sizeof status);
    memcpy(answer + 16, &startupType, sizeof startupType);
    const std::string details = Format("status %u%s, ", static_cast<unsigned>(status),
                                       status == TIRO_PM_STATUS_WAKEUP ? " (wake-up)" : "") +
                                StartupText(startupType);
    return ctx.peer(TIRO_POWER_MANAGER_QUEUE)
        .Send(TIRO_APP_NAME, CID_PM_GET_CURRENT_STATE_RESP, answer, sizeof answer, details);
}

bool StartAndWake(Context& ctx) {
    const int startMs = 15000, answerMs = 5000, settleMs = 1000;
    ctx.Step("start: the daemon initialises and asks the power manager for its state");
    if (!ctx.Expect(AwaitCurrentStateRequest(ctx, startMs), "CID_PM_GET_CURRENT_STATE_REQ from ZURIDIZ_ORA")) return false;
    ctx.Step("wake-up: the update manager thread and its child threads start");
    // The result is not looked at here; an answer that did not go out shows as a missing
    // WAKEUP_COMPLETE in the next expectation.
    AnswerCurrentState(ctx, TIRO_PM_STATUS_WAKEUP, 0);
    // A count of 2 fails just as 0 does, which is why the settle time is spent even after the
    // first answer came.
    if (!ctx.Expect(AwaitAnswers(ctx, WAKEUP_COMPLETE, answerMs, settleMs) == 1, "exactly one WAKEUP_COMPLETE"))
        return false;
    return ctx.Expect(ctx.WaitForDaemonLog("State Machine started", ctx.Budget(answerMs)),
                      "the update manager's state machine runs");
}

bool PublishWakeup(Context& ctx, uint32_t startupType, uint32_t wakeMode) {
    TIRO_PMWakeupMsg msg;
    msg.status = TIRO_PM_STATUS_WAKEUP;
    msg.startup_type = startupType;
    msg.wake_mode = wakeMode;
    return ctx.Publish(TIRO_NTFY_PWR_LEVEL3, &msg, sizeof msg, WakeModeText(wakeMode) + ", " + StartupText(startupType));
}

bool PublishShutdown(Context& ctx) { return ctx.Publish(TIRO_NTFY_PWR_LEVELS, nullptr, 0, "shutdown"); }

bool PublishSuspend(Context& ctx, uint32_t suspendType) {
    // The value is sent as given; one that is neither known type is still labelled a normal
    // suspend.
    return ctx.Publish(TIRO_NTFY_PWR_LEVELSP, &suspendType, sizeof suspendType,
                       suspendType == TIRO_PM_SUSPEND_MASTER_RESET ? "master-reset suspend" : "normal suspend");
}

bool PublishEmergencyShutdown(Context& ctx) {
    return ctx.Publish(TIRO_NTFY_PWR_LEVELE, nullptr, 0, "emergency shutdown");
}

size_t AwaitAnswers(Context& ctx, uint32_t id, int timeoutMs, int settleMs) {
    Peer& pm = ctx.peer(TIRO_POWER_MANAGER_QUEUE);
    if (!pm.WaitFor(id, ctx.Budget(timeoutMs))) return 0;
    // Each further copy opens a new settle window, so the count ends with one full window in which
    // nothing came. A single answer therefore costs its own delay plus settleMs.
    size_t n = 1;
    while (pm.WaitFor(id, ctx.Budget(settleMs))) ++n;
    return n;
}

}  // namespace sim
