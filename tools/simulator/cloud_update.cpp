// The Wi-Fi roads' download, installation and next start.
#include "tools/simulator/cloud_update.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "channels/korap/korap_codec.h"
#include "common/security.h"
#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "platform/files.h"
#include "platform/linux/module_root.h"
#include "platform/mmcfg.h"
#include "tools/simulator/next_start.h"
#include "tools/simulator/peer_vehicle.h"
#include "tools/simulator/standin_calls.h"
#include "tools/test_pki/test_pki.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

const int kAnswerMs = 5000;
// The inventory asks every ECU of the vehicle first.
const int kPostMs = 90000;
const int kDownloadMs = 60000;
const int kInstallMs = 60000;
// The post-installation waits 2 seconds, the reboot notice 10 more.
const int kRebootMs = 20000;
const char* const kInstallCache = "/fs/images/tiro_installcache/";
const char* const kFactoryOdl = "/fs/mp/etc/system/config/Decoded_ODL.xml";
const char* const kStatusJson = "/fs/images/tiro_cache/Tiro_cloud_msg.txt";
const char* const kStatusBase64 = "/fs/images/tiro_cache/Tiro_base64_cloud_msg.txt";
const char* const kPassivePartition = "/dev/hd0t178";  // B: A is active on a fresh module
const char* const kVoiceImage = "/fs/images/voice_new.img";

std::string DownloadPath(const CloudPackage& p) { return std::string(kDownloadCache) + p.name; }
std::string InstallPath(const CloudPackage& p) { return std::string(kInstallCache) + p.name; }

// What the installer sends at the manager, counted in the daemon's log.
size_t Sent(const Context& ctx, unsigned id) {
    return ctx.DaemonLogCount(Format("Sending msg (%u) from InstallThread", id));
}

// Prints the status frame each time a new one is stored whole, with the text it carries. The
// frame an earlier watch showed last (a killed download's) is not counted again by the next one.
class StatusWatch {
public:
    StatusWatch() : m_last(ShownLast()) {}
    ~StatusWatch() { ShownLast() = m_last; }
    StatusWatch(const StatusWatch&) = delete;
    StatusWatch& operator=(const StatusWatch&) = delete;
    void Poll() {
        const std::string base64 = ReadModuleFile(kStatusBase64);
        if (base64.empty() || base64 == m_last) return;
        korap_packet_info header{};
        std::string text;
        if (!OpenModuleFrame(base64, &header, &text).empty()) return;  // still being written
        m_last = base64;
        ++m_seen;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        Say(Format("   status files: %s holds a signed status frame (service type %u, status id %u) of %s's text ",
                   kStatusBase64, header.service_type, static_cast<unsigned>(header.msg_id_module), kStatusJson) +
            text);
    }
    size_t seen() const { return m_seen; }

private:
    // One scenario per run, on its one thread.
    static std::string& ShownLast() {
        static std::string last;
        return last;
    }

    std::string m_last;
    size_t m_seen = 0;
};

// Each package whose file is whole in the cache, compared once with the served file.
class PackageCheck {
public:
    explicit PackageCheck(const std::vector<CloudPackage>& packages) : m_packages(packages), m_done(packages.size()) {}
    void Poll(Context& ctx) {
        for (size_t i = 0; i < m_packages.size(); ++i) {
            if (m_done[i]) continue;
            const CloudPackage& p = m_packages[i];
            for (const std::string& path : {DownloadPath(p), InstallPath(p)}) {
                if (ModuleFileSize(path) != static_cast<long long>(p.bytes)) continue;
                const std::string digest = TIRO_Calculate_Hash_Value(path.c_str());
                if (digest.empty()) continue;  // moved on while it was read
                m_done[i] = true;
                const bool same = digest == TIRO_Calculate_Hash_Value(p.hostPath.c_str());
                if (ctx.Expect(same, path + " equals the served " + p.name))
                    Say(Format("   %s: %llu bytes, equal to the served file (SHA-256 %s)", path.c_str(),
                               static_cast<unsigned long long>(p.bytes), digest.c_str()));
                break;
            }
        }
    }
    bool AllDone() const {
        for (bool d : m_done)
            if (!d) return false;
        return true;
    }

private:
    const std::vector<CloudPackage>& m_packages;
    std::vector<bool> m_done;
};

