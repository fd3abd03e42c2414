// How a child started with fork and exec tells its parent whether exec succeeded: a close-on-exec
// pipe into which the child writes its errno only when a step before exec, or exec itself,
// failed. An empty pipe at end of file means the program is running.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io.h"

namespace plat {

// In the child between fork and exec (async-signal-safe calls only): reports errno and ends.
[[noreturn]] inline void ReportExecFailure(int reportFd) {
    const int err = errno;
    ssize_t ignored = ::write(reportFd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// In the parent, once its copy of the write end is closed: 0 when exec succeeded, else the
// child's errno.
inline int ReadExecReport(int fd) {
    int err = 0;
    const ssize_t got = ReadAll(fd, &err, sizeof err);
    if (got < 0) return errno;
    return got == static_cast<ssize_t>(sizeof err) ? (err != 0 ? err : ENOEXEC) : 0;
}

// waitpid for one child, retried on EINTR.
inline pid_t WaitPid(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace plat
