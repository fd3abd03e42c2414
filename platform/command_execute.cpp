// Framework command runner and directory utility.
//
// The program runs in a child made with fork and exec, never through a shell. A close-on-exec
// pipe tells the parent whether exec succeeded: the child writes its errno into it only when
// exec failed, so an empty pipe at end of file means the program is running. A program started
// without waiting is started from an intermediate child that exits at once, so no zombie is
// left behind.
#include "platform/command_execute.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/module_root.h"
#include "platform/nslog.h"
#include "platform/posix_util.h"

namespace {

using plat::Fd;

bool IsModulePathArgument(const char* arg) {
    static const char* const kPrefixes[] = {"/fs/", "/tmp/", "/dev/", "/pps/", "/var/"};
    for (const char* prefix : kPrefixes) {
        if (std::strncmp(arg, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(int reportFd, const char* name, char* const argv[], bool searchPath) {
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (searchPath) {
        execvp(name, argv);
    } else {
        execv(name, argv);
    }
    const int err = errno;
    ssize_t ignored = write(reportFd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

pid_t WaitPid(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reads the child's exec report: 0 when exec succeeded, else the child's errno.
int ReadExecReport(int fd) {
    int err = 0;
    size_t got = 0;
    char* p = reinterpret_cast<char*>(&err);
    while (got < sizeof err) {
        const ssize_t n = ::read(fd, p + got, sizeof err - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof err ? (err != 0 ? err : ENOEXEC) : 0;
}

// Empties the open directory `dirFd` (taken over and closed). Entries are never followed
// through symbolic links: a link is removed, not what it points at.
bool EmptyDirectory(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    while (true) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) ok = false;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !EmptyDirectory(sub)) {
                ok = false;
                continue;
            }
            if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
        } else if (::unlinkat(::dirfd(dir), name, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

bool Command_Execute(const char* name, char* const argv[], int /*flags*/, int wait, bool searchPath) {
    if (name == nullptr || *name == '\0' || argv == nullptr || argv[0] == nullptr) {
        throw std::runtime_error("Command_Execute: no program given");
    }

    // Everything the child needs is prepared before fork.
    std::vector<std::string> args;
    for (size_t i = 0; argv[i] != nullptr; ++i) {
        args.emplace_back(i > 0 && IsModulePathArgument(argv[i]) ? plat::HostPath(argv[i]) : argv[i]);
    }
    std::vector<char*> childArgv;
    childArgv.reserve(args.size() + 1);
    for (std::string& arg : args) childArgv.push_back(&arg[0]);
    childArgv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("Command_Execute: pipe failed: ") + std::strerror(errno));
    }
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("Command_Execute: fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        if (wait == 0) {
            // Detach: the grandchild runs the program and is reaped by init.
            const pid_t grandchild = fork();
            if (grandchild < 0) {
                const int err = errno;
                ssize_t ignored = write(fds[1], &err, sizeof err);
                (void)ignored;
                _exit(127);
            }
            if (grandchild > 0) _exit(0);
        }
        ExecChild(fds[1], name, childArgv.data(), searchPath);
    }

    writeEnd.reset();
    const int execError = ReadExecReport(readEnd.get());

    if (wait == 0) {
        int status = 0;
        WaitPid(pid, &status);
        if (execError != 0) {
            throw std::runtime_error(std::string("Command_Execute: cannot start ") + name + ": " +
                                     std::strerror(execError));
        }
        return true;
    }

    int status = 0;
    if (WaitPid(pid, &status) < 0) {
        TIRO_LOG(55, "Command_Execute: waitpid for %s failed - %s", name, std::strerror(errno));
        return false;
    }
    if (execError != 0) {
        throw std::runtime_error(std::string("Command_Execute: cannot start ") + name + ": " +
                                 std::strerror(execError));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0;
    if (WIFSIGNALED(status)) {
        TIRO_LOG(55, "Command_Execute: %s ended by signal %d", name, WTERMSIG(status));
    }
    return false;
}

int UtilityDeleteFiles(const char* modulePath) {
    if (modulePath == nullptr || *modulePath == '\0') return -1;
    const int fd = ::open(plat::HostPath(modulePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        TIRO_LOG(55, "UtilityDeleteFiles: cannot open %s - %s", modulePath, std::strerror(errno));
        return -1;
    }
    return EmptyDirectory(fd) ? 0 : -1;
}
