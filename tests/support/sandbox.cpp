/*
 * Makes a throwaway folder tree on the host, installs it as the module root and deletes it at the
 * end; beside it, collects log lines in memory through a sink. The file helpers turn a module path
 * into a host path by putting m_host in front, so "/tmp/a" lands inside the sandbox. Both classes
 * change shared settings in the constructor and reset them in the destructor, so nested sandboxes
 * must end in the reverse order of their start.
 */
#include "tests/support/sandbox.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/linux/module_root.h"
#include "platform/nslog.h"

namespace tiro_test {
namespace {

// Works from the top down: "/tmp/a" makes "/tmp", then "/tmp/a". A level that exists already makes
// mkdir fail, which is expected here, so its result is ignored. Empty parts, as from a doubled
// slash, are skipped.
void MakeDirs(const std::string& hostPath) {
    std::string partial;
    std::stringstream in(hostPath);
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part.empty()) continue;
        partial += "/" + part;
        ::mkdir(partial.c_str(), 0755);
    }
}

void ListRec(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((root + rel).c_str()), ::closedir);
    if (!dir) return;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string childRel = rel + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a folder can neither lead the walk
        // out of the tree nor send it round in a loop.
        if (::lstat((root + childRel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            ListRec(root, childRel, out);
        else if (S_ISREG(st.st_mode))
            out.push_back(childRel);
    }
}

}  // namespace

SandboxRoot::SandboxRoot() {
    std::string tmpl = std::string(kSandboxPrefix) + "XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and the final name is in
    // tmpl only after the call.
    if (!::mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    m_host = tmpl;
    // Read before SetModuleRoot replaces it, so that the destructor can put it back.
    m_previousRoot = plat::ModuleRoot();
    for (const char* d : {"/fs/mp/etc/system/config", "/fs/mp/usr/share", "/fs/images",
                          "/fs/rwdata", "/tmp", "/dev", "/var", "/pps"})
        MakeDirs(m_host + d);
    plat::SetModuleRoot(m_host);
}

SandboxRoot::~SandboxRoot() {
    plat::SetModuleRoot(m_previousRoot);
    // The prefix check keeps rm -rf away from a folder not named by the constructor. The quoting
    // is needed because the prefix itself holds a blank and a command substitution.
    if (!m_host.empty() && m_host.rfind(kSandboxPrefix, 0) == 0) Shell("rm -rf " + ShellQuote(m_host));
}

std::string SandboxRoot::Host(const std::string& modulePath) const { return m_host + modulePath; }

void SandboxRoot::MakeDir(const std::string& modulePath) const { MakeDirs(Host(modulePath)); }

void SandboxRoot::WriteFile(const std::string& modulePath, const std::string& content) const {
    const std::string host = Host(modulePath);
    const size_t slash = host.rfind('/');
    if (slash != std::string::npos) MakeDirs(host.substr(0, slash));
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string SandboxRoot::ReadFile(const std::string& modulePath) const {
    std::ifstream in(Host(modulePath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool SandboxRoot::Exists(const std::string& modulePath) const {
    struct stat st;
    return ::lstat(Host(modulePath).c_str(), &st) == 0;
}

std::vector<std::string> SandboxRoot::ListFiles() const {
    std::vector<std::string> out;
    ListRec(m_host, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

LogCapture::LogCapture() {
    NsLogEnableAll(true);
    NsLogSetEcho(false);
    // The sink holds this object's address, so the destructor must detach it before m_lines goes.
    // The lock lets a test read the lines while another thread logs.
    NsLogSetSink([this](unsigned zone, const char* fn, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({zone, fn, text});
    });
}

LogCapture::~LogCapture() {
    NsLogSetSink(nullptr);
    NsLogSetEcho(true);
    NsLogEnableAll(false);
}

bool LogCapture::Contains(const std::string& fragment) const { return Count(fragment) > 0; }

size_t LogCapture::Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& l) {
        return l.text.find(fragment) != std::string::npos;
    }));
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

// Nothing is special to the shell inside single quotes except the closing quote. Each quote in the
// text therefore ends the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

int Shell(const std::string& line) {
    const int st = std::system(line.c_str());
    if (st == -1) return -1;
    // A shell ended by a signal gives 128 plus its number, so signal 9 gives 137, the shells' own
    // convention.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string ShellOutput(const std::string& line) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(line.c_str(), "r"), ::pclose);
    if (!p) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

std::string DaemonPath() { return std::string(TIRO_BINARY_DIR) + "/zuridiz_ora"; }
std::string SimulatorPath() { return std::string(TIRO_BINARY_DIR) + "/tiro_simulator"; }
std::string SourceDir() { return TIRO_SOURCE_DIR; }

}  // namespace tiro_test
