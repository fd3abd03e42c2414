#include "tools/simulator/standin_calls.h"

#include <cstdlib>

#include "platform/mmcfg.h"
#include "tools/simulator/sim.h"
#include "tools/standins/standins.h"

namespace sim {
namespace {

// The words of a call line (its arguments hold no blanks in the daemon's calls).
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "passive partition B" for the sandbox's partition images, the path itself for anything else.
std::string PartitionName(const std::string& path) {
    const char* side = path == "/dev/hd0t177" ? "A" : path == "/dev/hd0t178" ? "B" : nullptr;
    if (side == nullptr) return path;
    char active[32] = {};
    char passive[32] = {};
    const char* role = "";
    if (mmc_get_active_part(active, passive, sizeof active) == 0) role = path == passive ? "passive " : "active ";
    return std::string(role) + "partition " + side;
}

// The value after the stand-in's name in its result line.
std::string ResultValue(const std::string& result) {
    const size_t blank = result.find(' ');
    return blank == std::string::npos ? std::string() : result.substr(blank + 1);
}

// The name a call line begins with.
std::string NameOf(const std::string& line) { return line.substr(0, line.find(' ')); }

bool LogsResult(const std::string& name) { return name == "update_part" || name == "update_boot"; }

}  // namespace

std::string DescribeStandinCall(const std::string& call, const std::string& result) {
    const std::vector<std::string> w = Words(call);
    if (w.empty() || call[0] == '=') return std::string();
    const std::string value = ResultValue(result);
    if (w[0] == "update_part" && w.size() == 3) {
        const std::string what = "update_part: " + PartitionName(w[1]) + " <- " + BaseName(w[2]);
        return value == "0" ? what : what + " failed, " + value;
    }
    if (w[0] == "update_boot") {
        // The module reads the printed number as the result: text that is no number reads 0.
        const bool written = std::strtol(value.c_str(), nullptr, 10) == 0;
        return std::string("update_boot: ") + (written ? "IFS and MLO written, " : "failed, ") +
               (value.empty() ? "(nothing printed)" : value);
    }
    std::string args;
    for (size_t i = 1; i < w.size(); ++i) args += (i > 1 ? " " : "") + w[i];
    return w[0] + ": " + args;
}

std::vector<std::string> StandinCallsOf(const std::string& program) {
    std::vector<std::string> calls;
    for (const std::string& line : standin::ReadCalls())
        if (line.rfind(program + " ", 0) == 0) calls.push_back(line);
    return calls;
}

size_t StandinCallPrinter::PrintNew() {
    const std::vector<std::string> lines = standin::ReadCalls();
    size_t printed = 0;
    for (; m_read < lines.size(); ++m_read) {
        const std::string& line = lines[m_read];
        if (line.empty()) continue;
        if (line[0] != '=') {
            if (LogsResult(NameOf(line))) {
                m_waiting.push_back(line);
            } else {
                Say(DescribeStandinCall(line, ""));
                ++printed;
            }
            continue;
        }
        // A result belongs to the oldest waiting call of its stand-in.
        const std::string name = NameOf(line.substr(1));
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (NameOf(*it) != name) continue;
            Say(DescribeStandinCall(*it, line));
            ++printed;
            m_waiting.erase(it);
            break;
        }
    }
    return printed;
}

}  // namespace sim
