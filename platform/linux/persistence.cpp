// The persistence service "NS_NPPService", in the library. Each record is one file under
// "/var/nps/" named by a hash of (publisher, notification): a header with both names, the size,
// the category and a CRC-32, then the record. A write goes to a temporary file that is synced
// and renamed over the record, then the folder is synced: a kill at any moment leaves the
// previous record or the new one. The kept values of type-2 notifications live in
// "/var/nps/ntfy/" in the same form.
//
// A stored record is read only when it is a regular file: whatever else lies in its place (a
// FIFO, a folder) is logged and read as absent, without waiting on it. The first use of the
// service in a process removes the temporary files that writers killed between their write and
// their rename left behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/fwk.h"
#include "platform/linux/fwk_internal.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/sandbox.h"
#include "platform/nslog.h"

namespace fwk_internal {
namespace {

constexpr const char* kRecordFolder = "/var/nps/";
constexpr const char* kValueFolder = "/var/nps/ntfy/";
constexpr uint32_t kRecordMagic = 0x3152504Eu;  // "NPR1"

struct RecordHeader {
    uint32_t magic;
    uint32_t size;
    uint32_t crc;
    uint32_t category;
    char publisher[FWK_NAME_MAX];
    char name[FWK_NAME_MAX];
};

// The stored record's own check: the usual CRC-32 (complemented).
uint32_t Crc32(const uint8_t* data, size_t n) { return ~plat::Crc32Update(0xFFFFFFFFu, data, n); }

std::string FileOf(const std::string& publisher, const std::string& name) {
    return NameHash(publisher + '\x1f' + name) + ".rec";
}

// A temporary file is ".<record file>.<writer's pid>.<count>.tmp". It is left over when its writer
// is gone, or when its pid is this process's own: the service removes leftovers before this
// process writes anything, so that file was left by an earlier process with the same number (a
// module starts its processes in the same order at every boot).
bool IsLeftoverTemp(const std::string& entry) {
    const std::string suffix = ".tmp";
    if (entry.size() <= suffix.size() + 1 || entry[0] != '.' ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string stem = entry.substr(0, entry.size() - suffix.size());
    const size_t countDot = stem.rfind('.');
    if (countDot == std::string::npos || countDot == 0) return false;
    const size_t pidDot = stem.rfind('.', countDot - 1);
    if (pidDot == std::string::npos || pidDot + 1 >= countDot) return false;
    const std::string pidText = stem.substr(pidDot + 1, countDot - pidDot - 1);
    if (pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9) return false;
    const pid_t pid = static_cast<pid_t>(std::atol(pidText.c_str()));
    if (pid <= 0) return false;
    return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
}

void RemoveLeftoverTemps(const char* folder) {
    const std::string dir = plat::HostPath(folder);
    plat::DirPtr d(::opendir(dir.c_str()));
    if (!d) return;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string entry = e->d_name;
        if (!IsLeftoverTemp(entry)) continue;
        if (::unlink((dir + entry).c_str()) == 0) {
            TIRO_LOG(kFwkZone, "removed %s%s, left by an interrupted store", folder, entry.c_str());
        }
    }
}

// Once per module root (a process keeps one; tests move between several), before this process's
// first read or write there. The lock is held across the scan on purpose: a store of this process
// must not begin meanwhile, since its temporary carries this process's id.
void RemoveLeftoversOnce() {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    std::lock_guard<std::mutex> lock(mutex);
    if (!cleaned.insert(plat::ModuleRoot()).second) return;
    RemoveLeftoverTemps(kRecordFolder);
    RemoveLeftoverTemps(kValueFolder);
}

bool WriteRecord(const char* folder, const std::string& file, const std::string& publisher,
                 const std::string& name, uint32_t category, const void* data, uint32_t size) {
    static std::atomic<unsigned> counter{0};
    RemoveLeftoversOnce();
    const std::string dir = plat::HostPath(folder);
    if (!plat::MakeHostDirs(dir, 0755)) return false;
    RecordHeader h;
    std::memset(&h, 0, sizeof h);
    h.magic = kRecordMagic;
    h.size = size;
    h.crc = Crc32(static_cast<const uint8_t*>(data), size);
    h.category = category;
    std::strncpy(h.publisher, publisher.c_str(), sizeof h.publisher - 1);
    std::strncpy(h.name, name.c_str(), sizeof h.name - 1);
    std::vector<uint8_t> buf(sizeof h + size);
    std::memcpy(buf.data(), &h, sizeof h);
    if (size) std::memcpy(buf.data() + sizeof h, data, size);

    const std::string target = dir + file;
    const std::string tmp = dir + "." + file + "." + std::to_string(::getpid()) + "." +
                            std::to_string(counter.fetch_add(1)) + ".tmp";
    bool ok;
    {
        plat::Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ok = f.get() >= 0 && plat::WriteAll(f.get(), buf.data(), buf.size()) && ::fsync(f.get()) == 0;
    }
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        TIRO_LOG(kFwkZone, "cannot store %s: %s", name.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    plat::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
    return true;
}

bool ReadRecord(const char* folder, const std::string& file, const std::string& publisher,
                const std::string& name, std::vector<uint8_t>& out) {
    RemoveLeftoversOnce();
    const plat::Fd f = plat::OpenStored(std::string(folder) + file);
    if (!f) {
        if (errno == EISDIR || errno == ENXIO) {
            TIRO_LOG(kFwkZone, "stored record %s is not a regular file: read as absent", name.c_str());
        } else if (errno != ENOENT) {
            TIRO_LOG(kFwkZone, "stored record %s cannot be opened: %s", name.c_str(), std::strerror(errno));
        }
        return false;
    }
    std::vector<uint8_t> buf;
    if (!plat::ReadToEnd(f.get(), buf, sizeof(RecordHeader) + FWK_MSG_MAX_PAYLOAD)) return false;
    RecordHeader h;
    if (buf.size() < sizeof h) return false;
    std::memcpy(&h, buf.data(), sizeof h);
    if (h.magic != kRecordMagic || h.size != buf.size() - sizeof h ||
        std::string(h.publisher, strnlen(h.publisher, sizeof h.publisher)) != publisher ||
        std::string(h.name, strnlen(h.name, sizeof h.name)) != name ||
        Crc32(buf.data() + sizeof h, h.size) != h.crc) {
        TIRO_LOG(kFwkZone, "stored record %s is not valid", name.c_str());
        return false;
    }
    out.assign(buf.begin() + sizeof h, buf.end());
    return true;
}

struct Registration {
    uint32_t size;
    uint32_t category;
};
std::mutex g_mutex;
std::map<std::string, Registration> g_registrations;

uint32_t CategoryOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_registrations.find(name);
    return it == g_registrations.end() ? 1 : it->second.category;
}

}  // namespace

bool KeepNotificationValue(const std::string& name, const void* data, uint32_t size) {
    return WriteRecord(kValueFolder, FileOf("", name), "", name, 0, data, size);
}

bool ReadNotificationValue(const std::string& name, std::vector<uint8_t>& out) {
    return ReadRecord(kValueFolder, FileOf("", name), "", name, out);
}

}  // namespace fwk_internal

