// The default scenario: an unprovisioned module starts, registers with the system manager,
// answers the heartbeat, is woken (normal wake-up through the current-state answer), answers the
// diagnostic service's partition-checksum requests, notices a USB stick and answers a shutdown.
// A provisioned module (--provisioned) neither registers nor beats.
#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "tools/simulator/peer_diag.h"
#include "tools/simulator/peer_heartbeat.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_sysmgr.h"
#include "tools/simulator/usb_stick.h"

namespace sim {
namespace {

const int kStartMs = 15000;
const int kAnswerMs = 5000;
const int kSettleMs = 1000;
const int kBeats = 3;
const int kBeatIntervalMs = 300;

void Run(Context& ctx) {
    ctx.Step("start: the daemon initialises and asks the power manager for its state");
    if (!ctx.Expect(AwaitCurrentStateRequest(ctx, kStartMs), "CID_PM_GET_CURRENT_STATE_REQ from ZURIDIZ_ORA")) return;

    if (ctx.options().provisioned) {
        ctx.Step("provisioned module: no registration with the system manager, no heartbeat");
        ctx.Expect(ctx.DaemonLogContains("Prov flag 1 is read successfully"), "the daemon read provisioning flag 1");
        ctx.Publish(TIRO_NTFY_SYSMGR_READY, nullptr, 0, "the system manager takes registrations");
        ctx.Expect(!ctx.peer(TIRO_SYSMGR_QUEUE).WaitFor(SYSMGR_MODULE_REGISTER, ctx.Budget(kSettleMs)),
                   "no module record from a provisioned module");
    } else {
        ctx.Step("system manager: the unprovisioned module registers as UPD_MGR");
        tModuleConfig rec;
        if (ctx.Expect(AnnounceSystemManager(ctx, kAnswerMs, &rec), "module record (229) of 788 bytes")) {
            ctx.Expect(std::string(rec.pstModuleName) == "UPD_MGR", "module name UPD_MGR");
            ctx.Expect(std::string(rec.pstQueueName) == TIRO_APP_NAME, "queue name ZURIDIZ_ORA");
            ctx.Expect(rec.u8ModuleID == 11 && rec.bHeartBeatRequired == 1, "module id 11 with heartbeat");
            ctx.Expect(rec.s32ProcessID == ctx.daemon(), "the daemon's process id");
        }

        ctx.Step("heartbeat: session, then requests answered");
        std::string client;
        if (ctx.Expect(OfferHeartBeat(ctx, kAnswerMs, &client), "a session request from the daemon")) {
            const int answered = Beat(ctx, client, kBeats, kBeatIntervalMs);
            ctx.Expect(answered == kBeats, Format("%d heartbeat answers (224), got %d", kBeats, answered));
        }
    }

    ctx.Step("wake-up: the power manager answers the state request with a normal wake-up");
    AnswerCurrentState(ctx, TIRO_PM_STATUS_WAKEUP, 0);
    ctx.Expect(AwaitAnswers(ctx, WAKEUP_COMPLETE, kAnswerMs, kSettleMs) == 1, "exactly one WAKEUP_COMPLETE");
    if (ctx.WaitForDaemonLog("Thread started.", ctx.Budget(kAnswerMs))) {
        Say("   the daemon started its update manager thread TiroMgrThread");
    } else {
        ctx.RequireTime("the start of TiroMgrThread in the daemon log");
        Say("   (TiroMgrThread was not started: see the daemon log)");
    }

    ctx.Step("a second wake-up is not acted on");
    PublishWakeup(ctx, 0, TIRO_PM_WAKE_NORMAL);
    ctx.Expect(ctx.WaitForDaemonLog("Wake is already received", ctx.Budget(kAnswerMs)), "\"Wake is already received\"");
    ctx.Expect(ctx.peer(TIRO_POWER_MANAGER_QUEUE).Count(WAKEUP_COMPLETE) == 1, "still one WAKEUP_COMPLETE");

    // The diagnostic service asks for partition checksums.
    PlayPartitionChecksums(ctx);

    // A USB stick with a package list is inserted and ejected while the module is awake.
    PlayUsbStick(ctx);

    ctx.Step("shutdown: every subscribed callback answers");
    PublishShutdown(ctx);
    const size_t answers = AwaitAnswers(ctx, SHUTDOWN_COMPLETE, kAnswerMs, kSettleMs);
    ctx.Expect(answers >= 1, "SHUTDOWN_COMPLETE");
    Say(Format("   %zu SHUTDOWN_COMPLETE answer(s): one per subscription of PwrMgr/Power/LevelS", answers));
}

const ScenarioRegistration kRegistration(
    "default", "registration, heartbeat, normal wake-up and shutdown of an unprovisioned module", Run,
    "no registration and no heartbeat, normal wake-up and shutdown of a provisioned module");

}  // namespace
}  // namespace sim