// The announcements of the provisioning download at the HMI: package i of n, in order.
void ExpectProvisioningProgress(Context& ctx, size_t count) {
    for (size_t i = 1; i <= count; ++i) {
        Received msg;
        const bool came = ctx.peer("HMI_MID").WaitFor(TIRO_MSG_PROV_DOWNLOAD_STATUS, ctx.Budget(kAnswerMs), &msg);
        if (!came) ctx.RequireTime(Format("TIRO_MSG_PROV_DOWNLOAD_STATUS %zu/%zu", i, count));
        ctx.Expect(came && msg.payload.size() == 3 && msg.payload[0] == 0 && msg.payload[1] == i &&
                       msg.payload[2] == count,
                   Format("HMI <- TIRO_MSG_PROV_DOWNLOAD_STATUS package %zu of %zu", i, count));
    }
}

// The package's files as the installation should leave them: unpacked from the served archive.
std::string Unpacked(const CloudPackage& p, const std::string& member) {
    const std::string into = plat::ModuleRoot() + "/.sim_work/cloud_expected/" + p.name;
    if (!fs::exists(into + "/" + member)) {
        tiro_tools::RunTool("", {"mkdir", "-p", into});
        tiro_tools::RunTool("", {"tar", "-xzf", p.hostPath, "-C", into, member});
    }
    return into + "/" + member;
}

const CloudPackage* PackageOfType(const CloudServer& cloud, const std::string& type) {
    for (const CloudPackage& p : cloud.packages())
        if (p.type == type) return &p;
    return nullptr;
}

// What the installation left before the reboot.
void ShowInstalled(Context& ctx, const CloudServer& cloud) {
    ctx.Step("installed, waiting for the next start");
    const std::vector<std::string> parts = StandinCallsOf("update_part");
    ctx.Expect(!parts.empty() && parts.back().rfind(std::string("update_part ") + kPassivePartition + " ", 0) == 0,
               std::string("update_part wrote the passive partition ") + kPassivePartition);
    if (const CloudPackage* app = PackageOfType(cloud, "Application")) {
        const std::string apps = Unpacked(*app, "apps.tar.gz");
        std::error_code ec;
        const uint64_t bytes = fs::file_size(apps, ec);
        if (ctx.Expect(!ec && SamePrefix(kPassivePartition, apps, bytes),
                       std::string(kPassivePartition) + " holds the package's apps.tar.gz"))
            Say(Format("   %s begins with the package's apps.tar.gz (%llu bytes)", kPassivePartition,
                       static_cast<unsigned long long>(bytes)));
    }
    ctx.Expect(!StandinCallsOf("update_boot").empty(), "update_boot installed the boot images");
    if (const CloudPackage* voice = PackageOfType(cloud, "Voice")) {
        const std::string image = Unpacked(*voice, "voice_new.img");
        std::error_code ec;
        const uint64_t bytes = fs::file_size(image, ec);
        if (ctx.Expect(!ec && ModuleFileSize(kVoiceImage) == static_cast<long long>(bytes) && SamePrefix(kVoiceImage, image, bytes),
                       std::string(kVoiceImage) + " is the package's voice image"))
            Say(Format("   voice image moved into place: %s equal to the package's (%llu bytes)", kVoiceImage,
                       static_cast<unsigned long long>(bytes)));
    }
    const int flag = mmc_get_image_update();
    if (ctx.Expect(TogglePending() && flag == 1, "the partitions toggled for the next start, image-update flag 1"))
        Say(Format("   partition switch pending (%s), image-update flag %d", kToggleState, flag));
}

}  // namespace

bool PrepareCloudModule(Context& ctx) {
    std::string removed;
    for (const char* list : kStaleCloudLists) {
        std::error_code ec;
        if (fs::remove(plat::HostPath(std::string(kDownloadCache) + list), ec)) removed += std::string(" ") + list;
    }
    Say(std::string("   no cloud update pending: the sandbox's stale cloud lists removed from ") + kDownloadCache +
        ":" + (removed.empty() ? " none there" : removed));
    if (!ctx.Expect(WriteModuleFile(kFactoryOdl, DefaultVehicleOdl()), "the default vehicle's ODL as the factory ODL"))
        return false;
    Say(std::string("   factory ODL ") + kFactoryOdl + ": the default vehicle's three ECUs");
    return InstallDataBlobCertificate(ctx);
}

