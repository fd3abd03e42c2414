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

#include "platform/io.h"
#include "platform/linux/blocking.h"
#include "platform/linux/media_record.h"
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

// The open(2) flags of an fopen(3) mode ("r", "rb", "w+", "a", "wx", ...). false for a mode
// fopen would refuse.
bool OpenFlagsOf(const char* mode, int* flags) {
    int access = 0;
    switch (mode[0]) {
    case 'r': access = O_RDONLY; *flags = 0; break;
    case 'w': access = O_WRONLY; *flags = O_CREAT | O_TRUNC; break;
    case 'a': access = O_WRONLY; *flags = O_CREAT | O_APPEND; break;
    default: return false;
    }
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') access = O_RDWR;
        if (*c == 'x') *flags |= O_EXCL;
    }
    *flags |= access;
    return true;
}

}  // namespace

// A media object opened for reading is opened read-write underneath: the reader then counts as a
// writer of its own FIFO, so opening does not wait for a writer and a read blocks until the next
// record arrives, as on PPS, instead of returning end of file whenever no writer holds the FIFO
// open (which would make the watcher loops spin).
//
// Every other path is opened without waiting and then checked: the platform makes FIFOs only for
// the media objects, and one found elsewhere would hold the open (for reading, and every read
// after it; for writing, until a reader comes) with no end.
Fd Open(const char* modulePath, int flags, mode_t mode) {
    if (modulePath == nullptr) return Fd(NullPath());
    const std::string host = HostPath(modulePath);
    if (IsMediaObject(modulePath)) {
        if ((flags & O_ACCMODE) == O_RDONLY) {
            struct stat st {};
            if (::stat(host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) flags = (flags & ~O_ACCMODE) | O_RDWR;
        }
        return Fd(::open(host.c_str(), flags | O_CLOEXEC, mode));
    }
    Fd fd(::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Fd();
    if (S_ISFIFO(st.st_mode)) {
        errno = ENXIO;
        return Fd();
    }
    if ((flags & O_NONBLOCK) == 0 && !ClearNonBlocking(fd.get())) return Fd();
    return fd;
}

FilePtr FOpen(const char* modulePath, const char* mode) {
    if (modulePath == nullptr || mode == nullptr) {
        NullPath();
        return FilePtr();
    }
    int flags = 0;
    if (!OpenFlagsOf(mode, &flags)) {
        errno = EINVAL;
        return FilePtr();
    }
    Fd fd = Open(modulePath, flags, 0666);
    if (!fd) return FilePtr();
    FilePtr file(::fdopen(fd.get(), mode));
    if (file) fd.release();
    return file;
}

Fd OpenStored(const char* modulePath) {
    // Open takes a FIFO without waiting and refuses it; what is left to refuse is found by fstat.
    Fd fd = Open(modulePath, O_RDONLY | O_NONBLOCK);
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return Fd();
    }
    if (!ClearNonBlocking(fd.get())) return Fd();
    return fd;
}

bool ReadStoredFile(const char* modulePath, std::string& text, size_t maxBytes) {
    Fd file = OpenStored(modulePath);
    return file && ReadToEnd(file.get(), text, maxBytes);
}

// Only the media objects are FIFOs (Open refuses any other), so a FIFO read is a record read.
ssize_t Read(int fd, void* buf, size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return ReadMediaRecord(fd, buf, size);
    return ::read(fd, buf, size);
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
