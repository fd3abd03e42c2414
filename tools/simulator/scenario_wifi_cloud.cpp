// The scenarios of the Wi-Fi cloud road, on a provisioned module: "wifi_cloud_update" (the user's
// cloud-update check answered with a manifest, its packages downloaded and installed, the next
// start, and the new inventory posted after the activation), "wifi_cloud_no_update" (an ODL-only
// answer) and "wifi_cloud_resume" (the daemon killed in the middle of a package's body and
// started again: the download resumes where the file on disk ends).
#include <cstdint>
#include <string>
#include <vector>

#include "channels/medium_report.h"
#include "channels/wifi_client.h"
#include "common/tiro_messages.h"
#include "platform/files.h"
#include "tools/simulator/cloud_server.h"
#include "tools/simulator/cloud_update.h"
#include "tools/simulator/next_start.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_wifi.h"

namespace sim {
namespace {

// Nominal wait in milliseconds for one expected answer or log line. The waits made directly here
// pass it through ctx.Budget, while JoinNetwork hands it on unscaled.
const int kAnswerMs = 5000;
// Used after the expected messages have come, to give a surplus one time to show up.
const int kSettleMs = 1000;
const char* const kNetwork = "HomeNet";
const char* const kServerFile = "/fs/mp/etc/system/config/DefaultWCU.cfg";
const char* const kServerPath = "/cu";
const char* const kManifest = "/fs/images/tiro_cache/CU_BOM.lst";
// The voice image: small, but in the resumed run long enough to be cut at the rate below.
const uint64_t kVoiceBytes = 512 * 1024;
// 2 MiB. At kSlowRate the body takes 2048 / 256 = 8 seconds, which leaves a wide window to kill
// the daemon inside it; the 512 KiB image would pass in 2 seconds.
const uint64_t kSlowVoiceBytes = 2u << 20;
const int64_t kSlowRate = 256 * 1024;

// The cloud, its packages, and the factory file that names its consumer-update server.
bool StartCloud(Context& ctx, CloudServer& cloud, uint64_t voiceBytes) {
    ctx.Step("the cloud: the consumer-update server with the update's packages; the module's server file");
    // The order counts: the chain stops at the first failure, and the server has to be started
    // before its address is read for the server file below.
    if (!PrepareCloudModule(ctx) || !cloud.Start(ctx) || !cloud.MakePackages(ctx, "SIMU-14C1", voiceBytes)) return false;
    // A factory file ends its line as an editor does.
    const std::string server = cloud.Address() + kServerPath;
    // The CR LF goes into the file only, so the module has to cope with the line end itself before
    // it can use the address.
    if (!ctx.Expect(WriteModuleFile(kServerFile, server + "\r\n"), std::string("the server file ") + kServerFile))
        return false;
    Say(std::string("   ") + kServerFile + ": \"" + server + "\" with a CR LF line end, as a factory file");
    return true;
}

// Used for the first connection as well as for a later one in the same scenario, so it can't just
// look for any connection.
bool JoinNetwork(Context& ctx) {
    ctx.Step(std::string("Wi-Fi: the module joins \"") + kNetwork + "\", an update medium");
    // Counted before the connect is published. With one connection already on record, the wait is
    // for a total of 2, so the old one can't pass for the new.
    const size_t before = WifiMediumConnections(ctx, TIRO_CHANNEL_KIND_UPDATE);
    PublishWifiConnected(ctx, kNetwork);
    return ExpectWifiMediumConnected(ctx, TIRO_CHANNEL_KIND_UPDATE, kAnswerMs, before + 1);
}

// The check up to the manifest in the cache and ETIRO_Manager_Found_BOM.
bool PlayCheckWithManifest(Context& ctx, CloudServer& cloud) {
    // The steps depend on each other: the check needs the network, and the post awaited is the
    // first one the cloud gets.
    if (!JoinNetwork(ctx) || !AskForCloudUpdate(ctx) || !AwaitPost(ctx, cloud, 1)) return false;
    ctx.Step("the answer decoded: the manifest in the cache, the manager told");
    if (!ExpectWorkerAnswer(ctx, ETIRO_Manager_Found_BOM, "ETIRO_Manager_Found_BOM", TIRO_WIFI_CONS_UPD_THREAD_NAME)) return false;
    return ctx.Expect(ctx.WaitForDaemonLog("DOZOZO:: Entering downloading", ctx.Budget(kAnswerMs)),
                      "evValidDire moved the machine into sDownload");
}

// Plays the whole road in order: check, download, installation, next start, then the second post.
// Each stage builds on the state the one before left in the module and the cloud, so the first
// failed stage ends the run.
void RunUpdate(Context& ctx) {
    CloudServer cloud;
    if (!StartCloud(ctx, cloud, kVoiceBytes)) return;
    // The inventory posted after the activation gets an ODL; the module keeps no answer to it.
    cloud.ScriptConsumerUpdate({CloudAnswer::kOdlAndManifest, CloudAnswer::kOdlOnly});
    if (!StartAndWake(ctx) || !PlayCheckWithManifest(ctx, cloud)) return;
    CloudDownload download;
    if (!PlayCloudDownload(ctx, cloud, download) || !PlayCloudInstallation(ctx, cloud) || !PlayCloudNextStart(ctx, cloud))
        return;

    ctx.Step("activation: back on the network, the new inventory is posted and the Wi-Fi service told");
    // Post 1 was the user's check, so the inventory sent after the activation is number 2.
    if (!JoinNetwork(ctx) || !AwaitPost(ctx, cloud, 2)) return;
    Peer& wifi = ctx.peer(TIRO_WIFI_SERVICE);
    for (int n = 1; n <= 2; ++n) {
        const bool told = wifi.WaitFor(WIFI_SERVICE_CU_DIL_POSTED, ctx.Budget(kAnswerMs));
        if (!told) ctx.RequireTime(Format("WIFI_SERVICE_CU_DIL_POSTED %d", n));
        ctx.Expect(told, Format("WIFI_MID <- WIFI_SERVICE_CU_DIL_POSTED (0x2017), %s time", n == 1 ? "first" : "second"));
    }
    // The result is ignored on purpose: this wait only gives a third message time to arrive.
    // Without it the count below could be taken too early and miss a late duplicate.
    wifi.WaitFor(WIFI_SERVICE_CU_DIL_POSTED, ctx.Budget(kSettleMs));
    ctx.RequireTime("a third WIFI_SERVICE_CU_DIL_POSTED, or a second without it");
    ctx.Expect(wifi.Count(WIFI_SERVICE_CU_DIL_POSTED) == 2, "WIFI_SERVICE_CU_DIL_POSTED exactly twice");
    if (wifi.Count(WIFI_SERVICE_CU_DIL_POSTED) == 2) Say("   WIFI_MID got WIFI_SERVICE_CU_DIL_POSTED twice for the posted inventory");
}

void RunNoUpdate(Context& ctx) {
    CloudServer cloud;
    if (!StartCloud(ctx, cloud, kVoiceBytes)) return;
    cloud.ScriptConsumerUpdate({CloudAnswer::kOdlOnly});
    if (!StartAndWake(ctx) || !JoinNetwork(ctx)) return;
    // Entries into sIdle already in the log are counted before the check is asked for. If there
    // was 1, the wait below needs a 2nd, so an earlier entry can't stand for the return.
    const size_t idle = ctx.DaemonLogCount("fwkOnEntry of sIdle +");
    if (!AskForCloudUpdate(ctx) || !AwaitPost(ctx, cloud, 1)) return;
    ctx.Step("the answer decoded: no update, the manager told and back at rest");
    if (!ExpectWorkerAnswer(ctx, ETIRO_Manager_NoSWUpdateAvailable, "ETIRO_Manager_NoSWUpdateAvailable",
                            TIRO_WIFI_CONS_UPD_THREAD_NAME)) return;
    if (ctx.Expect(ctx.WaitForDaemonLog("fwkOnEntry of sIdle +", ctx.Budget(kAnswerMs), idle + 1),
                   "evOdl returned the machine to sIdle"))
        Say("   the update state machine is back in sIdle (evOdl)");
    // The checks for things that must not happen come after the wait for sIdle; made earlier, they
    // could pass merely because the answer was still being worked on.
    ctx.Expect(!ctx.DaemonLogContains("DOZOZO:: Entering downloading"), "no download");
    ctx.Expect(!plat::Exists(kManifest), std::string("no ") + kManifest);
    ctx.Expect(cloud.Posts().size() == 1, "one inventory posted");
    cloud.PrintNewRequests();
    ctx.Expect(cloud.PackageRequests() == 0, "no package asked for");
}

void RunResume(Context& ctx) {
    CloudServer cloud;
    if (!StartCloud(ctx, cloud, kSlowVoiceBytes)) return;
    cloud.ScriptConsumerUpdate({CloudAnswer::kOdlAndManifest, CloudAnswer::kOdlOnly});
    // The last package is taken as the voice image. Its name selects the throttled path and the
    // GETs examined later, and its size bounds the kill point.
    const CloudPackage voice = cloud.packages().back();
    tiro_tools::HttpFault slow;
    slow.bytesPerSecond = kSlowRate;
    // The rate limit is in place before the module starts, so the first GET of this package
    // already meets it.
    cloud.http().SetFault("/pkg/" + voice.name, slow);
    Say(Format("   the cloud sends /pkg/%s at %lld KiB/s", voice.name.c_str(), static_cast<long long>(kSlowRate / 1024)));
    if (!StartAndWake(ctx) || !PlayCheckWithManifest(ctx, cloud)) return;
    CloudDownload first;
    // Has to select the same package as voice above, since bytesAtKill is compared with that
    // package's size.
    first.killPackage = 1;
    if (!PlayCloudDownload(ctx, cloud, first)) return;
    // Both bounds are strict: with 0 bytes there is nothing to resume from, and with the full size
    // nothing is left to fetch.
    if (!ctx.Expect(first.bytesAtKill > 0 && first.bytesAtKill < static_cast<long long>(voice.bytes),
                    "the daemon was killed in the middle of " + voice.name))
        return;
    cloud.http().ClearFaults();
    // Taken after the kill and before the restart, so the interrupted GET of the first run stays
    // out of the range check below.
    const size_t requestsBefore = cloud.http().Requests().size();
    if (!RestartDaemon(ctx, "")) return;
    ctx.Step("the restarted module back on the network: the cached manifest's download resumes");
    // No new check is asked for here: joining the network is enough for the download to go on from
    // the cached manifest.
    if (!JoinNetwork(ctx)) return;
    CloudDownload resumed;
    if (!PlayCloudDownload(ctx, cloud, resumed)) return;
    // An open-ended range from the first missing byte: 1048576 bytes on disk give
    // "bytes=1048576-".
    const std::string expected = Format("bytes=%lld-", first.bytesAtKill);
    std::string ranges;
    const std::vector<tiro_tools::HttpRequest> requests = cloud.http().Requests();
    // Collects the Range of each GET for the voice image since the restart. Two GETs give a
    // comma-joined list, one without the header gives "none", and no GET leaves the string empty;
    // none of these equals the expected value, so a repeated or full download fails too.
    for (size_t i = requestsBefore; i < requests.size(); ++i) {
        if (requests[i].method == "GET" && requests[i].path == "/pkg/" + voice.name)
            ranges += (ranges.empty() ? "" : ", ") + (requests[i].HasHeader("Range") ? requests[i].Header("Range") : "none");
    }
    if (ctx.Expect(ranges == expected, Format("one GET of %s with Range %s (got: %s)", voice.name.c_str(),
                                              expected.c_str(), ranges.empty() ? "no GET" : ranges.c_str())))
        Say("   the resumed GET asked for " + expected + ": the bytes on disk were kept");
    if (!PlayCloudInstallation(ctx, cloud)) return;
    // The last stage, so its result decides nothing further here.
    PlayCloudNextStart(ctx, cloud);
}

// A namespace-scope object: constructing it hands over the name, the texts and the function to
// run, with no explicit call elsewhere in this namespace.
const ScenarioRegistration kUpdate(
    "wifi_cloud_update",
    "Wi-Fi cloud update: the user's check answered with a manifest, the packages downloaded and installed, "
    "the next start's activation, the new inventory posted",
    RunUpdate,
    "Wi-Fi cloud update: the user's check answered with a manifest, the packages downloaded and installed, "
    "the next start's activation, the new inventory posted",
    true);
const ScenarioRegistration kNoUpdate("wifi_cloud_no_update",
                                     "Wi-Fi cloud check answered with an ODL only: no update, back to sIdle",
                                     RunNoUpdate, "Wi-Fi cloud check answered with an ODL only: no update, back to sIdle",
                                     true);
const ScenarioRegistration kResume(
    "wifi_cloud_resume",
    "Wi-Fi cloud update killed (-9) in the middle of a package: restarted, the download resumes from the bytes "
    "on disk, installed and activated",
    RunResume,
    "Wi-Fi cloud update killed (-9) in the middle of a package: restarted, the download resumes from the bytes "
    "on disk, installed and activated",
    true);

}  // namespace
}  // namespace sim
