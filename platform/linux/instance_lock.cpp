// The instance lock on Linux: flock(2) on the lock file. The lock belongs to the open file, which
// is close-on-exec and never closed, so it lasts exactly as long as the process; the kernel drops
// it when the process ends however it ends, and a stale file from a killed daemon locks nothing.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/sandbox.h"

namespace plat {
namespace {

std::mutex g_mutex;
Fd g_held;  // the instance lock, guarded by g_mutex; open until the process ends
std::vector<Fd>& HeldHostLocks() {  // guarded by g_mutex; open until the process ends
    static auto* held = new std::vector<Fd>();
    return *held;
}

pid_t HolderOf(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// Locks the host file without waiting and writes this process's id into it; the locked
// descriptor in *held. Opening does not change an existing file; only the holder writes into it.
int LockFile(const std::string& host, pid_t* holder, Fd* held) {
    Fd fd(::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENXIO;
        return -1;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK && holder != nullptr) *holder = HolderOf(fd.get());
        errno = err;
        return -1;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), text.data(), text.size(), 0) !=
                                              static_cast<ssize_t>(text.size())) {
        return -1;  // the lock goes with the descriptor
    }
    *held = std::move(fd);
    return 0;
}

}  // namespace

int AcquireInstanceLock(const char* modulePath, pid_t* holder) {
    if (holder != nullptr) *holder = 0;
    if (modulePath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_held) return 0;
    const std::string host = HostPath(modulePath);
    const size_t slash = host.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeHostDirs(host.substr(0, slash))) return -1;
    return LockFile(host, holder, &g_held);
}

int LockHostFile(const std::string& hostPath, pid_t* holder) {
    if (holder != nullptr) *holder = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    Fd held;
    if (LockFile(hostPath, holder, &held) != 0) return -1;
    HeldHostLocks().push_back(std::move(held));
    return 0;
}

}  // namespace plat
