// The partition configuration library on Linux (see mmcfg.h for the state files).
#include "platform/mmcfg.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crc32.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/sandbox.h"
#include "platform/nslog.h"

namespace {

const char* const kStateDir = "/var/mmcfg";
const char* const kActiveFile = "/var/mmcfg/active";
const char* const kImageUpdateFile = "/var/mmcfg/image_update";
const char* const kToggleFile = "/var/mmcfg/toggle";
const char* const kPartitionA = "/dev/hd0t177";
const char* const kPartitionB = "/dev/hd0t178";
const char* const kMloImage = "/dev/mlo.img";
const char* const kIfsImage = "/dev/ifs.img";

// One lock for every read-modify-write of the state files within the process.
std::mutex& StateMutex() {
    static std::mutex mutex;
    return mutex;
}

using plat::Fd;

// Reads a small state file. 1 with its text (blanks and line ends trimmed), 0 when it is
// missing, -1 when it cannot be read (also when something else than a file lies in its place).
int ReadState(const char* modulePath, std::string* text) {
    const Fd fd = plat::OpenStored(modulePath);
    if (!fd) {
        if (errno == ENOENT) return 0;
        TIRO_LOG(55, "mmcfg: cannot read %s - %s", modulePath, std::strerror(errno));
        return -1;
    }
    std::string content;
    if (!plat::ReadToEnd(fd.get(), content, 256)) return -1;  // unreadable, or too long to be one of ours
    const char* blanks = " \t\r\n";
    const size_t first = content.find_first_not_of(blanks);
    *text = first == std::string::npos ? std::string()
                                       : content.substr(first, content.find_last_not_of(blanks) - first + 1);
    return 1;
}

// Replaces a state file in one step: a temporary file beside it is written, synced and renamed
// over it, so a crash leaves either the old or the new value.
int WriteState(const char* modulePath, const std::string& text) {
    const std::string host = plat::HostPath(modulePath);
    const std::string dir = host.substr(0, host.rfind('/'));
    if (!plat::MakeHostDirs(dir)) return -1;
    std::string temp = host + ".XXXXXX";
    Fd fd(::mkostemp(&temp[0], O_CLOEXEC));
    if (fd.get() < 0) return -1;
    const std::string content = text + "\n";
    bool ok = ::fchmod(fd.get(), 0644) == 0 &&
              plat::WriteAll(fd.get(), content.data(), content.size()) &&
              ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), host.c_str()) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
    return 0;
}

// The active side: 'A' or 'B'; a missing file is the factory state 'A'. 0 when unreadable.
char ActiveSide() {
    std::string text;
    const int r = ReadState(kActiveFile, &text);
    if (r == 0) return 'A';
    if (r < 0 || (text != "A" && text != "B")) return 0;
    return text[0];
}

// The image-update flag; a missing file is 0. -1 when unreadable or not a flag value.
int ImageUpdate() {
    std::string text;
    const int r = ReadState(kImageUpdateFile, &text);
    if (r == 0) return 0;
    if (r < 0 || text.size() != 1 || text[0] < '0' || text[0] > '3') return -1;
    return text[0] - '0';
}

// The toggle mark: 1 pending, 0 not, -1 unreadable.
int TogglePending() {
    std::string text;
    const int r = ReadState(kToggleFile, &text);
    if (r <= 0) return r;
    return text == "1" ? 1 : 0;
}

int CopyName(char* out, int size, const char* name) {
    const size_t len = std::strlen(name);
    if (size <= 0 || static_cast<size_t>(size) <= len) return -1;
    std::memcpy(out, name, len + 1);
    return 0;
}

uint32_t FileCrc(const char* modulePath) {
    Fd fd(::open(plat::HostPath(modulePath).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        TIRO_LOG(55, "mmcfg: cannot open %s - %s", modulePath, std::strerror(errno));
        return 0;
    }
    std::vector<unsigned char> buf(64 * 1024);
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            TIRO_LOG(55, "mmcfg: cannot read %s - %s", modulePath, std::strerror(errno));
            return 0;
        }
        if (n == 0) break;
        crc = plat::Crc32Update(crc, buf.data(), static_cast<size_t>(n));
    }
    return crc;
}

