// The QNX services the system calls, on Linux.
#include "platform/qnx.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/linux/media_record.h"
#include "platform/linux/module_root.h"
#include "platform/linux/settings.h"
#include "platform/nslog.h"

const char* const QNX_PPS_MOUNT_OBJECT = "/pps/qnx/mount/.all?delta,wait";
const char* const QNX_MCD_EJECT_OBJECT = "/dev/mcd/EJECTED";

namespace {

const unsigned kZonePlatform = 55;

// Size in bytes behind an open descriptor: st_size for a regular file, BLKGETSIZE64 for a block
// device. false (errno set) for anything else.
bool DescriptorSize(int fd, uint64_t* bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        *bytes = static_cast<uint64_t>(st.st_size);
        return true;
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return false;
        *bytes = size;
        return true;
    }
    errno = ENOTTY;
    return false;
}

// Checks the block arguments and gives the byte count and offset of the transfer.
bool BlockRange(int fd, size_t blockSize, unsigned block, int count, const void* buf, size_t* bytes,
                off_t* offset) {
    if (fd < 0 || blockSize == 0 || count < 0 || buf == nullptr) {
        errno = EINVAL;
        return false;
    }
    const uint64_t total = static_cast<uint64_t>(blockSize) * static_cast<uint64_t>(count);
    const uint64_t start = static_cast<uint64_t>(blockSize) * block;
    if (total / blockSize != static_cast<uint64_t>(count) || start / blockSize != block ||
        total > static_cast<uint64_t>(std::numeric_limits<ssize_t>::max()) ||
        start > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - total) {
        errno = EOVERFLOW;
        return false;
    }
    *bytes = static_cast<size_t>(total);
    *offset = static_cast<off_t>(start);
    return true;
}

}  // namespace

int waitfor(const char* path, int maxMs, int pollMs) {
    if (path == nullptr) return -1;
    const std::string host = plat::HostPath(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs > 0 ? maxMs : 0);
    const auto poll = std::chrono::milliseconds(pollMs > 0 ? pollMs : 1);
    for (;;) {
        if (::access(host.c_str(), F_OK) == 0) return 0;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return -1;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    }
}

unsigned int delay(unsigned int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

int getprio(int tid) {
    if (tid < 0) {
        errno = ESRCH;
        return -1;
    }
    return 10;
}

int readblock(int fd, size_t blockSize, unsigned block, int count, void* buf) {
    size_t bytes = 0;
    off_t offset = 0;
    if (!BlockRange(fd, blockSize, block, count, buf, &bytes, &offset)) return -1;
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, p + done, bytes - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done / blockSize);
}

int writeblock(int fd, size_t blockSize, unsigned block, int count, const void* buf) {
    size_t bytes = 0;
    off_t offset = 0;
    if (!BlockRange(fd, blockSize, block, count, buf, &bytes, &offset)) return -1;
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd, p + done, bytes - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG) break;  // full device: a short transfer
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done / blockSize);
}

int devctl(int fd, int dcmd, void* data, size_t nbytes, int* info) {
    if (info != nullptr) *info = 0;
    if (static_cast<uint32_t>(dcmd) != DCMD_CAM_DEVINFO_GEOMETRY) return ENOTTY;
    if (data == nullptr || nbytes < sizeof(QnxDriveGeometry)) return EINVAL;
    uint64_t bytes = 0;
    if (!DescriptorSize(fd, &bytes)) return errno != 0 ? errno : EIO;
    const uint64_t sectors = bytes / 512;
    if (sectors > std::numeric_limits<uint32_t>::max()) return EOVERFLOW;
    QnxDriveGeometry geometry {};
    geometry.word[1] = 1;                              // cylinders
    geometry.word[2] = 1;                              // heads
    geometry.word[3] = static_cast<uint32_t>(sectors);  // sectors per track
    geometry.word[4] = 512;                            // sector size
    std::memcpy(data, &geometry, sizeof geometry);
    return 0;
}

// The record is taken a byte at a time: what lies behind its end mark stays in the FIFO for the
// next read, so nothing is held here between calls. Records are short and rare (one per medium
// change). Once a record has begun it is read to its end: an interrupted or non-blocking read
// in the middle waits for the rest instead of dropping the bytes already taken.
ssize_t plat::ReadMediaRecord(int fd, void* buf, size_t size) {
    char* out = static_cast<char*>(buf);
    size_t length = 0;  // bytes of the record so far, kept or not
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (length == 0 || (errno != EINTR && errno != EAGAIN)) return -1;
            if (errno == EAGAIN) {
                struct pollfd p {fd, POLLIN, 0};
                ::poll(&p, 1, -1);
            }
            continue;
        }
        if (n == 0) {
            // End of file: no writer holds the FIFO and no reader made itself one. A record
            // without its end mark is not a whole record.
            if (length > 0) {
                TIRO_LOG(kZonePlatform, "media object: a record of %zu bytes ended without its end mark: dropped",
                         length);
            }
            return 0;
        }
        if (c == kMediaRecordEnd) {
            if (length == 0) continue;  // an empty record: no change to deliver
            if (length > size) {
                TIRO_LOG(kZonePlatform, "media object: a record of %zu bytes does not fit a read of %zu bytes: dropped",
                         length, size);
                errno = EMSGSIZE;
                return -1;
            }
            return static_cast<ssize_t>(length);
        }
        if (length < size) out[length] = c;
        ++length;
    }
}

int qnx_free_memory(uint64_t* bytes) {
    if (bytes == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const uint64_t standIn = plat::SettingNumber("TIRO_FREE_MEMORY_BYTES", 0, 0, UINT64_MAX);
    if (standIn > 0) {
        *bytes = standIn;
        return 0;
    }
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return -1;
    *bytes = static_cast<uint64_t>(info.freeram) * (info.mem_unit > 0 ? info.mem_unit : 1);
    return 0;
}
