// Host folders and the media objects of a sandbox module.
#include "platform/linux/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/io.h"
#include "platform/linux/blocking.h"
#include "platform/linux/media_record.h"
#include "platform/qnx.h"

namespace plat {
namespace {

int MakeFifo(const std::string& hostPath) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode)) return 0;
        errno = EEXIST;
        return -1;
    }
    if (::mkfifo(hostPath.c_str(), 0666) == 0 || errno == EEXIST) return 0;
    return -1;
}

}  // namespace

bool MakeHostDirs(const std::string& hostPath, unsigned mode) {
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    size_t pos = 0;
    while ((pos = path.find('/', pos + 1)) != std::string::npos) {
        if (::mkdir(path.substr(0, pos).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int CreateMediaObjects() {
    for (const char* object : {QNX_PPS_MOUNT_OBJECT, QNX_MCD_EJECT_OBJECT}) {
        const std::string host = HostPath(object);
        const size_t slash = host.rfind('/');
        if (slash == std::string::npos || !MakeHostDirs(host.substr(0, slash))) return -1;
        if (MakeFifo(host) != 0) return -1;
    }
    return 0;
}

int WriteMediaRecords(const char* object, const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& record : records) {
        if (record.empty() || record.find(kMediaRecordEnd) != std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        bytes += record;
        bytes += kMediaRecordEnd;
    }
    // Opened without waiting, so that a missing reader is reported at once; then written with
    // waiting, so that a full FIFO takes the rest when the reader drains it.
    const Fd fd = Open(object, O_WRONLY | O_NONBLOCK);
    if (!fd || !ClearNonBlocking(fd.get())) return -1;
    return WriteAll(fd.get(), bytes.data(), bytes.size()) ? 0 : -1;
}

}  // namespace plat
