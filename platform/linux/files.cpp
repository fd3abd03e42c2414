// The file calls on module paths: each maps its path under the module root and makes the POSIX
// call.
#include "platform/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/module_root.h"
#include "platform/qnx.h"

namespace plat {
namespace {

bool IsMediaObject(const char* modulePath) {
    return std::strcmp(modulePath, QNX_PPS_MOUNT_OBJECT) == 0 || std::strcmp(modulePath, QNX_MCD_EJECT_OBJECT) == 0;
}

int NullPath() {
    errno = EINVAL;
    return -1;
}

}  // namespace

// A media object opened for reading is opened read-write underneath: the reader then counts as a
// writer of its own FIFO, so opening does not wait for a writer and a read blocks until the next
// record arrives, as on PPS, instead of returning end of file whenever no writer holds the FIFO
// open (which would make the watcher loops spin).
Fd Open(const char* modulePath, int flags, mode_t mode) {
    if (modulePath == nullptr) return Fd(NullPath());
    const std::string host = HostPath(modulePath);
    if ((flags & O_ACCMODE) == O_RDONLY && IsMediaObject(modulePath)) {
        struct stat st {};
        if (::stat(host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    return Fd(::open(host.c_str(), flags | O_CLOEXEC, mode));
}

FilePtr FOpen(const char* modulePath, const char* mode) {
    if (modulePath == nullptr || mode == nullptr) {
        NullPath();
        return FilePtr();
    }
    // "e": the descriptor underneath is close-on-exec as well.
    const std::string withCloexec = std::string(mode) + "e";
    return FilePtr(std::fopen(HostPath(modulePath).c_str(), withCloexec.c_str()));
}

DirPtr OpenDir(const char* modulePath) {
    if (modulePath == nullptr) {
        NullPath();
        return DirPtr();
    }
    return DirPtr(::opendir(HostPath(modulePath).c_str()));
}

int Stat(const char* p, struct stat* st) { return p ? ::stat(HostPath(p).c_str(), st) : NullPath(); }
int Lstat(const char* p, struct stat* st) { return p ? ::lstat(HostPath(p).c_str(), st) : NullPath(); }
int StatVfs(const char* p, struct statvfs* st) { return p ? ::statvfs(HostPath(p).c_str(), st) : NullPath(); }
int Access(const char* p, int mode) { return p ? ::access(HostPath(p).c_str(), mode) : NullPath(); }
int MkDir(const char* p, mode_t mode) { return p ? ::mkdir(HostPath(p).c_str(), mode) : NullPath(); }
int RmDir(const char* p) { return p ? ::rmdir(HostPath(p).c_str()) : NullPath(); }
int Unlink(const char* p) { return p ? ::unlink(HostPath(p).c_str()) : NullPath(); }
int Remove(const char* p) { return p ? std::remove(HostPath(p).c_str()) : NullPath(); }
int Chmod(const char* p, mode_t mode) { return p ? ::chmod(HostPath(p).c_str(), mode) : NullPath(); }

int Rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return NullPath();
    return std::rename(HostPath(from).c_str(), HostPath(to).c_str());
}

Fd MakeTempFile(std::string& moduleTemplate) {
    std::string host = HostPath(moduleTemplate);
    Fd fd(::mkostemp(&host[0], O_CLOEXEC));
    if (fd) moduleTemplate = ModulePath(host);
    return fd;
}

uint64_t DeviceSize(const char* modulePath) {
    if (modulePath == nullptr) return 0;
    Fd fd(::open(HostPath(modulePath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        uint64_t size = 0;
        return ::ioctl(fd.get(), BLKGETSIZE64, &size) == 0 ? size : 0;
    }
    return 0;
}

}  // namespace plat
