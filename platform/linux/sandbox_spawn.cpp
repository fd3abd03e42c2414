// Programs of a sandbox tied to the thread that starts them (PR_SET_PDEATHSIG), with none of the starter's descriptors.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/holders.h"
#include "platform/linux/exec_report.h"
#include "platform/linux/sandbox.h"

namespace plat {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (std::string& w : words) out.push_back(&w[0]);
    out.push_back(nullptr);
    return out;
}

}  // namespace

pid_t SpawnTied(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                const std::string& outPath, const std::string& workDir, bool ownGroup) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = envp;
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envpp = Pointers(env);
    Pipe report;
    if (!report.Open()) return -1;
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int fd = report.writeEnd.get();
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportExecFailure(fd);
        // The parent may have gone before the signal was armed.
        if (getppid() != parent) _exit(127);
        if (ownGroup && setpgid(0, 0) != 0) ReportExecFailure(fd);
        // Nothing the caller holds open (a test runner's log or pipes) goes along: a program that
        // kept them would hold up whoever waits for their end.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        if (!outPath.empty()) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) ReportExecFailure(fd);
        }
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) ReportExecFailure(fd);
        execve(path.c_str(), argp.data(), envpp.data());
        ReportExecFailure(fd);
    }

    // Set from both sides, so that the group exists once this returns whichever runs first (the
    // parent's call fails harmlessly once the child has run its program).
    if (ownGroup) setpgid(pid, pid);
    report.writeEnd.reset();
    const int err = ReadExecReport(report.readEnd.get());
    if (err != 0) {
        int status = 0;
        WaitPid(pid, &status);
        errno = err;
        return -1;
    }
    return pid;
}

}  // namespace plat
