// The process runner. The program runs in a child made with fork and exec. A close-on-exec pipe
// tells the parent whether exec succeeded: the child writes its errno into it only when exec
// failed, so an empty pipe at end of file means the program is running. A program started
// without waiting is started from an intermediate child that exits at once, so no zombie is
// left behind. A command line goes to "/bin/sh -c" as one argument.
#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>

#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/exec_report.h"
#include "platform/linux/fwk_internal.h"
#include "platform/linux/module_root.h"

namespace plat {
namespace {

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(int reportFd, int outFd, const char* program, char* const argv[], bool searchPath) {
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (outFd >= 0 && dup2(outFd, STDOUT_FILENO) < 0) ReportExecFailure(reportFd);
    if (searchPath) {
        execvp(program, argv);
    } else {
        execv(program, argv);
    }
    ReportExecFailure(reportFd);
}

// Starts `args` (already in host form) and, when asked, waits and collects the output.
ProcessResult Run(std::vector<std::string> args, const ProcessOptions& options) {
    ProcessResult result;
    // A program named by its module path ("/sbin/update_part", a script in "/tmp/") is the
    // module's file, never a host program of the same name.
    const std::string program = HostPath(options.program.empty() ? args[0] : options.program);
    // Everything the child needs is prepared before fork.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    Pipe report;
    Pipe out;
    const bool capture = options.output != nullptr && options.wait;
    if (!report.Open() || (capture && !out.Open())) {
        result.startError = errno;
        return result;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        result.startError = errno;
        return result;
    }
    if (pid == 0) {
        if (!options.wait) {
            // Detach: the grandchild runs the program and is reaped by init.
            const pid_t grandchild = fork();
            if (grandchild < 0) ReportExecFailure(report.writeEnd.get());
            if (grandchild > 0) _exit(0);
        }
        ExecChild(report.writeEnd.get(), capture ? out.writeEnd.get() : -1, program.c_str(), argv.data(),
                  options.searchPath);
    }

    report.writeEnd.reset();
    out.writeEnd.reset();
    if (capture) {
        // Read before waiting: a program that writes more than the pipe holds would never end.
        std::vector<char> chunk(options.outputChunk > 0 ? options.outputChunk : 128);
        const size_t start = options.output->size();
        for (;;) {
            const ssize_t n = ::read(out.readEnd.get(), chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            size_t keep = static_cast<size_t>(n);
            if (options.outputLimit > 0) {
                const size_t held = options.output->size() - start;
                keep = held >= options.outputLimit ? 0 : std::min(keep, options.outputLimit - held);
            }
            options.output->append(chunk.data(), keep);
        }
    }
    result.startError = ReadExecReport(report.readEnd.get());

    int status = 0;
    if (WaitPid(pid, &status) < 0) {
        if (result.startError == 0) result.startError = errno;
        return result;
    }
    if (!options.wait || result.startError != 0) {
        // Without waiting the program counts as done once it runs.
        result.exited = result.startError == 0;
        result.exitCode = result.startError == 0 ? 0 : -1;
        return result;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

bool BlankOnly(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        ProcessResult result;
        result.startError = EINVAL;
        return result;
    }
    std::vector<std::string> args;
    args.reserve(argv.size());
    args.push_back(argv[0]);
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(HostPath(argv[i]));
    return Run(std::move(args), options);
}

ProcessResult RunShellLine(const std::string& line, std::string* output) {
    if (BlankOnly(line)) {
        ProcessResult result;
        result.startError = EINVAL;
        return result;
    }
    ProcessOptions options;
    options.program = "/bin/sh";
    options.searchPath = false;
    options.output = output;
    return Run({"sh", "-c", HostCommandLine(line)}, options);
}

void EndProcess(int status) {
    fwk_internal::RunQueueExitCleanUp();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();  // the check that exit() would have made
#endif
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace plat
