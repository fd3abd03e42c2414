// The scenarios of the Wi-Fi provisioning road, on an unprovisioned module with the vehicle's VIN
// published: "wifi_provisioning" (the provisioning access point joined, the manifest asked for
// with the VIN and the ESN, its packages downloaded under update type 4 and installed, the next
// start; with --kill-in manifest the daemon is killed during the manifest's
// GET first and asks again once restarted) and "wifi_provisioning_fail" (the provisioning server
// answers 500).
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/medium_report.h"
#include "channels/wifi_client.h"
#include "channels/wifi_prov_key.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/files.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/cloud_server.h"
#include "tools/simulator/cloud_update.h"
#include "tools/simulator/next_start.h"
#include "tools/simulator/peer_diag.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_wifi.h"

namespace sim {
namespace {

const int kAnswerMs = 5000;
const int kGetMs = 20000;
const char* const kVin = "1FTEW1E50KFA12345";
const char* const kServerFile = "/fs/rwdata/wprov.cfg";
const char* const kManifest = "/fs/images/tiro_cache/Prov_BOM.lst";
const char* const kManifestPath = "/getswlist.aspx";
// The manifest's body at this rate leaves time to kill the daemon in the middle of it.
const int64_t kSlowManifestRate = 64;

// The cache's files whose text is a part of the manifest's beginning, short of all of it: a
// manifest cut in its transfer (module paths).
std::vector<std::string> PartialManifests(const std::string& manifest) {
    std::vector<std::string> found;
    const plat::DirPtr dir = plat::OpenDir(kDownloadCache);
    if (!dir) return found;
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        const std::string path = std::string(kDownloadCache) + e->d_name;
        const std::string text = ReadModuleFile(path);
        if (!text.empty() && text.size() < manifest.size() && manifest.compare(0, text.size(), text) == 0)
            found.push_back(path);
    }
    return found;
}

// The names of the cache's files.
std::vector<std::string> CacheFiles() {
    std::vector<std::string> names;
    const plat::DirPtr dir = plat::OpenDir(kDownloadCache);
    while (dir) {
        const dirent* e = ::readdir(dir.get());
        if (e == nullptr) break;
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    return names;
}

// The provisioning server, its packages and manifest; the module's override file naming it.
bool StartCloud(Context& ctx, CloudServer& cloud) {
    ctx.Step("the cloud: the provisioning server with its manifest and packages; the module's server file");
    if (!cloud.Start(ctx) || !cloud.MakePackages(ctx, "SIMU-14C2", 256 * 1024) || !cloud.ServeProvisioningManifest(ctx))
        return false;
    if (!ctx.Expect(WriteModuleFile(kServerFile, cloud.Address() + "\n"), std::string("the server file ") + kServerFile))
        return false;
    Say(std::string("   ") + kServerFile + ": \"" + cloud.Address() + "\" with a line end; the VIN comes from the vehicle");
    return true;
}

// What starts the provisioning road: the update manager's resume (8373 on the daemon's own
// queue) or the diagnostic service's provisioning trigger (147).
enum class Trigger { kResume, kDiagnostic };

// Request 147 as a diagnostic tester sends it: the module clears its provisioning flag, takes the
// reboot budget and starts the road; the service gets a positive, empty answer.
bool TriggerFromDiagnostics(Context& ctx) {
    ctx.Step("diagnostic tester: the Wi-Fi provisioning trigger (147) on the unprovisioned module");
    // A flag left set shows the trigger's write of 0; the state, 0, keeps the module unprovisioned.
    if (!ctx.Expect(TIRO_Set_ProvFlag(1) == FWK_SUCCESS, "the provisioning flag set before the trigger")) return false;
    Say("   raw store before the trigger: provisioning flag 1, state " +
        std::to_string(static_cast<unsigned>(TIRO_Get_ProvState())));
    std::unique_ptr<DiagRoutineMessage> answer(new DiagRoutineMessage());
    if (!AskDiagService(ctx, {TIRO_DIAG_PROVISIONING_EVENT1, 0x47, "", "(Wi-Fi provisioning trigger)"}, answer.get()))
        return false;
    if (!ctx.Expect(answer->statusCode == TIRO_DIAG_STATUS_POSITIVE, "a positive answer to 147")) return false;
    ctx.Expect(TIRO_Get_ProvFlag() == 0 && ctx.DaemonLogContains("WIFI Prov flag is set"),
               "the provisioning flag written as 0");
    ctx.Expect(ctx.DaemonLogContains("Connected to WiFi provisioning server [KORAPROV]"),
               "the daemon started the provisioning connection");
    Say(Format("   raw store after the trigger: provisioning flag %u, state %u",
               static_cast<unsigned>(TIRO_Get_ProvFlag()), static_cast<unsigned>(TIRO_Get_ProvState())));
    return AwaitWifiProvisioningStart(ctx, kAnswerMs);
}

// The vehicle's VIN, then the provisioning started by the trigger, up to the connection reported
// to the manager as a provisioning medium.
bool Connect(Context& ctx, Trigger trigger = Trigger::kResume) {
    if (!ctx.Expect(ctx.WaitForDaemonLog("State Machine started", ctx.Budget(kAnswerMs)), "the update manager runs"))
        return false;
    const std::string vin = kVin;
    const size_t took = ctx.DaemonLogCount("VIN got from GGC = " + vin);
    ctx.Publish("CANShadow/VIN", vin.data(), static_cast<uint32_t>(vin.size()), "VIN " + vin);
    if (!ctx.Expect(ctx.WaitForDaemonLog("VIN got from GGC = " + vin, ctx.Budget(kAnswerMs), took + 1),
                    "the daemon took the VIN " + vin))
        return false;
    const size_t before = WifiMediumConnections(ctx, TIRO_CHANNEL_KIND_PROVISIONING);
    if (!(trigger == Trigger::kDiagnostic ? TriggerFromDiagnostics(ctx) : StartWifiProvisioning(ctx, kAnswerMs)))
        return false;
    if (!ctx.Expect(TIRO_WifiProvKeyState() == TiroWifiKeyState::kUsable,
                    "a provisioning key in this build (-DTIRO_WIFI_PROV_PSK=<64 hexadecimal digits>)"))
        return false;
    if (!ctx.Expect(ctx.peer(TIRO_WIFI_SERVICE).WaitFor(WIFI_SERVICE_CONNECT_AP_REQ, ctx.Budget(kAnswerMs)),
                    "WIFI_SERVICE_CONNECT_AP_REQ (18)"))
        return false;
    ctx.Step("connected to the access point: the update manager gets a provisioning medium");
    return ExpectWifiMediumConnected(ctx, TIRO_CHANNEL_KIND_PROVISIONING, kAnswerMs, before + 1);
}

// Waits until the provisioning server got its `count`th GET and prints it; that GET must carry
// the vehicle's VIN and the module's ESN.
bool AwaitManifestGet(Context& ctx, CloudServer& cloud, size_t count) {
    ctx.Step("TiroWifiProvThread gets 1814 and asks the provisioning server for the manifest");
    const long long until = NowMs() + ctx.Budget(kGetMs);
    std::vector<tiro_tools::HttpRequest> gets;
    for (;;) {
        gets.clear();
        for (const tiro_tools::HttpRequest& r : cloud.http().Requests())
            if (r.path == kManifestPath) gets.push_back(r);
        if (gets.size() >= count || NowMs() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cloud.PrintNewRequests();
    if (gets.size() < count) ctx.RequireTime("the provisioning manifest's GET");
    if (!ctx.Expect(gets.size() >= count, "GET /getswlist.aspx at the provisioning server")) return false;
    const std::string query = "?vin=" + std::string(kVin) + "&esn=" + SandboxEsn();
    return ctx.Expect(gets[count - 1].target == std::string(kManifestPath) + query,
                      "the GET asks for " + query + " (got " + gets[count - 1].target + ")");
}

// The worker's answer to the manager, from the daemon's log.
bool ExpectProvAnswer(Context& ctx, unsigned id, const char* name, const char* event) {
    const std::string line = Format("Sending msg (%u) from TiroWifiProvThread to queue TiroMgrThread", id);
    if (!ctx.Expect(ctx.WaitForDaemonLog(line, ctx.Budget(kGetMs)),
                    Format("TiroMgrThread got %s (%u) from TiroWifiProvThread", name, id)))
        return false;
    Say(Format("   TiroMgrThread <- %s (%u) from TiroWifiProvThread: %s", name, id, event));
    return true;
}

// Kills the daemon once part of the manifest is in the cache; then restarts it. False when the
// GET was not caught in the middle.
bool KillDuringTheGet(Context& ctx, CloudServer& cloud) {
    const std::string manifest = cloud.Manifest();
    const long long until = NowMs() + ctx.Budget(kGetMs);
    std::vector<std::string> partial;
    while ((partial = PartialManifests(manifest)).empty() && !plat::Exists(kManifest) && NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!ctx.Expect(!partial.empty(), "a part of the manifest reached the cache")) return false;
    if (!KillDaemon(ctx, Format("with %zu of %zu bytes of the manifest in %s", ReadModuleFile(partial[0]).size(),
                                manifest.size(), partial[0].c_str())))
        return false;
    if (ctx.Expect(!plat::Exists(kManifest), std::string("no ") + kManifest + " after the kill"))
        Say(std::string("   no ") + kManifest + " after the kill: the next start asks again");
    cloud.http().ClearFaults();
    return RestartDaemon(ctx, "");
}

void PlayProvisioning(Context& ctx, Trigger trigger) {
    if (!ctx.Expect(!ctx.options().provisioned, "an unprovisioned module (without --provisioned)")) return;
    CloudServer cloud;
    if (!StartCloud(ctx, cloud)) return;
    const bool kill = ctx.options().killIn == "manifest";
    if (kill) {
        tiro_tools::HttpFault slow;
        slow.bytesPerSecond = kSlowManifestRate;
        cloud.http().SetFault(kManifestPath, slow);
        Say(Format("   the provisioning server sends the manifest at %lld bytes/s", static_cast<long long>(kSlowManifestRate)));
    }
    if (!StartAndWake(ctx) || !Connect(ctx, trigger) || !AwaitManifestGet(ctx, cloud, 1)) return;
    if (kill) {
        if (!KillDuringTheGet(ctx, cloud) || !Connect(ctx) || !AwaitManifestGet(ctx, cloud, 2)) return;
    }
    if (!ExpectProvAnswer(ctx, ETIRO_Manager_Found_BOM, "ETIRO_Manager_Found_BOM", "evValidDire")) return;
    ctx.Expect(ReadModuleFile(kManifest) == cloud.Manifest(), std::string(kManifest) + " is the served manifest");
    if (!ctx.Expect(ctx.WaitForDaemonLog("DOZOZO:: Entering downloading", ctx.Budget(kAnswerMs)),
                    "evValidDire moved the machine into sDownload"))
        return;
    CloudDownload download;
    download.provisioning = true;
    if (!PlayCloudDownload(ctx, cloud, download) || !PlayCloudInstallation(ctx, cloud)) return;
    // The installation's end steps mark only a USB provisioning: the raw store is shown as it is.
    Say(Format("   raw store after the installation: provisioning flag %u, state %u",
               static_cast<unsigned>(TIRO_Get_ProvFlag()), static_cast<unsigned>(TIRO_Get_ProvState())));
    PlayCloudNextStart(ctx, cloud);
}

void RunProvisioning(Context& ctx) { PlayProvisioning(ctx, Trigger::kResume); }
void RunDiagProvisioning(Context& ctx) { PlayProvisioning(ctx, Trigger::kDiagnostic); }

void RunProvisioningFail(Context& ctx) {
    if (!ctx.Expect(!ctx.options().provisioned, "an unprovisioned module (without --provisioned)")) return;
    CloudServer cloud;
    if (!StartCloud(ctx, cloud)) return;
    tiro_tools::HttpFault error;
    error.status = 500;
    cloud.http().SetFault(kManifestPath, error);
    Say("   the provisioning server answers 500");
    const std::vector<std::string> before = CacheFiles();
    if (!StartAndWake(ctx)) return;
    const size_t idle = ctx.DaemonLogCount("fwkOnEntry of sIdle +");
    if (!Connect(ctx)) return;
    if (!AwaitManifestGet(ctx, cloud, 1)) return;
    ctx.Step("no manifest: DTC bit 5 at the diagnostic service, then no update for the manager");
    if (!ExpectProvAnswer(ctx, ETIRO_Manager_NoSWUpdateAvailable, "ETIRO_Manager_NoSWUpdateAvailable", "evOdl")) return;
    // The bit went out before 1811, but the service's thread may not have taken it from its queue yet.
    std::vector<DiagDtcBitMessage> bits;
    Received first;
    const bool came = ctx.peer(TIRO_DIAG_SERVICE).WaitFor(DIAG_DTC_BIT_REQ, ctx.Budget(kAnswerMs), &first);
    if (!came) ctx.RequireTime("DIAG_DTC_BIT_REQ at VS_DiagService");
    if (came && first.payload.size() == sizeof(DiagDtcBitMessage)) {
        bits.emplace_back();
        std::memcpy(&bits.back(), first.payload.data(), sizeof(DiagDtcBitMessage));
    }
    for (const DiagDtcBitMessage& b : TakeDtcBits(ctx)) bits.push_back(b);
    Say("   VS_DiagService got DTC bits: " + DescribeDtcBits(bits));
    bool bit5 = false;
    for (const DiagDtcBitMessage& b : bits) {
        const uint32_t bit = b.bit;
        const uint32_t value = b.value;
        bit5 = bit5 || (bit == 5 && value == 1);
    }
    ctx.Expect(bit5, "DTC bit 5 set at VS_DiagService");
    // The order on the daemon's side: the bit was sent before the answer to the manager.
    const size_t setAt = ReadModuleFile(kDaemonLogModulePath).find("DID DTC bit is set");
    const size_t answeredAt = ReadModuleFile(kDaemonLogModulePath).find("Sending msg (1811) from TiroWifiProvThread");
    ctx.Expect(setAt != std::string::npos && setAt < answeredAt, "DTC bit 5 set before 1811");
    if (ctx.Expect(ctx.WaitForDaemonLog("fwkOnEntry of sIdle +", ctx.Budget(kAnswerMs), idle + 1),
                   "evOdl returned the machine to sIdle"))
        Say("   the update state machine is back in sIdle (evOdl)");
    ctx.Expect(!plat::Exists(kManifest), std::string("no ") + kManifest);
    std::string added;
    for (const std::string& name : CacheFiles())
        if (std::find(before.begin(), before.end(), name) == before.end()) added += " " + name;
    ctx.Expect(added.empty(), std::string("no file left in ") + kDownloadCache + " by the failed GET (found:" + added + ")");
    ctx.Expect(!ctx.DaemonLogContains("DOZOZO:: Entering downloading"), "no download");
    cloud.PrintNewRequests();
    ctx.Expect(cloud.PackageRequests() == 0, "no package asked for");
}

const ScenarioRegistration kProvisioning(
    "wifi_provisioning",
    "Wi-Fi provisioning: the access point joined, the manifest asked for with the VIN and the ESN, its packages "
    "downloaded (update type 4) and installed, the next start",
    RunProvisioning);
const ScenarioRegistration kDiagProvisioning(
    "diag_provisioning",
    "Wi-Fi provisioning started by the diagnostic service's trigger (147): a positive answer, the access point "
    "joined, the manifest asked for with the VIN and the ESN, its packages downloaded and installed, the next start",
    RunDiagProvisioning);
const ScenarioRegistration kProvisioningFail(
    "wifi_provisioning_fail",
    "Wi-Fi provisioning whose server answers 500: DTC bit 5, no manifest, back to sIdle", RunProvisioningFail);

}  // namespace
}  // namespace sim
