// The cold reboot, the next start and the end state of an update.
#include "tools/simulator/next_start.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/security.h"
#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "platform/crc32.h"
#include "platform/linux/sandbox.h"
#include "platform/mmcfg.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/usb_stick.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// Plays a power loss as a hard kill of the daemon's process group, and the start after it as the
// platform's boot step followed by a new daemon process, then reads back what is left on the
// module. PlayColdRebootAndNextStart fixes the order: kill, boot step, restart, wait for the HMI's
// message, read the end state. The process id held by the Context links the steps: KillDaemon uses
// it as the group to signal, and RestartDaemon replaces it. Checks go through Context::Expect,
// which counts failures, so a false return means only that the sequence could not go on.
const int kStartMs = 15000;
const int kAnswerMs = 5000;
const int kEndMs = 5000;
const char* const kVersionDir = "/fs/rwdata/.Version/";

// Every process of the group `group` that is a child of this one, reaped; false when some are
// still there after timeoutMs.
bool ReapGroup(pid_t group, int timeoutMs) {
    const long long until = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        // A negative pid matches any child in that group. Each pass collects at most one ended
        // process and tries again at once; the 5 ms sleep and the deadline matter only while
        // children are still running.
        const pid_t r = ::waitpid(-group, &status, WNOHANG);
        if (r < 0 && errno == ECHILD) return true;
        if (r > 0) continue;
        if (r < 0 && errno != EINTR) return false;
        if (NowMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Pads to eight digits: 26 prints as 0x0000001a.
std::string Hex32(uint32_t value) { return Format("0x%08x", static_cast<unsigned>(value)); }

}  // namespace

bool KillDaemon(Context& ctx, const std::string& when) {
    const pid_t group = ctx.daemon();
    // The programs the daemon started outlive it unless someone takes them: as this process's
    // orphans they are reaped here, so no stand-in goes on writing after the "power loss".
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The negative pid signals the whole group. ESRCH means that no such group exists any more, so
    // the code goes on to the reaping instead of failing.
    if (::kill(-group, SIGKILL) != 0 && errno != ESRCH) {
        Say(Format("!! cannot kill the daemon's process group %d: %s", static_cast<int>(group), strerror(errno)));
        return false;
    }
    const bool gone = ReapGroup(group, kEndMs);
    // The framework's registry lives in memory on the module: the power loss takes the dead
    // process's subscriptions with it.
    if (gone) plat::ForgetSubscriptions(TIRO_APP_NAME);
    Say(Format("   SIGKILL to the daemon's process group %d %s", static_cast<int>(group), when.c_str()));
    return ctx.Expect(gone, "every process of the daemon's group ended");
}

bool RestartDaemon(Context& ctx, const std::string& mount) {
    ctx.Step(mount.empty() ? "restart: the daemon starts again and is woken"
                           : "restart: the daemon starts again, is woken, and the stick is announced again");
    // Counted before the start, because lines of the earlier run may still be in the log: with one
    // there, the wait below asks for a second.
    const size_t started = ctx.DaemonLogCount("State Machine started");
    const pid_t pid = StartDaemon(ctx.options());
    if (!ctx.Expect(pid > 0, "the daemon started again")) return false;
    // From here on KillDaemon aims at the new process's group.
    ctx.SetDaemon(pid);
    if (!ctx.Expect(AwaitCurrentStateRequest(ctx, kStartMs), "CID_PM_GET_CURRENT_STATE_REQ after the restart")) {
        return false;
    }
    AnswerCurrentState(ctx, TIRO_PM_STATUS_WAKEUP, 0);
    if (!ctx.Expect(ctx.WaitForDaemonLog("State Machine started", ctx.Budget(kStartMs), started + 1),
                    "the update manager runs again")) {
        return false;
    }
    // This return also keeps path.back() below from being called on an empty string, which is
    // undefined.
    if (mount.empty()) return true;
    std::string path = mount;
    if (path.back() == '/') path.pop_back();
    return ctx.Expect(InsertUsbStick(ctx, path, kAnswerMs), "the mount record was written again");
}

std::vector<std::string> EndState::Lines() const {
    std::vector<std::string> lines;
    for (const Record& r : records) lines.push_back(std::string("installed record ") + kVersionDir + r.name +
                                                    " SHA-256 " + r.sha256);
    // No records still gives a line, so that an empty directory shows up when two states are
    // compared.
    if (records.empty()) lines.push_back(std::string("installed records: none in ") + kVersionDir);
    lines.push_back("active partition " + active + " SHA-256 " + activeSha256);
    lines.push_back(Format("image-update flag %d", imageUpdate));
    lines.push_back("boot-image checksums MLO " + Hex32(mloChecksum) + ", IFS " + Hex32(ifsChecksum));
    return lines;
}

EndState ReadEndState() {
    EndState state;
    std::error_code ec;
    // With the error_code overload a directory that cannot be opened gives an empty range instead
    // of an exception, and records stays empty.
    for (const fs::directory_entry& e : fs::directory_iterator(plat::HostPath(kVersionDir), ec)) {
        const std::string name = e.path().filename().string();
        // The listing walks the host path, but the hash is asked for by module path, so the name
        // is joined to kVersionDir again.
        state.records.push_back({name, TIRO_Calculate_Hash_Value((std::string(kVersionDir) + name).c_str())});
    }
    // Directory iteration has no defined order; without the sort, equal states could give
    // different lines.
    std::sort(state.records.begin(), state.records.end(),
              [](const EndState::Record& a, const EndState::Record& b) { return a.name < b.name; });
    char active[128] = {};
    char passive[128] = {};
    // One size is passed for both buffers, so they must be equally long. When the call fails,
    // active and activeSha256 stay empty.
    if (mmc_get_active_part(active, passive, sizeof active) == 0) {
        state.active = active;
        state.activeSha256 = TIRO_Calculate_Hash_Value(active);
    }
    state.imageUpdate = mmc_get_image_update();
    state.mloChecksum = mmc_get_mlo_checksum();
    state.ifsChecksum = mmc_get_ifs_checksum();
    return state;
}

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file.
const char* const kToggleState = "/var/mmcfg/toggle";

bool TogglePending() {
    std::ifstream in(plat::HostPath(kToggleState));
    // A missing or empty file gives end-of-file here, which is not '1' and so reads as no switch
    // pending.
    return in.get() == '1';
}

bool SamePrefix(const std::string& modulePath, const std::string& hostPath, uint64_t bytes) {
    std::ifstream a(plat::HostPath(modulePath), std::ios::binary);
    std::ifstream b(hostPath, std::ios::binary);
    std::vector<char> x(64 * 1024), y(64 * 1024);
    for (uint64_t left = bytes; left > 0;) {
        const std::streamsize n = static_cast<std::streamsize>(std::min<uint64_t>(left, x.size()));
        // A read of fewer than n bytes fails, so a file shorter than the prefix counts as
        // different. With bytes 0 the loop never runs and the result is true.
        if (!a.read(x.data(), n) || !b.read(y.data(), n)) return false;
        if (!std::equal(x.begin(), x.begin() + n, y.begin())) return false;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

uint32_t FileCrc32(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return 0;
    std::vector<char> block(64 * 1024);
    uint32_t crc = 0xFFFFFFFFu;
    // The last short block sets the fail state but still reports its length through gcount: 70000
    // bytes are taken as 65536 and 4464, and the next read yields 0 and ends the loop. An empty
    // file returns the initial value.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        crc = plat::Crc32Update(crc, block.data(), static_cast<size_t>(in.gcount()));
    return crc;
}

bool PlayColdRebootAndNextStart(Context& ctx, EndState* state) {
    ctx.Step("cold reboot: the module's power goes, the boot loader's step runs at the next start");
    if (!KillDaemon(ctx, "as the cold reboot ends it")) return false;
    char active[128] = {};
    char passive[128] = {};
    // Both names are needed from before the step: the old passive name is what the new active one
    // is compared with.
    const bool before = mmc_get_active_part(active, passive, sizeof active) == 0;
    const int flagBefore = mmc_get_image_update();
    if (!ctx.Expect(before && plat::SimulateNextStart() == 0, "the boot loader's step ran")) return false;
    char nowActive[128] = {};
    char nowPassive[128] = {};
    mmc_get_active_part(nowActive, nowPassive, sizeof nowActive);
    const int flag = mmc_get_image_update();
    Say(Format("   next start: active partition %s (was %s), image-update flag %d (was %d)", nowActive, active, flag,
               flagBefore));
    ctx.Expect(std::string(nowActive) == passive, "the passive partition became the active one");
    ctx.Expect(flag == 2, "image-update flag 2 at the first start after the switch");

    if (!RestartDaemon(ctx, "")) return false;
    ctx.Step("activation: the start-up files the pending records and tells the HMI");
    Received msg;
    // The peer's inbox keeps messages, so one that arrived while RestartDaemon was still waiting
    // is found here too.
    const bool shown = ctx.peer("HMI_MID").WaitFor(TIRO_HMI_SYSTEM_ACTIVATED, ctx.Budget(kAnswerMs), &msg);
    if (!shown) ctx.RequireTime("TIRO_HMI_SYSTEM_ACTIVATED");
    ctx.Expect(shown, "HMI <- TIRO_HMI_SYSTEM_ACTIVATED (0xD0)");
    *state = ReadEndState();
    ctx.Expect(state->imageUpdate == 3, "image-update flag 3 after the activation's start");
    ctx.Expect(!state->records.empty(), std::string("installed records in ") + kVersionDir);
    ctx.Step("end state");
    for (const std::string& line : state->Lines()) Say("   end state: " + line);
    // True says that the sequence was played to its end; expectations that failed after the
    // restart are only counted in the Context.
    return true;
}

}  // namespace sim
