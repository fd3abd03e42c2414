// The sandbox module root and the daemon as a child process.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/config.h"
#include "common/prov_flags.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/mmcfg.h"
#include "platform/linux/sandbox.h"
#include "platform/nslog.h"
#include "platform/qnx.h"
#include "tools/simulator/patrol_watch.h"
#include "tools/simulator/sim.h"
#include "tools/simulator/usb_update.h"
#include "tools/standins/standins.h"

extern char** environ;

namespace sim {

const char* const kDaemonLogModulePath = "/tmp/zuridiz_ora.log";
const char* const kDownloadCache = "/fs/images/tiro_cache/";
const char* const kStaleCloudLists[3] = {"CU_BOM.lst", "CU_BOM.lst.trans", "CU_BOM.lst.old"};

namespace {

namespace fs = std::filesystem;

// Marks a folder as the simulator's own: only such a folder (or an empty one) is ever wiped.
const char* const kMarker = ".tiro_simulator_module";
// The run that holds an flock on this file owns the sandbox; it writes its pid into it. The file
// lies in the root itself, beside the module's trees, and the wipe leaves it in place: a run
// that removed it would let the next one lock a new file while the old lock is still held.
const char* const kLockFile = ".tiro_simulator.lock";
// Held for the life of the process (plat::LockHostFile): the kernel releases the lock however the
// run ends. It is close-on-exec, so the daemon does not inherit it and the pid in the file is its
// only holder.
// The raw flash device "/dev/hd0": 8 GiB, so that the write patrol finds a flash size class
// (not the exact size of the 8 GB module variant).
const uint64_t kFlashBytes = 8ull << 30;
const uint64_t kPartitionBytes = 16ull << 20;   // each application partition image

const char* const kFolders[] = {
    "/fs/mp/etc/system/config", "/fs/mp/apps", "/fs/mp/usr/share", "/fs/images", "/fs/rwdata/.Version",
    "/tmp", "/dev", "/var", "/pps",
};

// The eight settings with the values the module ships with.
const char* const kConfig =
    "[CONSUMER_UPDATE]\n"
    "Elapsed_Igniton_Checks = 1\n"
    "Elapsed_Days = 1\n"
    "[DOWNLOAD]\n"
    "Timeout_Secs = 15\n"
    "Low_Speed_Limit_bps = 10\n"
    "Low_Speed_Time_Secs = 2\n"
    "Number_Of_Retry = 2\n"
    "[PROVISIONING]\n"
    "Reboot_Retry_Count = 5\n"
    "[TETHER_PAUSE]\n"
    "Tether_Pause_Timeout = 1\n";

// The version record the application image carries in its own file system: the part number by
// which the diagnostic service's application checksum is cached, and the version the HMI shows.
const char* const kAppVersionRecord = "/fs/mp/Version.inf";
const char* const kAppVersion =
    "Orvo Part Number = SIMU-14C000-AA\n"
    "Version Number = APP_14.0.1\n"
    "Type = Application\n";

// A manifest of an earlier cloud update.
const char* const kStaleManifest =
    "[KORAGen3.0_ALL]\n"
    "Item1 = Map\n"
    "Open1 = https://cloud.invalid/pkg/map1.tar.gz\n";

bool Fail(const std::string& why) {
    Say("!! cannot build the module: " + why);
    return false;
}

// Only a folder the simulator made, or one that holds nothing but a lock file, is the
// simulator's to take: a folder of anything else is refused before a lock file is put in it.
bool MayTake(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return true;
    if (!fs::is_directory(root, ec)) return Fail(root.string() + " is not a folder");
    if (fs::exists(root / kMarker, ec)) return true;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
        if (entry.path().filename() != kLockFile)
            return Fail(root.string() + " is not empty and was not made by the simulator; choose another --root");
    }
    if (ec) return Fail("cannot read " + root.string() + ": " + ec.message());
    return true;
}

// Takes the sandbox's lock without waiting. A run that finds it held changes nothing and says
// which process holds it.
bool LockRoot(const fs::path& root) {
    const std::string path = (root / kLockFile).string();
    pid_t holder = 0;
    if (plat::LockHostFile(path, &holder) == 0) return true;
    if (errno != EWOULDBLOCK) return Fail("cannot lock " + path + ": " + strerror(errno));
    Say("!! the sandbox " + root.string() + " is in use by another simulator run, " +
        (holder == 0 ? std::string("whose pid is not written yet") : "pid " + std::to_string(holder)) +
        " (it holds " + path + "); nothing was changed: wait for that run to end or choose another --root");
    return false;
}

// Empties the root but for its lock file, which the run holds.
bool WipeRoot(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, ec))
        if (entry.path().filename() != kLockFile) entries.push_back(entry.path());
    if (ec) return Fail("cannot read " + root.string() + ": " + ec.message());
    for (const fs::path& entry : entries) {
        fs::remove_all(entry, ec);
        if (ec) return Fail("cannot wipe " + entry.string() + ": " + ec.message());
    }
    return true;
}

// The simulator program's own path ("" when the system does not tell).
std::string SelfPath() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

