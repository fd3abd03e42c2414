// The simulator's signed USB update and the scenario steps that follow it.
#include "tools/simulator/usb_update.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/security.h"
#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "inventory/diag_client/diag_client.h"
#include "platform/files.h"
#include "platform/linux/module_root.h"
#include "platform/mmcfg.h"
#include "tools/simulator/next_start.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/standin_calls.h"
#include "tools/simulator/usb_stick.h"
#include "tools/standins/standins.h"
#include "tools/test_pki/test_pki.h"
#include "tools/test_pki/usb_update.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// The voice image of the simulator's stick; the application's file system is a quarter of it,
// so that it fits the 16 MiB partition images, and the copy is long enough to be cut.
const uint64_t kImageBytes = 24ull << 20;
const int kAnswerMs = 5000;
const int kUpdateMs = 40000;
// The post-installation waits 2 seconds, the reboot notice 10 more.
const int kRebootMs = 20000;
const uint32_t kInstallStatusId = 191;  // DID 419E
const char* const kInstallCache = "/fs/images/tiro_installcache/";
const char* const kPassivePartition = "/dev/hd0t178";  // B: A is active on a fresh module
const char* const kVoiceImage = "/fs/images/voice_new.img";
const char* const kPendingDir = "/fs/rwdata/.Pending/";
const char* const kUtilityMarker = "utility_marker";
// The stand-in "update_part" takes this long while the kill of --kill-in installation waits.
const char* const kUpdatePartPause = "TIRO_STANDIN_UPDATE_PART_PAUSE_MS=30000";
// The list of the scenario usb_provisioning is named after this VIN unless --vin names another.
const char* const kProvisioningScenario = "usb_provisioning";
const char* const kProvisioningVin = "1FTEW1E50KFA12345";

tiro_tools::PkiIdentities g_pki;                       // host paths in the module root
std::string g_stickSource;                             // host folder
std::vector<tiro_tools::UsbUpdatePackage> g_packages;  // the simulator's stick; empty for --stick

// What the simulator's stick installs, taken from its packages at the sandbox's creation.
struct Expected {
    std::string appImage;  // host path of the application's "apps.tar.gz"
    uint64_t appImageBytes = 0;
    uint32_t mloCrc = 0;  // of the package's "MLO" and "QNX-IFS"
    uint32_t ifsCrc = 0;
    std::string voiceImage;  // host path of the package's "voice_new.img"
    uint64_t voiceImageBytes = 0;
    std::vector<std::string> records;    // names the installed records take
};
Expected g_expected;
// The stand-ins' calls, printed while the installation is waited for (the scenario's thread only).
StandinCallPrinter g_calls;

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool Fail(const std::string& why) {
    Say("!! cannot prepare the USB update: " + why);
    return false;
}

