// The daemon, run by the module simulator in a sandbox module, changes nothing outside its module
// root: every file it creates, writes, renames, removes or binds lies under the root. The daemon
// runs under strace, which records each file system call with the host path it used.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

// Calls that change the file system, and the argument that holds the path.
bool ChangesFileSystem(const std::string& call, const std::string& args) {
    static const std::vector<std::string> always = {
        "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2",
        "link", "linkat", "symlink", "symlinkat", "chmod", "fchmodat", "truncate", "mknod",
        "mknodat", "bind", "creat"};
    for (const std::string& c : always)
        if (call == c) return true;
    if (call == "open" || call == "openat")
        return args.find("O_WRONLY") != std::string::npos ||
               args.find("O_RDWR") != std::string::npos || args.find("O_CREAT") != std::string::npos;
    return false;
}

// Host paths that a process may write whatever its module root: the terminal and bit buckets.
bool AlwaysAllowed(const std::string& path) {
    return path == "/dev/null" || path == "/dev/tty" || path.rfind("/dev/pts/", 0) == 0 ||
           path.rfind("/proc/self/", 0) == 0 || path.rfind("/proc/thread-self/", 0) == 0;
}

// The texts between double quotes, with strace's backslash escapes kept as they are.
std::vector<std::string> QuotedTexts(const std::string& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != '"') continue;
        std::string text;
        size_t j = i + 1;
        for (; j < args.size() && args[j] != '"'; ++j) {
            if (args[j] == '\\' && j + 1 < args.size()) text += args[j++];
            text += args[j];
        }
        out.push_back(text);
        i = j;
    }
    return out;
}

}  // namespace

TEST(ModuleRootConfinement, TheDaemonWritesNothingOutsideItsModuleRoot) {
    if (tiro_test::Shell("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace missing";
    tiro_test::SandboxRoot sandbox;
    const std::string root = sandbox.host() + "/simulated/module";
    const std::string trace = sandbox.host() + "/daemon.trace";
    const std::string wrapper = sandbox.host() + "/traced-daemon.sh";
    {
        std::ofstream w(wrapper);
        // -f follows threads and the commands the daemon runs; paths are printed as given. A
        // ThreadSanitizer runtime keeps a scratch file in TMPDIR: under the root it is checked
        // like everything else the process writes.
        // The simulator's SIGTERM reaches this script, which hands it on to the daemon (its pid is
        // in the instance lock) and waits until strace has seen the daemon end: strace itself
        // would only detach and leave the daemon running, untraced, after the test. The cold
        // reboot of the update kills the script, strace and the daemon together (they share the
        // daemon's process group) and starts the script again: each start appends to the trace.
        // LeakSanitizer cannot work under ptrace: in a sanitizer build the traced processes (the
        // daemon and the stand-ins it runs) would fail at their exit, so their leak check is off
        // here (the other tests keep it).
        w << "#!/bin/sh\nTMPDIR=" << tiro_test::ShellQuote(root + "/tmp")
          << "\nexport TMPDIR\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\nexport ASAN_OPTIONS\nlock="
          << tiro_test::ShellQuote(root + "/var/run/zuridiz_ora.lock") << "\nstrace -f -qq -s 4096 -A -o "
          << tiro_test::ShellQuote(trace) << " -e trace=%file,bind,creat " << tiro_test::ShellQuote(tiro_test::DaemonPath())
          << " \"$@\" &\ntraced=$!\n"
          << "trap 'kill -TERM \"$(cat \"$lock\")\"; wait $traced; exit $?' TERM\nwait $traced\n";
    }
    ::chmod(wrapper.c_str(), 0755);

    // The default scenario's USB update runs to its next start: the installation's stand-ins
    // ("/sbin/update_part", "update_boot") and the utility's script run under the trace too.
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", root, "--daemon", wrapper, "--seconds", "90"}, 150000);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << run.printed;
    EXPECT_NE(run.printed.find("update outcome: installed and activated"), std::string::npos) << run.printed;

    std::ifstream in(trace);
    ASSERT_TRUE(in.good()) << "no trace was written\n" << run.printed;
    // A traced line: "<pid> <call>(<args>) = <result>"; every quoted text in the arguments is a
    // path (for the *at calls the path after the directory descriptor, which is AT_FDCWD or a
    // folder already under the root).
    std::string text;
    size_t changes = 0;
    std::vector<std::string> outside;
    std::vector<std::string> programs;  // the programs the daemon started, as execve names them
    while (std::getline(in, text)) {
        if (text.find(" execve(\"") != std::string::npos && text.find(") = 0") != std::string::npos) {
            const std::vector<std::string> named = QuotedTexts(text.substr(text.find(" execve(")));
            if (!named.empty()) programs.push_back(named[0]);
        }
        // strace pads short process ids with blanks ("2810  openat(..."): the call starts at the
        // first non-blank after the id.
        const size_t callStart = text.find_first_not_of(' ', text.find(' '));
        const size_t open = text.find('(');
        const size_t result = text.rfind(") = ");
        if (callStart == std::string::npos || open == std::string::npos || result == std::string::npos ||
            open < callStart || result < open)
            continue;
        const std::string call = text.substr(callStart, open - callStart);
        const std::string args = text.substr(open + 1, result - open - 1);
        if (!ChangesFileSystem(call, args)) continue;
        if (text.compare(result + 4, 2, "-1") == 0) continue;  // refused: nothing changed
        for (const std::string& path : QuotedTexts(args)) {
            if (path.empty()) continue;
            ++changes;
            if (path[0] != '/') continue;  // relative to a folder already checked
            if (path.rfind(root + "/", 0) == 0 || path == root) continue;
            if (AlwaysAllowed(path)) continue;
            outside.push_back(text);
        }
    }
    EXPECT_GT(changes, 10u) << "the trace shows no file changes at all: the check proves nothing";
    for (const std::string& program : {root + "/sbin/update_part", std::string("/update_boot")}) {
        bool ran = false;
        for (const std::string& p : programs) ran = ran || p.find(program) != std::string::npos;
        EXPECT_TRUE(ran) << program << " did not run under the trace";
    }
    std::ostringstream shown;
    for (size_t i = 0; i < outside.size() && i < 20; ++i) shown << outside[i] << "\n";
    EXPECT_TRUE(outside.empty()) << outside.size() << " changes outside " << root << ":\n" << shown.str();
}