// Creates a file of `bytes` bytes when it is missing; `fill` gives its content (a sparse file
// of zeros when empty).
int EnsureImage(const char* modulePath, uint64_t bytes, const std::string& fill) {
    const std::string host = plat::HostPath(modulePath);
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) return 0;
    if (!plat::MakeHostDirs(host.substr(0, host.rfind('/')))) return -1;
    Fd fd(::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return errno == EEXIST ? 0 : -1;
    if (!fill.empty()) {
        uint64_t written = 0;
        while (written < bytes) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(fill.size(), bytes - written));
            if (!plat::WriteAll(fd.get(), fill.data(), n)) return -1;
            written += n;
        }
        return 0;
    }
    return ::ftruncate(fd.get(), static_cast<off_t>(bytes)) == 0 ? 0 : -1;
}

}  // namespace

int mmc_get_active_part(char* active, char* passive, int size) {
    if (active == nullptr || passive == nullptr) return -1;
    std::lock_guard<std::mutex> lock(StateMutex());
    const char side = ActiveSide();
    if (side == 0) return -1;
    const char* a = side == 'A' ? kPartitionA : kPartitionB;
    const char* p = side == 'A' ? kPartitionB : kPartitionA;
    if (CopyName(active, size, a) != 0 || CopyName(passive, size, p) != 0) return -1;
    return 0;
}

int mmc_get_image_update(void) {
    std::lock_guard<std::mutex> lock(StateMutex());
    return ImageUpdate();
}

int mmc_set_image_update(int value) {
    if (value < 0 || value > 3) return -1;
    std::lock_guard<std::mutex> lock(StateMutex());
    return WriteState(kImageUpdateFile, std::to_string(value));
}

int mmc_toggle_apps_ifs(void) {
    std::lock_guard<std::mutex> lock(StateMutex());
    return WriteState(kToggleFile, "1");
}

uint32_t mmc_get_mlo_checksum(void) { return FileCrc(kMloImage); }

uint32_t mmc_get_ifs_checksum(void) { return FileCrc(kIfsImage); }

namespace plat {

int SimulateNextStart() {
    std::lock_guard<std::mutex> lock(StateMutex());
    const int toggle = TogglePending();
    const int flag = ImageUpdate();
    const char side = ActiveSide();
    if (toggle < 0 || flag < 0 || side == 0) return -1;
    if (toggle == 1) {
        if (WriteState(kActiveFile, side == 'A' ? "B" : "A") != 0) return -1;
        if (WriteState(kToggleFile, "0") != 0) return -1;
    }
    if (flag == 1 && WriteState(kImageUpdateFile, "2") != 0) return -1;
    return 0;
}

int PreparePartitions(uint64_t imageBytes) {
    std::lock_guard<std::mutex> lock(StateMutex());
    if (!plat::MakeHostDirs(plat::HostPath(kStateDir))) return -1;
    std::string text;
    if (ReadState(kActiveFile, &text) == 0 && WriteState(kActiveFile, "A") != 0) return -1;
    if (ReadState(kImageUpdateFile, &text) == 0 && WriteState(kImageUpdateFile, "0") != 0) return -1;
    if (ReadState(kToggleFile, &text) == 0 && WriteState(kToggleFile, "0") != 0) return -1;
    if (EnsureImage(kPartitionA, imageBytes, std::string()) != 0) return -1;
    if (EnsureImage(kPartitionB, imageBytes, std::string()) != 0) return -1;
    if (EnsureImage(kMloImage, 64 * 1024, "boot loader image of the module\n") != 0) return -1;
    if (EnsureImage(kIfsImage, 256 * 1024, "operating-system image of the module\n") != 0) return -1;
    return 0;
}

}  // namespace plat
