// Block file copier of the framework.
//
// The copy runs in 1 MiB blocks with 64-bit offsets. When both ends are regular files the holes
// of a sparse source are skipped (SEEK_DATA / SEEK_HOLE) and the destination gets the source's
// size at the end, so a sparse partition image stays sparse and copies quickly; for any other
// kind of file every byte is copied. Every descriptor is closed before copy() returns, so
// cleanup() has only the stop request to clear.
#include "platform/ns_file_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/module_root.h"
#include "platform/nslog.h"

namespace {

constexpr size_t kBlockBytes = 1024 * 1024;

using plat::Fd;
using plat::WriteAll;

void LogFailure(const char* what, const char* path) {
    const int err = errno;
    TIRO_LOG(55, "NSFileCopier: %s %s failed - %s", what, path, std::strerror(err));
}

}  // namespace

bool NSFileCopier::copy(const char* source, const char* destination, int /*flags*/) {
    if (source == nullptr || destination == nullptr) return false;
    if (m_stop.load()) return false;

    Fd in(::open(plat::HostPath(source).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        LogFailure("open", source);
        return false;
    }
    struct stat srcStat {};
    if (::fstat(in.get(), &srcStat) != 0 || S_ISDIR(srcStat.st_mode)) {
        errno = EISDIR;
        LogFailure("stat", source);
        return false;
    }

    // Opened without O_TRUNC: a destination that is the source itself must not be emptied.
    const mode_t mode = S_ISREG(srcStat.st_mode) ? (srcStat.st_mode & 0777) : 0644;
    Fd out(::open(plat::HostPath(destination).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (out.get() < 0) {
        LogFailure("open", destination);
        return false;
    }
    struct stat dstStat {};
    if (::fstat(out.get(), &dstStat) != 0) {
        LogFailure("stat", destination);
        return false;
    }
    if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
        TIRO_LOG(55, "NSFileCopier: %s and %s are the same file", source, destination);
        return false;
    }
    const bool regularPair = S_ISREG(srcStat.st_mode) && S_ISREG(dstStat.st_mode);
    if (S_ISREG(dstStat.st_mode) && ::ftruncate(out.get(), 0) != 0) {
        LogFailure("truncate", destination);
        return false;
    }

    std::vector<char> buffer(kBlockBytes);
    off_t pos = 0;
    const off_t end = regularPair ? srcStat.st_size : -1;
    bool skipHoles = regularPair;
    for (;;) {
        if (m_stop.load()) {
            TIRO_LOG(55, "NSFileCopier: copy of %s stopped on request", source);
            return false;
        }
        if (skipHoles && pos < end) {
            const off_t data = ::lseek(in.get(), pos, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) {
                    pos = end;  // only a hole up to the end
                } else {
                    skipHoles = false;  // the file system cannot tell: copy every byte
                    if (::lseek(in.get(), pos, SEEK_SET) < 0) {
                        LogFailure("seek", source);
                        return false;
                    }
                }
            } else if (data != pos) {
                pos = data;
            }
            if (skipHoles) {
                if (pos >= end) break;
                if (::lseek(out.get(), pos, SEEK_SET) < 0) {
                    LogFailure("seek", destination);
                    return false;
                }
            }
        }
        if (skipHoles) {
            const off_t hole = ::lseek(in.get(), pos, SEEK_HOLE);
            size_t want = kBlockBytes;
            if (hole > pos && static_cast<uint64_t>(hole - pos) < want) {
                want = static_cast<size_t>(hole - pos);
            }
            if (::lseek(in.get(), pos, SEEK_SET) < 0) {
                LogFailure("seek", source);
                return false;
            }
            const ssize_t n = ::read(in.get(), buffer.data(), want);
            if (n < 0) {
                if (errno == EINTR) continue;
                LogFailure("read", source);
                return false;
            }
            if (n == 0) break;  // the source shrank under us: copy what there was
            if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(n))) {
                LogFailure("write", destination);
                return false;
            }
            pos += n;
            continue;
        }
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            LogFailure("read", source);
            return false;
        }
        if (n == 0) break;
        if (!WriteAll(out.get(), buffer.data(), static_cast<size_t>(n))) {
            LogFailure("write", destination);
            return false;
        }
        pos += n;
    }

    if (regularPair) {
        // A trailing hole: give the destination the source's full size.
        if (pos < end) pos = end;
        if (::ftruncate(out.get(), pos) != 0) {
            LogFailure("truncate", destination);
            return false;
        }
    }
    if (S_ISREG(dstStat.st_mode) && ::fsync(out.get()) != 0) {
        LogFailure("fsync", destination);
        return false;
    }
    return true;
}

void NSFileCopier::cleanup() {
    m_stop.store(false);
}