void CopyBundle(const std::string& from, const char* modulePath) {
    std::error_code ec;
    fs::copy_file(from, plat::HostPath(modulePath), fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error(std::string("cannot install ") + modulePath + ": " + ec.message());
}

struct FileMark {
    ino_t inode = 0;
    long long mtimeNs = -1;
    bool operator==(const FileMark& o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};

FileMark MarkOf(const std::string& modulePath) {
    struct stat st {};
    FileMark mark;
    if (plat::Stat(modulePath, &st) == 0) {
        mark.inode = st.st_ino;
        mark.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return mark;
}

// The first line of a text, at most 100 characters.
std::string OneLine(const std::string& text) { return text.substr(0, std::min(text.find('\n'), size_t{100})); }

// Unpacks the simulator's packages into `folder` (one folder per archive) and notes what an
// installation of them leaves on the module.
void NoteExpected(const std::string& stick, const std::string& folder) {
    for (const tiro_tools::UsbUpdatePackage& p : g_packages) {
        const std::string into = folder + "/" + p.type;
        if (!tiro_tools::RunTool("", {"mkdir", "-p", into}) ||
            !tiro_tools::RunTool("", {"tar", "-xzf", stick + "/" + p.listPath, "-C", into}))
            throw std::runtime_error("cannot unpack " + p.listPath);
        if (p.type == "Application") {
            g_expected.appImage = into + "/apps.tar.gz";
            std::error_code ec;
            g_expected.appImageBytes = fs::file_size(g_expected.appImage, ec);
            g_expected.mloCrc = FileCrc32(into + "/MLO");
            g_expected.ifsCrc = FileCrc32(into + "/QNX-IFS");
            g_expected.records.push_back(p.partNumber + "_Version.inf");
        } else if (p.type == "Voice") {
            g_expected.voiceImage = into + "/voice_new.img";
            std::error_code ec;
            g_expected.voiceImageBytes = fs::file_size(g_expected.voiceImage, ec);
            g_expected.records.push_back(p.partNumber + "_Version.inf");
        }
    }
}

// The install status the engine reports to the diagnostic service at the start of the request.
void ExpectInstallStatus(Context& ctx) {
    Peer& diag = ctx.peer(TIRO_DIAG_SERVICE);
    Received msg;
    while (diag.WaitFor(DIAG_ID_RESPONSE, ctx.Budget(kAnswerMs), &msg)) {
        DiagRoutineMessage answer;
        if (msg.payload.size() != sizeof answer) continue;
        std::memcpy(&answer, msg.payload.data(), sizeof answer);
        const uint32_t id = answer.id;
        if (id != kInstallStatusId) continue;
        ctx.Expect(answer.messageBuffer[0] == 0, "DID 419E install status 0");
        return;
    }
    ctx.RequireTime("the DID 419E install status");
    ctx.Expect(false, "DID 419E install status 0 at the diagnostic service");
}

// The announcement of package `number` of `count` at the HMI.
bool ExpectAnnouncement(Context& ctx, unsigned number, unsigned count) {
    Received msg;
    const bool came = ctx.peer("HMI_MID").WaitFor(TIRO_MSG_UPDATE_STATUS, ctx.Budget(kUpdateMs), &msg);
    if (!came) ctx.RequireTime(Format("TIRO_MSG_UPDATE_STATUS %u/%u", number, count));
    return ctx.Expect(came && msg.payload.size() >= 2 && msg.payload[0] == number && msg.payload[1] == count,
                      Format("HMI <- TIRO_MSG_UPDATE_STATUS package %u of %u", number, count));
}

// Waits until the copy of the package is under way (part of it in the cache), then kills the
// daemon. False when the copy was not caught in the middle.
bool KillInTheMiddleOfTheCopy(Context& ctx, const std::string& cached, long long full) {
    const long long until = NowMs() + ctx.Budget(kUpdateMs);
    for (;;) {
        const long long size = ModuleFileSize(cached);
        if (size > 0 && size < full) {
            return KillDaemon(ctx, Format("with %lld of %lld bytes of %s copied", ModuleFileSize(cached), full, cached.c_str()));
        }
        if (size >= full || NowMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Waits until the stand-in `program` was called `count` times.
bool AwaitCall(Context& ctx, const std::string& program, size_t count, int timeoutMs) {
    const long long until = NowMs() + ctx.Budget(timeoutMs);
    while (StandinCallsOf(program).size() < count) {
        if (NowMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_calls.PrintNew();
    return true;
}

// Waits until the partitions are toggled, then kills the daemon at once.
bool KillRightAfterTheToggle(Context& ctx) {
    const long long until = NowMs() + ctx.Budget(kUpdateMs);
    while (!TogglePending()) {
        if (NowMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return KillDaemon(ctx, "right after the partitions were toggled");
}

// How the USB update ended so far, from the install thread's log lines ("" while it runs):
// `installs` results of installations seen before do not count.
std::string Outcome(const Context& ctx, size_t installs) {
    if (ctx.DaemonLogCount("Sending msg (1807) from InstallThread") > installs) return "installation success";
    if (ctx.DaemonLogCount("Sending msg (1808) from InstallThread") > 0) return "installation failure";
    if (ctx.DaemonLogContains("Error in copying packages to cache")) return "download failure";
    if (ctx.DaemonLogContains("Error in pre-installation process")) return "pre-installation failure";
    if (ctx.DaemonLogContains("LST File is already processed")) return "nothing to do: the list was processed already";
    return "";
}

std::string AwaitOutcome(Context& ctx, size_t installs) {
    const long long until = NowMs() + ctx.Budget(kUpdateMs);
    std::string outcome;
    while ((outcome = Outcome(ctx, installs)).empty() && NowMs() < until) {
        g_calls.PrintNew();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_calls.PrintNew();
    if (outcome.empty()) ctx.RequireTime("the end of the USB update");
    return outcome;
}

// The copy into the install cache, with --kill-in download cut in the middle of the second
// package and resumed. False when the packages did not reach the cache.
bool PlayCopy(Context& ctx, const std::string& mount) {
    const unsigned count = static_cast<unsigned>(g_packages.size());
    std::vector<std::string> cached;
    for (const auto& p : g_packages) cached.push_back(kInstallCache + FileName(p.listPath));
    const bool kill = ctx.options().killIn == "download";

    FileMark firstMark;
    for (unsigned k = 1; k <= count; ++k) {
        if (!ExpectAnnouncement(ctx, k, count)) return false;
        if (kill && k == 2) {
            firstMark = MarkOf(cached[0]);
            if (!ctx.Expect(KillInTheMiddleOfTheCopy(ctx, cached[1], static_cast<long long>(g_packages[1].archiveBytes)),
                            "the second package's copy was caught under way")) {
                return false;
            }
            if (!RestartDaemon(ctx, mount)) return false;
            ctx.Step("resumed copy: the first package stays, the rest is copied");
            for (unsigned again = 1; again <= count; ++again)
                if (!ExpectAnnouncement(ctx, again, count)) return false;
            break;
        }
    }
    // Each package is hashed as soon as its copy is whole: the installation that follows the copy
    // consumes the archives (the utility's as soon as its script ran).
    std::vector<std::string> digests(count);
    const auto hashWhole = [&] {
        for (unsigned i = 0; i < count; ++i) {
            if (digests[i].empty() && ModuleFileSize(cached[i]) == static_cast<long long>(g_packages[i].archiveBytes))
                digests[i] = TIRO_Calculate_Hash_Value(cached[i].c_str());
        }
    };
    const long long until = NowMs() + ctx.Budget(kUpdateMs);
    bool copied = false;
    while (!(copied = ctx.DaemonLogContains("Copied packages successfully to cache")) && NowMs() < until) {
        hashWhole();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    hashWhole();  // the last copy may have ended just before the line
    const FileMark firstNow = MarkOf(cached[0]);
    if (!copied) {
        const std::string outcome = AwaitOutcome(ctx, 0);
        ctx.SetOutcome(outcome);
        ctx.Expect(false, "the packages were copied (\"Copied packages successfully to cache\")");
        return false;
    }
    if (kill) {
        const std::string line = "DOZOZO:: Pkg " + FileName(g_packages[0].listPath) + " already copied/downloaded to cache";
        if (ctx.Expect(ctx.DaemonLogContains(line), "\"" + line + "\"")) Say("   the daemon: " + line);
        ctx.Expect(firstNow == firstMark, "the first package was not copied again (same inode and time)");
    }
    for (size_t i = 0; i < g_packages.size(); ++i) {
        const std::string& digest = digests[i];
        const bool same = !digest.empty() && digest == TIRO_Calculate_Hash_Value((mount + g_packages[i].listPath).c_str());
        if (ctx.Expect(same, cached[i] + " has the SHA-256 of the stick's file"))
            Say("   " + cached[i] + " SHA-256 " + digest.substr(0, 16) + "... equal to the stick's");
    }
    // The manager takes 1804 as evCpyedPackages: sDownload -> sInstallation.
    if (ctx.Expect(ctx.WaitForDaemonLog("Sending msg (1804) from InstallThread to queue TiroMgrThread",
                                        ctx.Budget(kAnswerMs)) &&
                       ctx.WaitForDaemonLog("DOZOZO:: Entering installation", ctx.Budget(kAnswerMs)),
                   "TiroMgrThread got ETIRO_Manager_DownloadSuccess (1804) and entered sInstallation")) {
        Say("   TiroMgrThread <- ETIRO_Manager_DownloadSuccess (1804) from InstallThread: sDownload -> sInstallation");
    }
    ctx.Expect(ctx.DaemonLogCount("Sending msg (1804) from InstallThread") == 1, "one ETIRO_Manager_DownloadSuccess");
    return true;
}

// The utility's marker: its pre-script leaves it beside itself in the module's "/tmp/" (module
// path, "" when there is none).
std::string FindUtilityMarker() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(plat::HostPath("/tmp"), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == kUtilityMarker) return plat::ModulePath(it->path().string());
    }
    return "";
}

// What the installation leaves before the reboot: the utility's marker, "update_part" and
// "update_boot" called, the passive partition written, the voice image in place, the toggle and
// the image-update flag 1.
void ShowInstalled(Context& ctx) {
    ctx.Step("installed, waiting for the next start");
    g_calls.PrintNew();
    const std::string marker = FindUtilityMarker();
    if (ctx.Expect(!marker.empty(), "the utility's pre-script left its marker in /tmp/"))
        Say("   utility ran: " + marker + " holds \"" + OneLine(ReadModuleFile(marker)) + "\"");
    const std::vector<std::string> parts = StandinCallsOf("update_part");
    const bool passive = !parts.empty() && parts.back().rfind(std::string("update_part ") + kPassivePartition + " ", 0) == 0;
    ctx.Expect(passive, std::string("update_part wrote the passive partition ") + kPassivePartition);
    const bool written = SamePrefix(kPassivePartition, g_expected.appImage, g_expected.appImageBytes);
    if (ctx.Expect(written, std::string(kPassivePartition) + " holds the package's apps.tar.gz"))
        Say(Format("   %s begins with the package's apps.tar.gz (%llu bytes)", kPassivePartition,
                   static_cast<unsigned long long>(g_expected.appImageBytes)));
    const std::vector<std::string> boots = StandinCallsOf("update_boot");
    ctx.Expect(!boots.empty(), "update_boot installed the boot images");
    const bool voice = ModuleFileSize(kVoiceImage) == static_cast<long long>(g_expected.voiceImageBytes) &&
                       SamePrefix(kVoiceImage, g_expected.voiceImage, g_expected.voiceImageBytes);
    if (ctx.Expect(voice, std::string(kVoiceImage) + " is the package's voice image"))
        Say(std::string("   voice image moved into place: ") + kVoiceImage + " equal to the package's (" +
            std::to_string(g_expected.voiceImageBytes) + " bytes)");
    const int flag = mmc_get_image_update();
    const bool toggled = TogglePending();
    if (ctx.Expect(toggled && flag == 1, "the partitions toggled for the next start, image-update flag 1"))
        Say(Format("   partition switch pending (%s), image-update flag %d", kToggleState, flag));
}

// The HMI's completion and reboot notices and the cold reboot request.
bool ExpectRebootRequest(Context& ctx) {
    Received msg;
    const bool done = ctx.peer("HMI_MID").WaitFor(TIRO_MSG_INSTALLATION_COMPLETED, ctx.Budget(kRebootMs), &msg);
    if (!done) ctx.RequireTime("TIRO_MSG_INSTALLATION_COMPLETED");
    uint32_t kind = 0xFFFFFFFFu;
    if (msg.payload.size() == sizeof kind) std::memcpy(&kind, msg.payload.data(), sizeof kind);
    ctx.Expect(done && kind == 0, "HMI <- TIRO_MSG_INSTALLATION_COMPLETED (0xB4) with 0");
    const bool notice = ctx.peer("HMI_MID").WaitFor(TIRO_HMI_REBOOTING, ctx.Budget(kRebootMs));
    if (!notice) ctx.RequireTime("TIRO_HMI_REBOOTING");
    ctx.Expect(notice, "HMI <- TIRO_HMI_REBOOTING (0xB8)");
    const bool reboot = ctx.peer(TIRO_POWER_MANAGER_QUEUE).WaitFor(PM_COLD_REBOOT_CMD, ctx.Budget(kRebootMs), &msg);
    if (!reboot) ctx.RequireTime("PM_COLD_REBOOT_CMD");
    uint32_t value = 0xFFFFFFFFu;
    if (reboot && msg.payload.size() == sizeof value) std::memcpy(&value, msg.payload.data(), sizeof value);
    return ctx.Expect(reboot && value == 0, "PowerManager <- PM_COLD_REBOOT_CMD (0xF40E) with 0");
}

// The installation after the copy, with --kill-in installation or toggled cut there and resumed.
bool PlayInstallation(Context& ctx, const std::string& mount) {
    ctx.Step("installation: the installation request on InstallThread, the packages installed in list order");
    const unsigned count = static_cast<unsigned>(g_packages.size());
    const std::string& killIn = ctx.options().killIn;
    if (!ExpectAnnouncement(ctx, 1, count)) return false;
    bool killed = false;
    if (killIn == "installation") {
        const bool writing = AwaitCall(ctx, "update_part", 1, kUpdateMs);
        if (!writing) ctx.RequireTime("the call of update_part");
        if (!ctx.Expect(writing, "update_part was started")) return false;
        if (!KillDaemon(ctx, "while update_part writes " + std::string(kPassivePartition))) return false;
        killed = true;
    } else if (killIn == "toggled") {
        if (!ctx.Expect(KillRightAfterTheToggle(ctx), "the toggle was caught")) return false;
        killed = true;
    } else {
        for (unsigned k = 2; k <= count; ++k)
            if (!ExpectAnnouncement(ctx, k, count)) return false;
    }
    // A result the killed daemon sent before it went does not count: the restarted one sends its own.
    const size_t before = killed ? ctx.DaemonLogCount("Sending msg (1807) from InstallThread") : 0;
    if (killed) {
        if (!RestartDaemon(ctx, mount)) return false;
        ctx.Step("resumed installation: what was installed stays, the rest is installed");
    }
    const std::string outcome = AwaitOutcome(ctx, before);
    ctx.SetOutcome(outcome);
    if (!ctx.Expect(outcome == "installation success", "TiroMgrThread got ETIRO_Manager_InstallSuccess (1807)"))
        return false;
    Say("   TiroMgrThread <- ETIRO_Manager_InstallSuccess (1807) from InstallThread");
    ShowInstalled(ctx);
    ctx.Step("post-installation: the HMI is told, the module asks for a cold reboot");
    return ExpectRebootRequest(ctx);
}

}  // namespace

std::string UsbStickSource() { return g_stickSource; }

const tiro_tools::PkiIdentities& SandboxPki() { return g_pki; }

std::string PublishedVin(const Options& options) {
    if (!options.vin.empty()) return options.vin;
    return options.scenario == kProvisioningScenario ? kProvisioningVin : "";
}

std::string StickListName(const Options& options) {
    return options.scenario == kProvisioningScenario ? PublishedVin(options) + ".lst" : "install.lst";
}

std::vector<std::string> FirstStartSettings(const Options& options) {
    if (options.killIn == "installation") return {kUpdatePartPause};
    return {};
}

bool PrepareUsbUpdate(const Options& options) {
    const std::string root = plat::ModuleRoot();
    try {
        g_pki = tiro_tools::MakePki(root + "/.sim_pki");
        CopyBundle(g_pki.prodCa.cert, "/fs/mp/usr/share/orvo_prod_ca_certs.pem");
        CopyBundle(g_pki.devCa.cert, "/fs/mp/usr/share/orvo_dev_ca_certs.pem");
        Say("throwaway PKI (openssl): production and development CA, S/MIME signer; the CA bundles in "
            "/fs/mp/usr/share/");
        if (options.stick.empty()) {
            g_stickSource = root + "/.sim_stick";
            g_packages = tiro_tools::MakeUsbUpdateStick(g_stickSource, root + "/.sim_work", g_pki.prodSigner, kImageBytes)
                             .packages;
            const std::string list = StickListName(options);
            if (list != "install.lst") {
                std::error_code ec;
                fs::rename(g_stickSource + "/install.lst", g_stickSource + "/" + list, ec);
                if (ec) return Fail("cannot name the list " + list + ": " + ec.message());
            }
            NoteExpected(g_stickSource, root + "/.sim_work/expected");
            std::string names;
            for (const auto& p : g_packages)
                names += (names.empty() ? "" : ", ") + p.listPath + Format(" (%s, %llu bytes)", p.type.c_str(),
                                                                          static_cast<unsigned long long>(p.archiveBytes));
            Say("update stick: " + list + " with " + names + ", each with a signed Version.der");
        } else {
            std::error_code ec;
            g_stickSource = fs::absolute(options.stick, ec).string();
            if (ec || !fs::is_directory(g_stickSource, ec)) return Fail(options.stick + " is not a folder");
            Say("update stick: the folder " + g_stickSource + " as it is");
        }
        if (!options.moduleFiles.empty()) {
            std::error_code ec;
            fs::copy(options.moduleFiles, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            if (ec) return Fail("cannot copy " + options.moduleFiles + " over the module: " + ec.message());
            Say("module files: " + options.moduleFiles + " copied over the module");
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return true;
}

bool PlayUsbUpdate(Context& ctx, const std::string& mount, const std::function<void(Context&)>& onDownload) {
    ctx.Step("USB update: the download request on InstallThread, the packages copied into the install cache");
    ExpectInstallStatus(ctx);
    if (onDownload) onDownload(ctx);
    if (g_packages.empty()) {
        // A stick of the user's: its packages are not known here, the outcome is what counts.
        const std::string outcome = AwaitOutcome(ctx, 0);
        ctx.SetOutcome(outcome);
        if (!ctx.Expect(!outcome.empty(), "the USB update ended")) return false;
        return outcome == "installation success" && ExpectRebootRequest(ctx);
    }
    return PlayCopy(ctx, mount) && PlayInstallation(ctx, mount);
}

bool PlayNextStart(Context& ctx) {
    EndState state;
    if (!PlayColdRebootAndNextStart(ctx, &state)) return false;
    if (g_packages.empty()) {
        ctx.SetOutcome("installed and activated");
        return true;
    }
    ctx.Step("end state: what an uninterrupted run of the stick's update leaves");
    const int failuresBefore = ctx.failures();
    for (const std::string& name : g_expected.records) {
        const bool filed = std::any_of(state.records.begin(), state.records.end(),
                                       [&](const EndState::Record& r) { return r.name == name; });
        ctx.Expect(filed, "installed record " + name);
    }
    std::error_code ec;
    ctx.Expect(fs::is_empty(plat::HostPath(kPendingDir), ec) || !fs::exists(plat::HostPath(kPendingDir), ec),
               std::string("no record left in ") + kPendingDir);
    ctx.Expect(state.active == kPassivePartition, std::string("partition ") + kPassivePartition + " is active");
    ctx.Expect(SamePrefix(state.active, g_expected.appImage, g_expected.appImageBytes),
               "the active partition holds the package's apps.tar.gz");
    ctx.Expect(state.mloChecksum == g_expected.mloCrc && state.ifsChecksum == g_expected.ifsCrc,
               Format("boot-image checksums of the package's MLO 0x%08x and QNX-IFS 0x%08x",
                      static_cast<unsigned>(g_expected.mloCrc), static_cast<unsigned>(g_expected.ifsCrc)));
    const bool same = ctx.failures() == failuresBefore;
    if (same) Say("   the end state is the one an uninterrupted run leaves");
    ctx.SetOutcome(same ? "installed and activated" : "activated, with a different end state");
    return same;
}

}  // namespace sim
