#include "tools/standins/standins.h"

#include <fcntl.h>

#include <fstream>

#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/module_root.h"

namespace standin {

const char* const kCallLogModulePath = "/var/standin_calls.log";

std::string FolderBeside(const std::string& programPath) {
    const size_t slash = programPath.rfind('/');
    return (slash == std::string::npos ? std::string(".") : programPath.substr(0, slash)) + "/standins";
}

void PutFirstOnPath(std::vector<std::string>& env, const std::string& folder) {
    for (std::string& entry : env) {
        if (entry.rfind("PATH=", 0) != 0) continue;
        const std::string rest = entry.substr(5);
        entry = "PATH=" + folder + (rest.empty() ? "" : ":" + rest);
        return;
    }
    env.push_back("PATH=" + folder);
}

bool LogCall(int argc, char** argv) {
    if (plat::ModuleRoot().empty()) return false;
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string word = i == 0 ? std::string(argv[0]) : plat::ModulePath(argv[i]);
        if (i == 0) {
            const size_t slash = word.rfind('/');
            if (slash != std::string::npos) word = word.substr(slash + 1);
        }
        for (char c : word) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        line += i + 1 < argc ? " " : "\n";
    }
    // One write of the whole line to a file opened for appending: lines of stand-ins running at
    // the same time do not mix.
    const plat::Fd fd = plat::Open(kCallLogModulePath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    return fd && plat::WriteAll(fd.get(), line.data(), line.size());
}

std::vector<std::string> ReadCalls() {
    std::vector<std::string> lines;
    std::ifstream in(plat::HostPath(kCallLogModulePath));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace standin
