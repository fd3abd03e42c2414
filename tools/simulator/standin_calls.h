// The stand-ins' call log as the simulator shows it: each call of "update_part", "update_boot" and
// "umount" printed by name once it has finished ("update_part: passive partition B <- apps.tar.gz",
// "update_boot: IFS and MLO written, 0"). A scenario that lets the daemon install keeps one
// printer and calls it while it waits.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// The text for a person of one stand-in call: its call line and, for a stand-in that logs one,
// its result line ("=update_boot 0"); "" for a line that is no call.
std::string DescribeStandinCall(const std::string& call, const std::string& result);

// The stand-ins' call lines whose program is `program` ("update_part"), oldest first.
std::vector<std::string> StandinCallsOf(const std::string& program);

class StandinCallPrinter {
public:
    // Prints (sim::Say) every call that finished since the last time; a call whose result line
    // is not written yet waits for the next time. The number of calls printed.
    size_t PrintNew();

private:
    size_t m_read = 0;                  // lines of the log taken so far
    std::vector<std::string> m_waiting;  // call lines whose result has not come yet
};

}  // namespace sim
