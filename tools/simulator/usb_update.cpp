// The simulator's signed USB update and the scenario steps that follow it.
#include "tools/simulator/usb_update.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/security.h"
#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "inventory/diag_client/diag_client.h"
#include "platform/files.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/usb_stick.h"
#include "tools/test_pki/test_pki.h"
#include "tools/test_pki/usb_update.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

const uint64_t kImageBytes = 24ull << 20;      // the voice image of the simulator's stick
const uint64_t kKillImageBytes = 128ull << 20;  // with --kill-during-copy: a copy long enough to cut
const int kStartMs = 15000;
const int kAnswerMs = 5000;
const int kUpdateMs = 40000;
const uint32_t kInstallStatusId = 191;  // DID 419E
const char* const kInstallCache = "/fs/images/tiro_installcache/";

tiro_tools::PkiIdentities g_pki;                       // host paths in the module root
std::string g_stickSource;                             // host folder
std::vector<tiro_tools::UsbUpdatePackage> g_packages;  // the simulator's stick; empty for --stick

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

long long SizeOf(const std::string& modulePath) {
    struct stat st {};
    return plat::Stat(modulePath, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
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
// daemon with SIGKILL. False when the copy was not caught in the middle.
bool KillInTheMiddleOfTheCopy(Context& ctx, const std::string& cached, long long full) {
    const long long until = NowMs() + ctx.Budget(kUpdateMs);
    for (;;) {
        const long long size = SizeOf(cached);
        if (size > 0 && size < full) {
            ::kill(ctx.daemon(), SIGKILL);
            int status = 0;
            while (::waitpid(ctx.daemon(), &status, 0) < 0 && errno == EINTR) {
            }
            Say(Format("   SIGKILL to the daemon, pid %d, with %lld of %lld bytes of %s copied",
                       static_cast<int>(ctx.daemon()), SizeOf(cached), full, cached.c_str()));
            return true;
        }
        if (size >= full || NowMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Starts the daemon again, wakes it and announces the stick that stayed mounted again, as the
// mount object does for a new reader.
bool Restart(Context& ctx, const std::string& mount) {
    ctx.Step("restart: the daemon starts again, is woken, and the stick is announced again");
    const pid_t pid = StartDaemon(ctx.options());
    if (!ctx.Expect(pid > 0, "the daemon started again")) return false;
    ctx.SetDaemon(pid);
    if (!ctx.Expect(AwaitCurrentStateRequest(ctx, kStartMs), "CID_PM_GET_CURRENT_STATE_REQ after the restart")) {
        return false;
    }
    AnswerCurrentState(ctx, TIRO_PM_STATUS_WAKEUP, 0);
    if (!ctx.Expect(ctx.WaitForDaemonLog("State Machine started", ctx.Budget(kStartMs), 2),
                    "the update manager runs again")) {
        return false;
    }
    std::string path = mount;
    if (!path.empty() && path.back() == '/') path.pop_back();
    return ctx.Expect(InsertUsbStick(ctx, path, kAnswerMs), "the mount record was written again");
}

// How the download request ended, from the install thread's log lines; "" while it runs.
std::string Outcome(const Context& ctx) {
    if (ctx.DaemonLogContains("Copied packages successfully to cache")) return "download success";
    if (ctx.DaemonLogContains("Error in copying packages to cache")) return "download failure";
    if (ctx.DaemonLogContains("Error in pre-installation process")) return "pre-installation failure";
    if (ctx.DaemonLogContains("LST File is already processed")) return "nothing to do: the list was processed already";
    return "";
}

std::string AwaitOutcome(Context& ctx) {
    const long long until = NowMs() + ctx.Budget(kUpdateMs);
    std::string outcome;
    while ((outcome = Outcome(ctx)).empty() && NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (outcome.empty()) ctx.RequireTime("the end of the USB update");
    return outcome;
}

}  // namespace

std::string UsbStickSource() { return g_stickSource; }

const tiro_tools::PkiIdentities& SandboxPki() { return g_pki; }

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
            const uint64_t bytes = options.killDuringCopy ? kKillImageBytes : kImageBytes;
            g_packages = tiro_tools::MakeUsbUpdateStick(g_stickSource, root + "/.sim_work", g_pki.prodSigner, bytes)
                             .packages;
            std::string names;
            for (const auto& p : g_packages)
                names += (names.empty() ? "" : ", ") + p.listPath + Format(" (%s, %llu bytes)", p.type.c_str(),
                                                                          static_cast<unsigned long long>(p.archiveBytes));
            Say("update stick: install.lst with " + names + ", each with a signed Version.der");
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

bool PlayUsbUpdate(Context& ctx, const std::string& mount) {
    ctx.Step("USB update: the download request on InstallThread, the packages copied into the install cache");
    ExpectInstallStatus(ctx);
    if (g_packages.empty()) {
        // A stick of the user's: its packages are not known here, the outcome is what counts.
        const std::string outcome = AwaitOutcome(ctx);
        ctx.SetOutcome(outcome);
        return ctx.Expect(!outcome.empty(), "the USB update ended");
    }
    const unsigned count = static_cast<unsigned>(g_packages.size());
    std::vector<std::string> cached;
    for (const auto& p : g_packages) cached.push_back(kInstallCache + FileName(p.listPath));

    bool killed = false;
    FileMark firstMark;
    for (unsigned k = 1; k <= count; ++k) {
        if (!ExpectAnnouncement(ctx, k, count)) return false;
        if (ctx.options().killDuringCopy && k == 2) {
            firstMark = MarkOf(cached[0]);
            if (!ctx.Expect(KillInTheMiddleOfTheCopy(ctx, cached[1], static_cast<long long>(g_packages[1].archiveBytes)),
                            "the second package's copy was caught under way")) {
                return false;
            }
            killed = true;
            break;
        }
    }
    if (killed) {
        if (!Restart(ctx, mount)) return false;
        ctx.Step("resumed copy: the first package stays, the rest is copied");
        for (unsigned k = 1; k <= count; ++k)
            if (!ExpectAnnouncement(ctx, k, count)) return false;
    }
    const std::string outcome = AwaitOutcome(ctx);
    ctx.SetOutcome(outcome);
    if (!ctx.Expect(outcome == "download success", "the packages were copied (\"Copied packages successfully to cache\")"))
        return false;
    if (killed) {
        const std::string line = "DOZOZO:: Pkg " + FileName(g_packages[0].listPath) + " already copied/downloaded to cache";
        if (ctx.Expect(ctx.DaemonLogContains(line), "\"" + line + "\"")) Say("   the daemon: " + line);
        ctx.Expect(MarkOf(cached[0]) == firstMark, "the first package was not copied again (same inode and time)");
    }
    for (size_t i = 0; i < g_packages.size(); ++i) {
        const std::string digest = TIRO_Calculate_Hash_Value(cached[i].c_str());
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
    if (ctx.WaitForDaemonLog("cannot run: no installation pipeline", ctx.Budget(kAnswerMs)))
        Say("   the installation request is refused: the installation loop is not part of this build yet");
    return true;
}

}  // namespace sim