bool AskForCloudUpdate(Context& ctx) {
    ctx.Step("HMI: the user asks for a cloud update; the inventory is built from the vehicle's answers");
    Peer& hmi = ctx.peer("HMI_MID");
    if (!ctx.Expect(hmi.Send(TIRO_APP_NAME, TIRO_MSG_USER_SELECT_CU_REQ, nullptr, 0, "check the cloud for an update"),
                    "TIRO_MSG_USER_SELECT_CU_REQ sent"))
        return false;
    return ctx.Expect(hmi.WaitFor(TIRO_USER_SELECT_CU_START_ACK, ctx.Budget(kAnswerMs)),
                      "HMI <- TIRO_USER_SELECT_CU_START_ACK (0x8501)");
}

bool AwaitPost(Context& ctx, CloudServer& cloud, size_t count) {
    const long long until = NowMs() + ctx.Budget(kPostMs);
    std::vector<CloudPost> posts;
    while ((posts = cloud.Posts()).size() < count && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (posts.size() < count) ctx.RequireTime(Format("inventory %zu at the cloud", count));
    if (!ctx.Expect(posts.size() >= count, Format("the cloud got inventory %zu", count))) return false;
    const CloudPost& p = posts[count - 1];
    ctx.Expect(p.opened, "the inventory opens with the sandbox's key, its tag checked");
    ctx.Expect(p.inSequence, "the inventory's module id is above the one before");
    return ctx.Expect(p.ecus == 3, "the inventory holds the vehicle's three ECUs");
}

bool ExpectWorkerAnswer(Context& ctx, unsigned id, const char* name, const char* thread) {
    const std::string line = Format("Sending msg (%u) from %s to queue TiroMgrThread", id, thread);
    if (!ctx.Expect(ctx.WaitForDaemonLog(line, ctx.Budget(kAnswerMs)), Format("TiroMgrThread got %s (%u) from %s", name, id, thread)))
        return false;
    Say(Format("   TiroMgrThread <- %s (%u) from %s", name, id, thread));
    return true;
}

bool PlayCloudDownload(Context& ctx, CloudServer& cloud, CloudDownload& download) {
    ctx.Step(download.provisioning ? "Wi-Fi provisioning download (update type 4): sizes, GETs, the HMI told per package"
             : download.phoneLink
                 ? "phone-link download (update type 3): the app's chunks, progress at the HMI"
                 : "Wi-Fi download (update type 5): sizes, GETs, progress at the HMI, the status files");
    const size_t succeeded = Sent(ctx, ETIRO_Manager_DownloadSuccess);
    const size_t failed = Sent(ctx, ETIRO_Manager_DownloadFail);
    const std::vector<CloudPackage>& packages = cloud.packages();
    StatusWatch status;
    PackageCheck check(packages);
    const long long until = NowMs() + ctx.Budget(kDownloadMs);
    bool done = false;
    while (NowMs() < until) {
        cloud.PrintNewRequests();
        status.Poll();
        check.Poll(ctx);
        if (download.killPackage >= 0) {
            const CloudPackage& p = packages[static_cast<size_t>(download.killPackage)];
            const long long size = ModuleFileSize(DownloadPath(p));
            if (size > 0 && size < static_cast<long long>(p.bytes) &&
                (download.killWhenLogged.empty() || ctx.DaemonLogContains(download.killWhenLogged))) {
                if (!KillDaemon(ctx, Format("with %lld of %llu bytes of %s downloaded", size,
                                            static_cast<unsigned long long>(p.bytes), DownloadPath(p).c_str())))
                    return false;
                download.bytesAtKill = ModuleFileSize(DownloadPath(p));
                status.Poll();  // the killed daemon's last frame is its watch's
                Say(Format("   %s holds %lld bytes after the kill", DownloadPath(p).c_str(), download.bytesAtKill));
                return true;
            }
        }
        if (Sent(ctx, ETIRO_Manager_DownloadSuccess) > succeeded || Sent(ctx, ETIRO_Manager_DownloadFail) > failed) {
            done = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cloud.PrintNewRequests();
    status.Poll();
    check.Poll(ctx);
    if (!done) ctx.RequireTime(download.phoneLink ? "the end of the phone-link download" : "the end of the Wi-Fi download");
    if (!ctx.Expect(Sent(ctx, ETIRO_Manager_DownloadSuccess) > succeeded,
                    "TiroMgrThread got ETIRO_Manager_DownloadSuccess (1804)")) {
        return false;
    }
    Say("   TiroMgrThread <- ETIRO_Manager_DownloadSuccess (1804) from InstallThread: sDownload -> sInstallation");
    ctx.Expect(check.AllDone(), "every package reached the cache whole");
    if (download.provisioning) {
        ExpectProvisioningProgress(ctx, packages.size());
    } else {
        const bool progress = ctx.peer("HMI_MID").Count(TIRO_HMI_CU_PROGRESS) > 0;
        ctx.Expect(progress, "HMI <- TIRO_HMI_CU_PROGRESS (0xD1)");
        // The phone link's download ends through the app's chunks, not in the download request,
        // which writes the status frames of a download it completes itself.
        if (!download.phoneLink) ctx.Expect(status.seen() > 0, std::string("status files written: ") + kStatusJson);
    }
    return ctx.Expect(ctx.WaitForDaemonLog("DOZOZO:: Entering installation", ctx.Budget(kAnswerMs)),
                      "the manager entered sInstallation");
}

bool PlayCloudInstallation(Context& ctx, CloudServer& cloud) {
    ctx.Step("installation: the downloaded packages moved into the install cache and installed in list order");
    StandinCallPrinter calls;
    const size_t succeeded = Sent(ctx, ETIRO_Manager_InstallSuccess);
    const size_t failed = Sent(ctx, ETIRO_Manager_InstallFail);
    const long long until = NowMs() + ctx.Budget(kInstallMs);
    while (Sent(ctx, ETIRO_Manager_InstallSuccess) == succeeded && Sent(ctx, ETIRO_Manager_InstallFail) == failed &&
           NowMs() < until) {
        calls.PrintNew();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    calls.PrintNew();
    const bool installed = Sent(ctx, ETIRO_Manager_InstallSuccess) > succeeded;
    if (!installed && Sent(ctx, ETIRO_Manager_InstallFail) == failed) ctx.RequireTime("the end of the installation");
    ctx.SetOutcome(installed ? "installation success" : "installation failure");
    if (!ctx.Expect(installed, "TiroMgrThread got ETIRO_Manager_InstallSuccess (1807)")) return false;
    Say("   TiroMgrThread <- ETIRO_Manager_InstallSuccess (1807) from InstallThread");
    ShowInstalled(ctx, cloud);

    ctx.Step("post-installation: the module asks for a cold reboot");
    const bool notice = ctx.peer("HMI_MID").WaitFor(TIRO_HMI_REBOOTING, ctx.Budget(kRebootMs));
    if (!notice) ctx.RequireTime("TIRO_HMI_REBOOTING");
    ctx.Expect(notice, "HMI <- TIRO_HMI_REBOOTING (0xB8)");
    Received msg;
    const bool reboot = ctx.peer(TIRO_POWER_MANAGER_QUEUE).WaitFor(PM_COLD_REBOOT_CMD, ctx.Budget(kRebootMs), &msg);
    if (!reboot) ctx.RequireTime("PM_COLD_REBOOT_CMD");
    uint32_t value = 0xFFFFFFFFu;
    if (reboot && msg.payload.size() == sizeof value) std::memcpy(&value, msg.payload.data(), sizeof value);
    return ctx.Expect(reboot && value == 0, "PowerManager <- PM_COLD_REBOOT_CMD (0xF40E) with 0");
}

bool PlayCloudNextStart(Context& ctx, CloudServer& cloud) {
    EndState state;
    if (!PlayColdRebootAndNextStart(ctx, &state)) return false;
    const int failuresBefore = ctx.failures();
    for (const CloudPackage& p : cloud.packages()) {
        const std::string name = p.partNumber + "_Version.inf";
        bool filed = false;
        for (const EndState::Record& r : state.records) filed = filed || r.name == name;
        ctx.Expect(filed, "installed record " + name);
    }
    ctx.Expect(state.active == kPassivePartition, std::string("partition ") + kPassivePartition + " is active");
    const bool activated = ctx.failures() == failuresBefore;
    ctx.SetOutcome(activated ? "installed and activated" : "activated, with a different end state");
    return activated;
}

}  // namespace sim
