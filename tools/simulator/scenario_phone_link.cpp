// The scenarios of the phone link, on a provisioned module, with the phone app on
// "TetherService" carrying the module's inventory to the simulator's cloud and writing the
// packages into the cache: "phone_link_update" (the user's check answered with a manifest, the
// chunked download, the installation, the next start, and the new inventory going out through
// the app after the activation; with --kill-in download the daemon is killed part way through a
// package and started again, and the module asks the app to go on from the file's size),
// "phone_link_pause" (a USB stick inserted mid-download pauses the phone link) and
// "phone_link_app_lost" (the app leaves mid-download).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tiro_messages.h"
#include "core/update_manager.h"
#include "platform/files.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/cloud_server.h"
#include "tools/simulator/cloud_update.h"
#include "tools/simulator/next_start.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_tether.h"
#include "tools/simulator/usb_stick.h"

namespace sim {
namespace {

// The limit for single reactions of the module; the waits for part of a package use kDownloadMs
// instead.
const int kAnswerMs = 5000;
const int kDownloadMs = 60000;
// The pause timer of the sandbox's configuration is 1 second: past this its expiry has come.
const int kPauseSettleMs = 2500;
// The daemon log names the sender of each queue message, so this name is part of the log line that
// PlayCheckThroughApp searches for.
const char* const kWorker = TIRO_TETHER_CONS_UPD_THREAD_NAME;
const char* const kInventory = "/fs/images/tiro_cache/Encoded_Interrogator_Log.xml";
const char* const kManifest = "/fs/images/tiro_cache/CU_BOM.lst";
// Every download request carries this same name, whichever package it is for. ExpectRequests
// therefore tells the packages apart by their URL.
const char* const kPackageName = "Dummy_package.tar.gz";
const char* const kStickMount = "/fs/usb0";
// The voice package: long enough, at the slow pace, to be cut part way.
const uint64_t kVoiceBytes = 512 * 1024;
// 2 MiB in chunks of 64 KiB makes 32 chunks, and at 100 ms apart the voice package takes about 3
// seconds. That is the window in which the daemon is killed, the stick inserted or the app
// removed; a smaller package or a faster pace narrows it.
const uint64_t kSlowVoiceBytes = 2u << 20;
const uint32_t kSlowChunk = 64 * 1024;
const int kSlowGapMs = 100;

// Each step needs the one before it, and the short-circuit stops at the first failure, so the
// phone app is only pointed at a cloud that runs and has its packages. The callers script the
// cloud's answers afterwards.
bool StartCloud(Context& ctx, CloudServer& cloud, uint64_t voiceBytes) {
    ctx.Step("the cloud: the consumer-update server with the update's packages, reached through the phone app");
    if (!PrepareCloudModule(ctx) || !cloud.Start(ctx) || !cloud.MakePackages(ctx, "SIMU-14C3", voiceBytes)) return false;
    UsePhoneAppCloud(ctx, cloud);
    return true;
}

// The manager logs the medium, then the medium it now gives priority to.
size_t PhoneLinkConnections(const Context& ctx) {
    // A connection counts once both lines are in the log. With two of the first and one of the
    // second the result is 1, so a caller waiting for the second connection goes on waiting.
    return std::min(ctx.DaemonLogCount("Medium Connected is 3:"),
                    ctx.DaemonLogCount("prioritized medium 3, provisioning medium 0"));
}

// Can be called several times in a scenario: RunUpdate connects the app again after each start of
// the daemon. Success therefore means one connection more than before, not that a connection line
// exists.
bool ConnectApp(Context& ctx) {
    ctx.Step("the phone app connects over TetherService: the phone link is an update medium");
    // Taken before the app's message is sent; taken later, it could already include the new
    // connection and the wait would run out.
    const size_t before = PhoneLinkConnections(ctx);
    if (!ctx.Expect(ConnectPhoneApp(ctx), "TETHER_APP_CONNECTED (184) sent")) return false;
    const long long until = NowMs() + ctx.Budget(kAnswerMs);
    while (PhoneLinkConnections(ctx) <= before && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The log is read again after the loop, so lines that arrive just as the time runs out are
    // still accepted.
    if (PhoneLinkConnections(ctx) <= before) ctx.RequireTime("ETIRO_Manager_MediumConnected for the phone link");
    if (!ctx.Expect(PhoneLinkConnections(ctx) > before,
                    "TiroMgrThread got ETIRO_Manager_MediumConnected {3, 2}, the phone link as its update medium"))
        return false;
    Say("   TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from ZURIDIZ_ORA: {3, 2}, the phone link as an update medium");
    return true;
}

// The delivery `n` (from 1) the app got: the encoded inventory in a well-formed 164.
bool ExpectInventoryDelivery(Context& ctx, size_t n) {
    // Deliveries are counted from the start of the scenario, so n is 1 for the first check and 2
    // for the next inventory that goes out.
    const long long until = NowMs() + ctx.Budget(kAnswerMs);
    std::vector<AppDelivery> got;
    // The list is fetched anew on each pass and the last one is kept in got, so the checks below
    // look at the same list that ended the loop.
    while ((got = PhoneAppDeliveries(ctx)).size() < n && NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (got.size() < n) ctx.RequireTime(Format("TETHER_POST_TO_CLOUD_REQ %zu", n));
    // The size is tested before got[n - 1] is read, and n must be at least 1. The first delivery
    // is got[0].
    return ctx.Expect(got.size() >= n && got[n - 1].wellFormed && got[n - 1].path == kInventory,
                      Format("TetherService <- TETHER_POST_TO_CLOUD_REQ (164) %zu: 260 bytes, AppID %u, %s NUL-padded", n,
                             static_cast<unsigned>(kPhoneAppId), kInventory));
}

// The check through the app, from the user's request to the manifest and sDownload.
bool PlayCheckThroughApp(Context& ctx, CloudServer& cloud, size_t post) {
    // This count and the next are taken before the user's request. RunPause plays a second check
    // in the same scenario, and without the counts the waits below would be met at once by the
    // lines of the first.
    const size_t found = ctx.DaemonLogCount(Format("Sending msg (%u) from %s to queue TiroMgrThread",
                                                   static_cast<unsigned>(ETIRO_Manager_Found_BOM), kWorker));
    const size_t downloads = ctx.DaemonLogCount("DOZOZO:: Entering downloading");
    // The post has to reach the cloud before the delivery is examined; post numbers both, as each
    // inventory goes to the cloud through the app.
    if (!AskForCloudUpdate(ctx) || !AwaitPost(ctx, cloud, post) || !ExpectInventoryDelivery(ctx, post)) return false;
    ctx.Step("the cloud's answer through the app: the module takes it, decodes it and tells the manager");
    const bool ack = PhoneApp(ctx).WaitFor(TETHER_PKG_AVAILABILITY_TO_TIRO, ctx.Budget(kAnswerMs));
    if (!ack) ctx.RequireTime("TETHER_PKG_AVAILABILITY_TO_TIRO");
    // A missing acknowledgement is reported but does not end the check; the message to the manager
    // and the start of the download do decide the result.
    ctx.Expect(ack, "TetherService <- TETHER_PKG_AVAILABILITY_TO_TIRO (144)");
    // Must be the same text as the one counted at the start, or found + 1 would refer to a
    // different set of lines.
    const std::string line = Format("Sending msg (%u) from %s to queue TiroMgrThread",
                                    static_cast<unsigned>(ETIRO_Manager_Found_BOM), kWorker);
    if (!ctx.Expect(ctx.WaitForDaemonLog(line, ctx.Budget(kAnswerMs), found + 1),
                    Format("TiroMgrThread got ETIRO_Manager_Found_BOM (1812) from %s", kWorker)))
        return false;
    // Looked up only once the manager has been told of the manifest. Its absence is reported, and
    // the wait for the download still follows.
    if (ctx.Expect(plat::Exists(kManifest), std::string("the manifest ") + kManifest + " in the cache"))
        Say(Format("   TiroMgrThread <- ETIRO_Manager_Found_BOM (1812) from %s; %s in the cache", kWorker, kManifest));
    return ctx.Expect(ctx.WaitForDaemonLog("DOZOZO:: Entering downloading", ctx.Budget(kAnswerMs), downloads + 1),
                      "evValidDire moved the machine into sDownload");
}

// The app's download requests from `from` on: one per package in list order, each of the
// module's own app with the fixed name and the package's URL, each asking from the size the
// package file had (0 and no sizes when there was none).
void ExpectRequests(Context& ctx, const CloudServer& cloud, size_t from, size_t firstPackage) {
    // A copy of all requests since the scenario began; from skips those that an earlier call has
    // dealt with.
    const std::vector<AppDownloadRequest> requests = PhoneAppRequests(ctx);
    const std::vector<CloudPackage>& packages = cloud.packages();
    // With three packages, a first download gives from 0 and firstPackage 0, so 3 requests in
    // total. If the last package is then resumed, from is 3 and firstPackage 2, and the total must
    // be 3 + 3 - 2 = 4.
    ctx.Expect(requests.size() == from + packages.size() - firstPackage,
               Format("one TETHER_DOWNLOAD_BINARY_REQ (143) per package to fetch: %zu (got %zu)",
                      packages.size() - firstPackage, requests.size() - from));
    // Request i belongs to package firstPackage + (i - from): in the resumed case with three
    // packages, request 3 belongs to package 2. Both bounds are needed, because a wrong number of
    // requests has only been reported above and the loop still runs.
    for (size_t i = from; i < requests.size() && firstPackage + (i - from) < packages.size(); ++i) {
        const AppDownloadRequest& r = requests[i];
        const CloudPackage& p = packages[firstPackage + (i - from)];
        const bool located = r.location == cloud.Url("/pkg/" + p.name);
        // A negative fileBytes stands for no file. The sign is tested first, since a negative size
        // cast to uint64_t would become a huge offset.
        const bool fromSize = r.fileBytes < 0 ? r.offset == 0 && r.total == 0 && r.remaining == 0
                                              : r.offset == static_cast<uint64_t>(r.fileBytes);
        ctx.Expect(r.wellFormed && r.name == kPackageName && located,
                   Format("143 for %s: 624 bytes, AppID %u, \"%s\", location %s", p.name.c_str(),
                          static_cast<unsigned>(kPhoneAppId), kPackageName, cloud.Url("/pkg/" + p.name).c_str()));
        ctx.Expect(fromSize, Format("143 for %s asks from the file's size (%lld bytes; offset %u, total %u)",
                                    p.name.c_str(), r.fileBytes, r.offset, r.total));
    }
}

// Waits until the cache file holds part of the package (more than none, less than all).
bool AwaitPartOf(Context& ctx, const CloudPackage& p, int timeoutMs) {
    // Polls every 5 ms to catch the file while it is growing. A package that is complete before it
    // was seen part way never meets the condition, and the wait ends in a failure; the callers set
    // the slow pace and the large voice package for this reason.
    const std::string path = std::string(kDownloadCache) + p.name;
    const long long until = NowMs() + ctx.Budget(timeoutMs);
    for (;;) {
        // No file or an empty one means that the download has not reached this package yet, so the
        // loop goes on.
        const long long size = ModuleFileSize(path);
        if (size > 0 && size < static_cast<long long>(p.bytes)) {
            Say(Format("   %s holds %lld of %llu bytes", path.c_str(), size, static_cast<unsigned long long>(p.bytes)));
            return true;
        }
        // Tested after the size, so the file is looked at at least once even when no time is left.
        if (NowMs() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ctx.RequireTime("part of " + p.name + " in the cache");
    // Expect(false) records the failure and also supplies the result, so the callers need no
    // message of their own.
    return ctx.Expect(false, "part of " + p.name + " in the cache");
}

// Counts failures whatever their error code. The callers keep the number from before an event and
// compare against it.
size_t DownloadFailures(const Context& ctx) {
    return ctx.DaemonLogCount(Format("Sending msg (%u) from InstallThread", static_cast<unsigned>(ETIRO_Manager_DownloadFail)));
}

// One ETIRO_Manager_DownloadFail more than `before`, with that error code in phase 1.
bool ExpectOneDownloadFail(Context& ctx, size_t before, int code, int settleMs) {
    const std::string sent = Format("Sending msg (%u) from InstallThread", static_cast<unsigned>(ETIRO_Manager_DownloadFail));
    // Waits for the first new failure only; whether a second one follows is decided after the
    // pause below.
    const bool came = ctx.WaitForDaemonLog(sent, ctx.Budget(kAnswerMs), before + 1);
    if (!came) ctx.RequireTime("ETIRO_Manager_DownloadFail");
    if (!ctx.Expect(came, "InstallThread sent ETIRO_Manager_DownloadFail (1805)")) return false;
    const std::string info = Format("Error info is %d:and error happened in phase1", code);
    ctx.Expect(ctx.WaitForDaemonLog(info, ctx.Budget(kAnswerMs)), Format("the manager read the failure {%d, 1}", code));
    // A second failure would come late, for example from a timer, so the count is only final after
    // this time. It is a plain sleep because the absence of a line cannot be waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(ctx.Budget(settleMs)));
    ctx.RequireTime("a second ETIRO_Manager_DownloadFail, or its absence");
    // Equality, not "at least": with none before, one failure passes and two do not.
    if (!ctx.Expect(DownloadFailures(ctx) == before + 1, "exactly one ETIRO_Manager_DownloadFail (1805)")) return false;
    Say(Format("   TiroMgrThread <- ETIRO_Manager_DownloadFail (1805) from InstallThread: error %d in phase 1, once", code));
    return true;
}

void RunUpdate(Context& ctx) {
    // One scenario covers both courses. The choice is kept here because it decides the package
    // size, the app's pace and which requests are expected.
    const bool kill = ctx.options().killIn == "download";
    CloudServer cloud;
    if (!StartCloud(ctx, cloud, kill ? kSlowVoiceBytes : kVoiceBytes)) return;
    // The inventory posted after the activation gets an ODL; the module keeps no answer to it.
    cloud.ScriptConsumerUpdate({CloudAnswer::kOdlAndManifest, CloudAnswer::kOdlOnly});
    if (kill) {
        SetPhoneAppPace(ctx, kSlowChunk, kSlowGapMs);
        Say(Format("   the phone app writes %u KiB chunks %d ms apart", static_cast<unsigned>(kSlowChunk / 1024), kSlowGapMs));
    }
    // The 1 is the number of the inventory post; the one after the activation is number 2.
    if (!StartAndWake(ctx) || !ConnectApp(ctx) || !PlayCheckThroughApp(ctx, cloud, 1)) return;
    CloudDownload download;
    download.phoneLink = true;
    if (kill) {
        // Killed once the module has taken a chunk of the package: the chunk at offset 0 is the
        // one that tells it the package's size.
        download.killPackage = static_cast<int>(cloud.packages().size() - 1);
        // The voice package is the last of the list, so when this line appears the packages before
        // it have been fetched. The resumed download relies on that.
        download.killWhenLogged = Format("bytes of Pkg %s%s is downloaded", kDownloadCache, cloud.packages().back().name.c_str());
    }
    if (!PlayCloudDownload(ctx, cloud, download)) return;
    if (kill) {
        // The kill ends the daemon and not the app, so the app's side of the transfer is stopped
        // separately before the file is judged and the daemon is started again.
        StopPhoneAppDownload(ctx);
        const CloudPackage& voice = cloud.packages().back();
        // Both bounds matter: with 0 bytes there is nothing to go on from, and with the full size
        // there is nothing left to ask for.
        if (!ctx.Expect(download.bytesAtKill > 0 && download.bytesAtKill < static_cast<long long>(voice.bytes),
                        "the daemon was killed in the middle of " + voice.name))
            return;
        // Even with the kill there is one request for each package, since the daemon died after
        // asking for the last one.
        ExpectRequests(ctx, cloud, 0, 0);
        // Kept before the restart, so it is also the index of the first request that the restarted
        // module makes.
        const size_t before = PhoneAppRequests(ctx).size();
        if (!RestartDaemon(ctx, "")) return;
        ctx.Step("the restarted module and the app again: the cached manifest's download goes on from the file's size");
        // No new check is played after this connection; the manifest left in the cache is enough
        // to start the download.
        if (!ConnectApp(ctx)) return;
        // A fresh object, so that the kill settings of the first download do not apply to the
        // second.
        CloudDownload resumed;
        resumed.phoneLink = true;
        if (!PlayCloudDownload(ctx, cloud, resumed)) return;
        // Only the last package may be asked for again. A second request for an earlier one makes
        // the total too large and fails the count.
        ExpectRequests(ctx, cloud, before, cloud.packages().size() - 1);
        const std::vector<AppDownloadRequest> requests = PhoneAppRequests(ctx);
        // The size is tested again because ExpectRequests reports a missing request without
        // stopping the scenario, and requests[before] would then not exist.
        if (requests.size() > before && ctx.Expect(requests[before].offset > 0, "the resumed request asks from past 0"))
            Say(Format("   the resumed TETHER_DOWNLOAD_BINARY_REQ asked from byte %u: the bytes in the cache were kept",
                       requests[before].offset));
    } else {
        ExpectRequests(ctx, cloud, 0, 0);
    }
    if (!PlayCloudInstallation(ctx, cloud) || !PlayCloudNextStart(ctx, cloud)) return;

    ctx.Step("activation: the app connects to the started module; the new inventory goes out through it");
    // The app has to connect once more because the daemon was started anew. Post and delivery are
    // number 2, as the user's check made the first.
    if (!ConnectApp(ctx) || !AwaitPost(ctx, cloud, 2) || !ExpectInventoryDelivery(ctx, 2)) return;
    Say("   the inventory after the activation went to the cloud through the phone app");
}

// A stick whose list the module takes as an update medium but whose update cannot begin: its
// packages are not on it.
std::string MakeEmptyStick() {
    const std::string folder = plat::ModuleRoot() + "/.sim_work/stick_without_packages";
    std::error_code ec;
    // The error_code overload does not throw; a folder that already exists from an earlier run is
    // no error.
    std::filesystem::create_directories(folder, ec);
    // The list names one package, Lumo\voice.tar.gz, which is not created here. The stream is a
    // temporary that is closed at the end of the statement, so the list is complete before the
    // folder is handed to InsertUsbStick.
    std::ofstream(folder + "/install.lst", std::ios::binary | std::ios::trunc)
        << "[KORAGen3.0_ALL]\nItem1 = Voice\nOpen1 = Lumo\\voice.tar.gz\n";
    return folder;
}

void RunPause(Context& ctx) {
    CloudServer cloud;
    if (!StartCloud(ctx, cloud, kSlowVoiceBytes)) return;
    cloud.ScriptConsumerUpdate({CloudAnswer::kOdlAndManifest});
    SetPhoneAppPace(ctx, kSlowChunk, kSlowGapMs);
    // Set before the daemon starts, so that the app's answer is fixed long before the stick causes
    // the pause request.
    SetPhoneAppPauseAnswer(ctx, PauseAnswer::kPositive);
    Say(Format("   the phone app writes %u KiB chunks %d ms apart and answers a pause request positively",
               static_cast<unsigned>(kSlowChunk / 1024), kSlowGapMs));
    if (!StartAndWake(ctx)) return;
    ctx.Step("HMI: automatic updates on, so a paused cloud download keeps its cache");
    Peer& hmi = ctx.peer("HMI_MID");
    hmi.Send(TIRO_APP_NAME, TIRO_MSG_AUTO_UPDATE_ON_REQ, nullptr, 0, "automatic updates on");
    // The scenario stops without this confirmation, because the later steps look at what the pause
    // leaves in the cache.
    if (!ctx.Expect(hmi.WaitFor(TIRO_MSG_AUTO_UPDATE_ON_RES, ctx.Budget(kAnswerMs)), "HMI <- TIRO_MSG_AUTO_UPDATE_ON_RES"))
        return;
    if (!ConnectApp(ctx) || !PlayCheckThroughApp(ctx, cloud, 1)) return;
    ctx.Step("phone-link download (update type 3): the app's chunks, until part of the voice package is in the cache");
    const CloudPackage& voice = cloud.packages().back();
    // The pause needs a transfer under way, so the stick is inserted only after part of the voice
    // package has been seen.
    if (!AwaitPartOf(ctx, voice, kDownloadMs)) return;

    ctx.Step("a USB stick with a list is inserted: USB comes before the phone link, the download is paused");
    // The base for two later checks: the pause must bring the count to failures + 1, and the
    // stick's own request to failures + 2.
    const size_t failures = DownloadFailures(ctx);
    if (!ctx.Expect(InsertUsbStick(ctx, kStickMount, kAnswerMs, MakeEmptyStick()), "the mount record was written")) return;
    Received pause;
    const bool asked = PhoneApp(ctx).WaitFor(TETHER_DOWNLOAD_PAUSE_REQ, ctx.Budget(kAnswerMs), &pause);
    if (!asked) ctx.RequireTime("TETHER_DOWNLOAD_PAUSE_REQ");
    // Filled with a value that cannot pass for the expected record: if the payload is missing or
    // not 8 bytes long, record[1] stays at 0xFFFFFFFF and the check for 0 fails.
    uint32_t record[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    if (asked && pause.payload.size() == sizeof record) std::memcpy(record, pause.payload.data(), sizeof record);
    ctx.Expect(asked && record[0] == kPhoneAppId && record[1] == 0,
               Format("TetherService <- TETHER_DOWNLOAD_PAUSE_REQ (162): 8 bytes {%u, 0}", static_cast<unsigned>(kPhoneAppId)));
    const long long paused = ModuleFileSize(std::string(kDownloadCache) + voice.name);
    // The app answered at once; the pause timer expires a second later and changes nothing.
    if (!ExpectOneDownloadFail(ctx, failures, 30, kPauseSettleMs)) return;
    // No wait is needed: ExpectOneDownloadFail has just let 2.5 seconds pass, longer than the
    // timer of 1 second.
    if (ctx.Expect(ctx.DaemonLogContains("DOZOZO:: TCU download pause request timer: timeout reached"),
                   "the pause timer expired after the app's answer"))
        Say("   the pause timer expired after the app's answer: no second pause result");
    // The app's answer and the expiry of the timer are two events that could each be taken as a
    // pause result. A count of 2 would mean that both were handled.
    ctx.Expect(ctx.DaemonLogCount("DOZOZO:: Status of TimerReachedPause [TCU]") == 1,
               "the tether installer handled one pause result");
    Say(Format("   the voice package stopped at %lld bytes", paused));

    ctx.Step("the manager turns to the stick: its download request (update type 0) fails, the stick has no packages");
    ctx.Expect(ctx.WaitForDaemonLog("DOZOZO:: Success in Send download request to TIRO Manager for the medium = 0",
                                    ctx.Budget(kAnswerMs)),
               "the download request for the stick (update type 0)");
    // The stick's request ends before it is pulled: a request still in work would clear the
    // manifest of the later check.
    const std::string sent = Format("Sending msg (%u) from InstallThread", static_cast<unsigned>(ETIRO_Manager_DownloadFail));
    // The pause gave the first failure, so the stick's is the second: with none before the
    // insertion, this waits for the line to appear twice. The limit is a quarter of the download
    // time, 15 seconds.
    const bool ended = ctx.WaitForDaemonLog(sent, ctx.Budget(kDownloadMs / 4), failures + 2);
    if (!ended) ctx.RequireTime("the end of the stick's download request");
    if (!ctx.Expect(ended, "InstallThread ended the stick's download request with ETIRO_Manager_DownloadFail")) return;
    Say("   TiroMgrThread <- ETIRO_Manager_DownloadFail (1805) from InstallThread: the stick's update cannot begin");
    const std::string file = std::string(kDownloadCache) + voice.name;
    // Either outcome is accepted and only printed. The later check reads the app's record of the
    // file size, so it works with a kept file as well as with a cleared cache.
    const long long left = ModuleFileSize(file);
    Say(left < 0 ? Format("   %s is gone: a change of medium family clears the cloud's cache", file.c_str())
                 : Format("   %s still holds %lld bytes", file.c_str(), left));

    ctx.Step("the stick is pulled: the phone link is the update medium again");
    if (!ctx.Expect(EjectUsbStick(ctx, kStickMount, kAnswerMs), "the eject record was written")) return;
    ctx.Expect(ctx.WaitForDaemonLog("USB mount point set as unavailable: /fs/usb0/", ctx.Budget(kAnswerMs)),
               "the manager marked the stick unavailable");
    // Taken before the check is played, since the module may send its download request before
    // PlayCheckThroughApp returns.
    const size_t before = PhoneAppRequests(ctx).size();
    ctx.Step("a later check through the app: the download asks from the size its file has");
    // The second check of this scenario, hence post 2: the module sends its inventory to the cloud
    // again and gets its answer through the app.
    if (!PlayCheckThroughApp(ctx, cloud, 2)) return;
    const long long until = NowMs() + ctx.Budget(kAnswerMs);
    while (PhoneAppRequests(ctx).size() <= before && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<AppDownloadRequest> requests = PhoneAppRequests(ctx);
    if (requests.size() <= before) ctx.RequireTime("the later TETHER_DOWNLOAD_BINARY_REQ");
    if (!ctx.Expect(requests.size() > before, "a later TETHER_DOWNLOAD_BINARY_REQ (143)")) return;
    // The first request after the second check. Its index equals the earlier count, and the size
    // test above guarantees that it exists.
    const AppDownloadRequest& r = requests[before];
    // After a cleared cache the offset must be 0; otherwise it must equal the bytes in the file,
    // so a file of 1048576 bytes needs an offset of 1048576.
    const bool fromSize = r.fileBytes < 0 ? r.offset == 0 : r.offset == static_cast<uint64_t>(r.fileBytes);
    if (ctx.Expect(r.wellFormed && fromSize, Format("the later 143 asks from the file's size (%lld bytes; offset %u)",
                                                    r.fileBytes, r.offset)))
        Say(Format("   the later TETHER_DOWNLOAD_BINARY_REQ asked from byte %u, the size of its file", r.offset));
}

void RunAppLost(Context& ctx) {
    CloudServer cloud;
    if (!StartCloud(ctx, cloud, kSlowVoiceBytes)) return;
    cloud.ScriptConsumerUpdate({CloudAnswer::kOdlAndManifest});
    SetPhoneAppPace(ctx, kSlowChunk, kSlowGapMs);
    if (!StartAndWake(ctx) || !ConnectApp(ctx) || !PlayCheckThroughApp(ctx, cloud, 1)) return;
    ctx.Step("phone-link download (update type 3): the app's chunks, until part of the voice package is in the cache");
    const CloudPackage& voice = cloud.packages().back();
    // The app must leave during a transfer; without a partly written file there would be no
    // download for the lost medium to end.
    if (!AwaitPartOf(ctx, voice, kDownloadMs)) return;

    ctx.Step("the phone app goes away: the phone link is lost and the download ends");
    // Both counts are taken before the app unregisters, so that the lines caused by its leaving
    // are counted as new ones.
    const size_t failures = DownloadFailures(ctx);
    const size_t lost = ctx.DaemonLogCount("Medium DisConnected is 3:");
    if (!ctx.Expect(UnregisterPhoneApp(ctx), "TetherSrv/OnAppUnregistered published")) return;
    if (ctx.Expect(ctx.WaitForDaemonLog("Medium DisConnected is 3:", ctx.Budget(kAnswerMs), lost + 1),
                   "TiroMgrThread got ETIRO_Manager_MediumDisconnected {3, 2}"))
        Say("   TiroMgrThread <- ETIRO_Manager_MediumDisconnected (1802) from ZURIDIZ_ORA: {3, 2}, the phone link is gone");
    // The lost medium is reported to two threads, first checked at the manager and here at
    // InstallThread, whose download has to end.
    const std::string disconnected = Format("Sending msg (%u) from ZURIDIZ_ORA to queue InstallThread",
                                            static_cast<unsigned>(DOWNLOAD_MediumDisconnected));
    if (ctx.Expect(ctx.WaitForDaemonLog(disconnected, ctx.Budget(kAnswerMs)), "InstallThread got DOWNLOAD_MediumDisconnected (1831)"))
        Say("   InstallThread <- DOWNLOAD_MediumDisconnected (1831) from ZURIDIZ_ORA");
    // The settling time is a fifth of kAnswerMs, 1 second. No pause timer is involved here, so it
    // is shorter than the one in RunPause.
    if (!ExpectOneDownloadFail(ctx, failures, 16, kAnswerMs / 5)) return;
    // Read without waiting: by now the download has run and failed, so progress messages sent
    // during it have had their time to arrive.
    const bool progress = ctx.peer("HMI_MID").Count(TIRO_HMI_CU_PROGRESS) > 0;
    ctx.Expect(progress, "HMI <- TIRO_HMI_CU_PROGRESS (0xD1)");
    ctx.Expect(ctx.WaitForDaemonLog("fwkOnEntry of sError +", ctx.Budget(kAnswerMs)), "the manager handled the error");
    // Checked last, after the manager has entered its error state. Asked earlier, the absence of
    // an installation would say little.
    ctx.Expect(!ctx.DaemonLogContains("DOZOZO:: Entering installation"), "nothing installed");
}

// The object registers RunUpdate under its name when it is constructed, at program start, so
// nothing in this namespace calls the function directly. Unlike the "inventory" and "diag_tester"
// registrations, those of the phone link pass a second text and a flag. Both texts are the same
// here, so a change to one belongs in the other too.
const ScenarioRegistration kUpdate(
    "phone_link_update",
    "phone-link update: the user's check through the phone app answered with a manifest, the packages written in "
    "chunks by the app and installed, the next start's activation, the new inventory out through the app",
    RunUpdate,
    "phone-link update: the user's check through the phone app answered with a manifest, the packages written in "
    "chunks by the app and installed, the next start's activation, the new inventory out through the app",
    true);
const ScenarioRegistration kPause(
    "phone_link_pause",
    "phone-link download paused by a USB stick: one download failure {30, 1, 0}; a later download asks from the "
    "file's size",
    RunPause,
    "phone-link download paused by a USB stick: one download failure {30, 1, 0}; a later download asks from the "
    "file's size",
    true);
const ScenarioRegistration kAppLost(
    "phone_link_app_lost",
    "phone app lost mid-download: the medium disconnected (1802), the download ended (1831), failure {16, 1, 0}",
    RunAppLost,
    "phone app lost mid-download: the medium disconnected (1802), the download ended (1831), failure {16, 1, 0}",
    true);

}  // namespace
}  // namespace sim