using namespace fwk_internal;

eFwkStatus FwkNPRegisterImmediatePersistNotification(HFWKAPP hApp, const char* name, uint32_t size,
                                                     uint32_t flag) {
    (void)flag;
    if ((hApp && !LookupApp(hApp)) || !ValidName(name) || size == 0 || size > FWK_MSG_MAX_PAYLOAD)
        return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& reg = g_registrations[name];
    reg.size = size;
    if (reg.category == 0) reg.category = 1;
    return FWK_SUCCESS;
}

eFwkStatus FwkNPSetPersistentNotfnType(HFWKAPP hApp, const char* name, uint32_t category) {
    if ((hApp && !LookupApp(hApp)) || !ValidName(name)) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_registrations.find(name);
    if (it == g_registrations.end()) return FWK_FAILURE;
    it->second.category = category;
    return FWK_SUCCESS;
}

eFwkStatus NPPublishNotification(HMCSENDER sender, const char* publisher, const char* name, const void* data,
                                 uint32_t size) {
    if (!sender || std::strcmp(McGetQueueName(sender), "NS_NPPService") != 0) return FWK_FAILURE;
    if (!ValidName(publisher) || !ValidName(name) || size == 0 || !data || size > FWK_MSG_MAX_PAYLOAD)
        return FWK_FAILURE;
    return WriteRecord(kRecordFolder, FileOf(publisher, name), publisher, name, CategoryOf(name), data, size)
               ? FWK_SUCCESS
               : FWK_FAILURE;
}

eFwkStatus NPSynchronousReadPersistentData(const char* publisher, const char* name, void* buf, uint32_t size,
                                           uint32_t category) {
    (void)category;  // records are found by publisher and name; the category is kept in the header
    if (!ValidName(publisher) || !ValidName(name) || !buf || size == 0) return FWK_FAILURE;
    std::vector<uint8_t> record;
    if (!ReadRecord(kRecordFolder, FileOf(publisher, name), publisher, name, record) || record.size() != size)
        return FWK_FAILURE;
    std::memcpy(buf, record.data(), size);
    return FWK_SUCCESS;
}
