// The module's power going and coming back as the simulator plays it: the daemon ended as a
// cold reboot (or a crash) ends it, the boot loader's step at the next start, the daemon started
// and woken again; and the end state an update leaves on the module, read back for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulator/sim.h"

namespace sim {

// SIGKILL to every process of the daemon's process group (the daemon, a wrapper it runs under,
// the programs it started), as a power loss ends them all, and waits until each has ended. `when`
// says where it was cut (printed). False when they did not all end.
bool KillDaemon(Context& ctx, const std::string& when);

// Starts the daemon again, answers its current-state request with a normal wake-up, waits until
// its update manager runs and, when `mount` is not empty (a module path ending in "/" or not),
// announces the stick that stayed mounted again, as the mount object does for a new reader.
bool RestartDaemon(Context& ctx, const std::string& mount);

// What an installed update leaves on the module: the installed version records, which
// application partition is active and what it holds, the image-update flag and the boot images.
struct EndState {
    struct Record {
        std::string name;    // file name in "/fs/rwdata/.Version/"
        std::string sha256;  // of its content
    };
    std::vector<Record> records;  // by name
    std::string active;           // module path of the active application partition
    std::string activeSha256;     // of the whole partition image
    int imageUpdate = -1;         // the partition library's image-update flag
    uint32_t mloChecksum = 0;     // the partition library's boot-image checksums
    uint32_t ifsChecksum = 0;

    // One line per fact, in a fixed order: two runs left the same state when their lines are equal.
    std::vector<std::string> Lines() const;
};
EndState ReadEndState();

// Module path of the partition library's pending switch ("1" first while one is pending).
extern const char* const kToggleState;
// True while the partitions are toggled for the next start.
bool TogglePending();

// The first `bytes` bytes of a module file and a host file are equal.
bool SamePrefix(const std::string& modulePath, const std::string& hostPath, uint64_t bytes);
// The module's CRC-32 (initial value 0xFFFFFFFF, no final XOR) of a host file; 0 when unreadable.
uint32_t FileCrc32(const std::string& hostPath);

// The cold reboot the daemon asked for and the start after it: the daemon is killed, the boot
// loader's step runs (a pending toggle makes the other partition active, the image-update flag
// 1 becomes 2), the daemon starts again and is woken, and the start-up's activation is shown:
// TIRO_HMI_SYSTEM_ACTIVATED at the HMI and the flag 3. The end state is then read into *state.
bool PlayColdRebootAndNextStart(Context& ctx, EndState* state);

}  // namespace sim
