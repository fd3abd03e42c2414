/*
 * Gives the programs that take the place of the module's tools their call log, their test settings
 * from the environment and a file copy confined to the module root. A program logs its call first,
 * then pauses or fails if its settings ask for it, copies with WriteOnto and logs its result last.
 * Each call is a process of its own, so what must outlast it, the log and the count of failed
 * calls, lies in files under the module root.
 */
#include "tools/standins/standins.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/module_root.h"

namespace standin {

const char* const kCallLogModulePath = "/var/standin_calls.log";

// "/b/sim" gives "/b/standins"; a bare "sim" gives "./standins", relative to the current folder.
std::string FolderBeside(const std::string& programPath) {
    const size_t slash = programPath.rfind('/');
    return (slash == std::string::npos ? std::string(".") : programPath.substr(0, slash)) + "/standins";
}

void PutFirstOnPath(std::vector<std::string>& env, const std::string& folder) {
    for (std::string& entry : env) {
        if (entry.rfind("PATH=", 0) != 0) continue;
        const std::string rest = entry.substr(5);
        // An empty rest gets no colon, because an empty PATH element would mean the current
        // folder.
        entry = "PATH=" + folder + (rest.empty() ? "" : ":" + rest);
        return;
    }
    env.push_back("PATH=" + folder);
}

namespace {

// Keeps a record on one line of the log, which ReadCalls splits at line feeds.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// One write of the whole line to a file opened for appending: lines of stand-ins running at the
// same time do not mix.
bool AppendLine(const std::string& line) {
    const plat::Fd fd = plat::Open(kCallLogModulePath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    return fd && plat::WriteAll(fd.get(), line.data(), line.size());
}

// "TIRO_STANDIN_UPDATE_PART_FAIL" for ("update_part", "FAIL").
std::string SettingName(const std::string& name, const char* what) {
    std::string out = "TIRO_STANDIN_";
    for (char c : name) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out + "_" + what;
}

// The setting as a count; 0 when missing or not a number.
unsigned long CountSetting(const std::string& name, const char* what) {
    const char* value = std::getenv(SettingName(name, what).c_str());
    if (value == nullptr) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    // Without a leading number strtoul leaves end at value, and the 0 returned turns the setting
    // off.
    return end != value ? n : 0;
}

}  // namespace

bool LogCall(int argc, char** argv) {
    if (plat::ModuleRoot().empty()) return false;
    std::string line;
    for (int i = 0; i < argc; ++i) {
        // The program's name loses its folder, so "/b/standins/umount" is logged as "umount";
        // arguments become module paths, which keeps the log independent of where the sandbox
        // lies.
        std::string word = i == 0 ? std::string(argv[0]) : plat::ModulePath(argv[i]);
        if (i == 0) {
            const size_t slash = word.rfind('/');
            if (slash != std::string::npos) word = word.substr(slash + 1);
        }
        line += Escaped(word);
        line += i + 1 < argc ? " " : "\n";
    }
    return AppendLine(line);
}

bool LogResult(const std::string& name, const std::string& value) {
    if (plat::ModuleRoot().empty()) return false;
    return AppendLine("=" + name + " " + Escaped(value) + "\n");
}

bool FailThisCall(const std::string& name) {
    const unsigned long wanted = CountSetting(name, "FAIL");
    if (wanted == 0) return false;
    const std::string counter = "/var/standin_" + name + ".failed";
    // Stays 0 when the counter file is missing. With N = 2 the first call reads 0 and writes 1,
    // the second reads 1 and writes 2, and the third finds 2 >= 2 and runs normally.
    unsigned long failed = 0;
    {
        std::ifstream in(plat::HostPath(counter));
        in >> failed;
    }
    if (failed >= wanted) return false;
    // A stand-in runs once at a time per test: a plain rewrite of the count is enough.
    std::ofstream out(plat::HostPath(counter), std::ios::trunc);
    out << failed + 1 << "\n";
    return true;
}

bool InsideModuleRoot(const std::string& path) {
    char buf[PATH_MAX];
    const std::string root = ::realpath(plat::ModuleRoot().c_str(), buf) != nullptr ? std::string(buf) : std::string();
    const std::string target = ::realpath(plat::HostPath(path).c_str(), buf) != nullptr ? std::string(buf) : std::string();
    if (root.empty() || root == "/" || target.empty()) return false;
    // The character after the prefix must be a slash or the end: with the root "/tmp/mod",
    // "/tmp/mod/dev" is inside but "/tmp/mod2/dev" is not.
    return target.compare(0, root.size(), root) == 0 && (target.size() == root.size() || target[root.size()] == '/');
}

bool WriteOnto(const std::string& source, const std::string& target, bool keepSize) {
    // A replaced target may not exist yet: its folder must lie inside the root.
    const std::string host = plat::HostPath(target);
    if (!InsideModuleRoot(keepSize ? host : host.substr(0, host.rfind('/')))) return false;
    const plat::Fd in = plat::Open(source, O_RDONLY);
    struct stat src {};
    if (!in || ::fstat(in.get(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
    // Opened only after the source has passed its checks, since O_TRUNC empties a replaced target
    // at once. With keepSize there is no O_TRUNC, so bytes beyond the source's length stay: 3 MB
    // written onto a 4 MB image leave its last 1 MB as it was.
    const plat::Fd out = plat::Open(target, keepSize ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat dst {};
    if (!out || ::fstat(out.get(), &dst) != 0) return false;
    if (keepSize && (!S_ISREG(dst.st_mode) || src.st_size > dst.st_size)) return false;
    std::vector<char> block(64 * 1024);
    for (;;) {
        const ssize_t n = plat::ReadAll(in.get(), block.data(), block.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (!plat::WriteAll(out.get(), block.data(), static_cast<size_t>(n))) return false;
    }
    return ::fsync(out.get()) == 0;
}

void PauseIfAsked(const std::string& name) {
    const unsigned long ms = CountSetting(name, "PAUSE_MS");
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Leaves *text alone when the setting is missing, so a caller passes its default in and prints
// whatever comes back.
bool PrintSetting(const std::string& name, std::string* text) {
    const char* value = std::getenv(SettingName(name, "PRINT").c_str());
    if (value == nullptr) return false;
    *text = value;
    return true;
}

std::vector<std::string> ReadCalls() {
    std::vector<std::string> lines;
    std::ifstream in(plat::HostPath(kCallLogModulePath));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace standin