bool WriteHostFile(const std::string& hostPath, const std::string& content) {
    std::ofstream out(hostPath, std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

}  // namespace

bool BuildModule(const Options& options) {
    std::error_code ec;
    const fs::path root = fs::absolute(options.root, ec);
    if (ec || root == root.root_path()) return Fail("refusing module root " + options.root);
    if (!MayTake(root)) return false;
    fs::create_directories(root, ec);
    if (ec) return Fail("cannot create " + root.string() + ": " + ec.message());
    if (!LockRoot(root) || !WipeRoot(root)) return false;
    if (!WriteHostFile((root / kMarker).string(), "made by tiro_simulator; wiped at its next run\n"))
        return Fail("cannot write into " + root.string());
    plat::SetModuleRoot(root.string());

    for (const char* folder : kFolders) {
        fs::create_directories(root.string() + folder, ec);
        if (ec) return Fail(std::string("cannot create ") + folder + ": " + ec.message());
    }
    if (!WriteHostFile(plat::HostPath(TIRO_CONFIG_FILE), kConfig)) return Fail("cannot write the configuration");
    if (!WriteHostFile(plat::HostPath(kAppVersionRecord), kAppVersion))
        return Fail("cannot write the application's version record");
    // A cloud update left its manifest behind, with the transaction copy and the renamed list: the
    // next download request of another medium family clears them.
    fs::create_directories(plat::HostPath(kDownloadCache), ec);
    if (ec) return Fail(std::string("cannot create ") + kDownloadCache + ": " + ec.message());
    for (const char* list : kStaleCloudLists) {
        if (!WriteHostFile(plat::HostPath(std::string(kDownloadCache) + list), kStaleManifest))
            return Fail(std::string("cannot write ") + kDownloadCache + list);
    }

    // The raw flash device: sparse, so it takes no space. Without a provisioning flag the
    // module is unprovisioned.
    {
        const int fd = ::open(plat::HostPath("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return Fail(std::string("cannot create /dev/hd0: ") + strerror(errno));
        const bool sized = ::ftruncate(fd, static_cast<off_t>(kFlashBytes)) == 0;
        ::close(fd);
        if (!sized) return Fail("cannot size /dev/hd0");
    }
    if (plat::PreparePartitions(kPartitionBytes) != 0) return Fail("cannot prepare the partitions");
    // The module's partition tool is its own file "/sbin/update_part": the stand-in of this build.
    fs::create_directories(plat::HostPath("/sbin"), ec);
    if (!ec) {
        fs::copy_file(standin::FolderBeside(SelfPath()) + "/update_part", plat::HostPath("/sbin/update_part"),
                      fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return Fail("cannot put the stand-in at /sbin/update_part: " + ec.message());
    if (plat::CreateMediaObjects() != 0) return Fail("cannot create the media objects");
    if (options.agedPatrol && !PrepareAgedPatrol()) return Fail("cannot age the write patrol's record");
    // A provisioned module has both its provisioning flag and its provisioning state set: the
    // start-up reads the flag, the provisioning roads (USB and Wi-Fi) read the state.
    if (options.provisioned && (TIRO_Set_ProvFlag(1) != FWK_SUCCESS || TIRO_Set_ProvState(1) != FWK_SUCCESS))
        return Fail("cannot write the provisioning flag and state");

    Say(Format("module root %s: /fs tree, %s, sparse 8 GiB /dev/hd0 (%s), A/B partitions, /sbin/update_part, "
               "media objects",
               root.string().c_str(), TIRO_CONFIG_FILE, options.provisioned ? "provisioned" : "unprovisioned"));
    return PrepareUsbUpdate(options);
}

bool WriteModuleFile(const std::string& modulePath, const std::string& content) {
    return WriteHostFile(plat::HostPath(modulePath), content);
}

std::string ReadModuleFile(const std::string& modulePath) {
    std::ifstream in(plat::HostPath(modulePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long long ModuleFileSize(const std::string& modulePath) {
    struct stat st {};
    return plat::Stat(modulePath, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

namespace {
// Written before any signal can ask for it and read by the interrupt handler.
volatile sig_atomic_t g_lastStarted = -1;
}  // namespace

pid_t LastStartedDaemon() { return static_cast<pid_t>(g_lastStarted); }

pid_t StartDaemon(const Options& options, const std::vector<std::string>& settings) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        if (kv.rfind("TIRO_", 0) != 0) env.push_back(kv);
    }
    env.push_back("TIRO_MODULE_ROOT=" + plat::ModuleRoot());
    env.push_back("TIRO_LOG_ZONES=all");
    env.push_back("TIRO_LOG_FILE=" + plat::HostPath(kDaemonLogModulePath));
    env.push_back("TIRO_LOG_QUIET=1");
    // The stand-ins of this build come first on the daemon's PATH: no program of the host runs
    // in their place.
    standin::PutFirstOnPath(env, standin::FolderBeside(SelfPath()));
    env.insert(env.end(), settings.begin(), settings.end());
    // Tied to this process: a simulator that is killed takes its daemon with it. In a group of
    // its own: a cold reboot ends the daemon and every program it runs at once.
    const pid_t pid = plat::SpawnTied(options.daemon, {options.daemon}, env, "", "", true);
    if (pid < 0) {
        Say("!! cannot start the daemon " + options.daemon + ": " + strerror(errno));
        return -1;
    }
    g_lastStarted = pid;
    Say(Format("daemon %s started, pid %d, log %s", options.daemon.c_str(), static_cast<int>(pid),
               plat::HostPath(kDaemonLogModulePath).c_str()));
    return pid;
}

namespace {
// The daemon's exit status once DaemonRunning has collected it.
pid_t g_reapedPid = -1;
int g_reapedStatus = 0;
}  // namespace

bool DaemonRunning(pid_t pid) {
    if (pid <= 0 || pid == g_reapedPid) return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return true;
    g_reapedPid = pid;
    g_reapedStatus = status;
    return false;
}

int StopDaemon(pid_t pid, int timeoutMs) {
    if (pid <= 0) return -1;
    if (pid == g_reapedPid) return g_reapedStatus;
    ::kill(pid, SIGTERM);
    for (int waited = 0;; waited += 20) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
        if (waited >= timeoutMs) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

}  // namespace sim
