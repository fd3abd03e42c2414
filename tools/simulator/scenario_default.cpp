// The default scenario: an unprovisioned module starts, registers with the system manager,
// answers the heartbeat, is woken (normal wake-up through the current-state answer), gets the
// vehicle's first date (which starts the write patrol), answers the diagnostic service's
// partition-checksum requests, notices a USB stick with a signed update (whose download request
// clears the directive files a cloud update left in the download cache, whose download entry stops
// the patrol, and which then copies and installs its packages and asks for a cold reboot), plays
// the reboot and the next start's activation, and answers a shutdown.
// A provisioned module (--provisioned) neither registers nor beats.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/patrol_watch.h"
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

// The names in the download cache, sorted.
std::vector<std::string> CacheEntries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(plat::HostPath(kDownloadCache), ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Listing(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "(empty)" : text;
}

bool StaleListsLeft() {
    const std::vector<std::string> names = CacheEntries();
    for (const char* list : kStaleCloudLists)
        if (std::find(names.begin(), names.end(), list) != names.end()) return true;
    return false;
}

// The stick's download request reaches "InstallThread", which clears the other medium family's
// directive files before it looks for a medium.
void PlayStaleListsCleared(Context& ctx) {
    ctx.Step("USB stick: its download request clears the directive files the cloud update left");
    if (!ctx.Expect(ctx.WaitForDaemonLog("Deleting directive File /fs/images/tiro_cache/CU_BOM.lst.old",
                                         ctx.Budget(kAnswerMs)),
                    "InstallThread took the stick's download request and deletes the cloud lists")) {
        return;
    }
    Say("   InstallThread <- ETIRO_Manager_DownloadRequest (0x70B) from TiroMgrThread (the sDownload entry)");
    const long long until = NowMs() + ctx.Budget(kAnswerMs);
    while (StaleListsLeft() && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (StaleListsLeft()) ctx.RequireTime("the removal of the cloud lists");
    if (ctx.Expect(!StaleListsLeft(), "CU_BOM.lst, CU_BOM.lst.trans and CU_BOM.lst.old removed")) {
        Say(std::string("   ") + kDownloadCache + " now: " + Listing(CacheEntries()) +
            " (CU_BOM.lst with .trans and .old gone)");
    }
}

void Run(Context& ctx) {
    Say(std::string("   ") + kDownloadCache + ": " + Listing(CacheEntries()) +
        " (a cloud update's manifest, left behind)");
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

    // The first date starts the write patrol.
    PlayWritePatrol(ctx);

    // The diagnostic service asks for partition checksums.
    PlayPartitionChecksums(ctx);

    // A USB stick with a package list is inserted while the module is awake; its download request
    // clears the cloud's lists and stops the patrol before the copy and the installation go on.
    PlayUsbStick(ctx, [](Context& c) {
        PlayStaleListsCleared(c);
        ShowWritePatrolStopped(c);
    });
    ShowWritePatrolFrozen(ctx);

    ctx.Step("shutdown: every subscribed callback answers");
    PublishShutdown(ctx);
    const size_t answers = AwaitAnswers(ctx, SHUTDOWN_COMPLETE, kAnswerMs, kSettleMs);
    ctx.Expect(answers >= 1, "SHUTDOWN_COMPLETE");
    Say(Format("   %zu SHUTDOWN_COMPLETE answer(s): one per subscription of PwrMgr/Power/LevelS", answers));
}

const ScenarioRegistration kRegistration(
    "default",
    "registration, heartbeat, normal wake-up, a USB update from the stick to its activation at the next start "
    "and shutdown of an unprovisioned module",
    Run,
    "no registration and no heartbeat, normal wake-up, a USB update from the stick to its activation at the next "
    "start and shutdown of a provisioned module");

}  // namespace
}  // namespace sim
