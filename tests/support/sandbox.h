// Test fixtures shared by every test folder: a temporary module root and a log capture.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tiro_test {

// Beginning of every temporary module root's name. It holds a blank, quotes and "$(...)", so
// every test that runs in a sandbox also shows that the module root reaches no shell as
// anything but plain text: a root inserted into a shell line unquoted would split at the blank
// (removing "/tmp/tiro-mod" beside the root) and create the file "PWNED" in the working folder.
constexpr const char kSandboxPrefix[] = "/tmp/tiro-mod $(touch PWNED) 'q'-";

// A temporary module root: a fresh host folder under /tmp with the module's usual tree
// ("/fs/mp", "/fs/images", "/fs/rwdata", "/tmp", "/dev", "/var", "/pps"), installed as the module
// root for the life of the object and removed afterwards. Paths given to the helpers are module
// paths.
class SandboxRoot {
public:
    SandboxRoot();
    ~SandboxRoot();
    SandboxRoot(const SandboxRoot&) = delete;
    SandboxRoot& operator=(const SandboxRoot&) = delete;

    const std::string& host() const { return m_host; }
    std::string Host(const std::string& modulePath) const;

    void MakeDir(const std::string& modulePath) const;  // with parents
    void WriteFile(const std::string& modulePath, const std::string& content) const;
    std::string ReadFile(const std::string& modulePath) const;  // "" when missing
    bool Exists(const std::string& modulePath) const;
    // Every host path under the root that is a regular file, as module paths, sorted.
    std::vector<std::string> ListFiles() const;

private:
    std::string m_host;
    std::string m_previousRoot;
};

// Collects the log lines written while it lives. Enables every zone (and turns the stderr echo
// off) for its life.
class LogCapture {
public:
    struct Line {
        unsigned zone;
        std::string function;
        std::string text;
    };
    LogCapture();
    ~LogCapture();
    bool Contains(const std::string& fragment) const;
    size_t Count(const std::string& fragment) const;
    std::vector<Line> Lines() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// The text in single quotes, as one word for a shell line whatever it holds.
std::string ShellQuote(const std::string& text);

// Runs a shell line on the host (for fixtures: openssl, tar, sha256sum); returns its exit status.
int Shell(const std::string& line);
// Runs a shell line and returns what it printed on standard output.
std::string ShellOutput(const std::string& line);

// Paths of the built programs.
std::string DaemonPath();     // the daemon
std::string SimulatorPath();  // the module simulator
std::string SourceDir();

}  // namespace tiro_test
