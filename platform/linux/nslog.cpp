#include "platform/nslog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/blocking.h"
#include "platform/linux/settings.h"

namespace {

const uint64_t kDefaultFileMaxBytes = 4ull * 1024 * 1024;

// The log copy holds what the system logs, the VIN among it: only its owner reads it. It is kept
// within a bound by rolling it over once: the full copy becomes "<file>.1", replacing an older
// one, and a new copy begins, so the copy never takes more than twice the bound. One process per
// copy: the size is counted here.
class LogFile {
public:
    void Open(const char* path, uint64_t maxBytes) {
        m_path = path;
        m_maxBytes = maxBytes;
        Reopen();
        // An older roll-over may date from before the copies were private.
        struct stat st {};
        const std::string older = m_path + ".1";
        if (::lstat(older.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
            ::chmod(older.c_str(), 0600);
    }

    void Write(const std::string& line) {
        if (!m_fd) return;
        if (m_regular && m_size > 0 && m_size + line.size() > m_maxBytes) RollOver();
        if (!m_fd || !plat::WriteAll(m_fd.get(), line.data(), line.size())) return;
        m_size += line.size();
    }

private:
    // Opened without waiting (a FIFO without a reader is no copy) and then written with waiting.
    void Reopen() {
        m_fd = plat::Fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600));
        if (!m_fd) return;
        struct stat st {};
        if (::fstat(m_fd.get(), &st) != 0 || !plat::ClearNonBlocking(m_fd.get())) {
            m_fd.reset();
            return;
        }
        // A device or a FIFO given as the copy is written as it is: not renamed, not bounded.
        m_regular = S_ISREG(st.st_mode);
        if (m_regular && (st.st_mode & 07777) != 0600) ::fchmod(m_fd.get(), 0600);
        m_size = m_regular ? static_cast<uint64_t>(st.st_size) : 0;
    }

    void RollOver() {
        if (std::rename(m_path.c_str(), (m_path + ".1").c_str()) == 0) {
            Reopen();
            return;
        }
        // Nowhere to keep the full copy: start it again rather than let it grow.
        if (::ftruncate(m_fd.get(), 0) == 0) m_size = 0;
    }

    std::string m_path;
    uint64_t m_maxBytes = kDefaultFileMaxBytes;
    plat::Fd m_fd;
    bool m_regular = false;
    uint64_t m_size = 0;
};

// TIRO_LOG_FILE_MAX_BYTES: a number of bytes; anything else, 0 included, keeps the default.
uint64_t FileMaxBytes() {
    const uint64_t value = plat::SettingNumber("TIRO_LOG_FILE_MAX_BYTES", kDefaultFileMaxBytes, 0, UINT64_MAX);
    return value == 0 ? kDefaultFileMaxBytes : value;
}

struct LogState {
    std::atomic<uint64_t> zones{0};
    std::mutex mutex;  // guards the fields below
    std::string processName = "NSLOG";
    NsLogSink sink;
    LogFile file;
    bool quiet = false;

    LogState() {
        if (const char* z = std::getenv("TIRO_LOG_ZONES")) ApplyZoneSetting(z);
        if (const char* f = std::getenv("TIRO_LOG_FILE")) {
            if (*f) file.Open(f, FileMaxBytes());
        }
        if (const char* q = std::getenv("TIRO_LOG_QUIET")) quiet = (*q == '1');
    }

    void ApplyZoneSetting(const char* text) {
        std::string s(text);
        if (s == "all") {
            zones.store(~0ull);
            return;
        }
        for (char& c : s)
            if (c == ',') c = ' ';
        std::istringstream in(s);
        int z;
        while (in >> z)
            if (z >= 0 && z < 64) zones.fetch_or(1ull << z);
    }
};

LogState& State() {
    static LogState* state = new LogState();  // outlives static destructors of other objects
    return *state;
}

}  // namespace

bool NsLogZoneEnabled(unsigned zone) {
    return zone < 64 && (State().zones.load(std::memory_order_relaxed) & (1ull << zone)) != 0;
}

void NsLogEnableZone(unsigned zone, bool on) {
    if (zone >= 64) return;
    if (on)
        State().zones.fetch_or(1ull << zone);
    else
        State().zones.fetch_and(~(1ull << zone));
}

void NsLogEnableAll(bool on) { State().zones.store(on ? ~0ull : 0ull); }

void NsLogSetZones(int count, ...) {
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        const int z = va_arg(ap, int);
        if (z >= 0 && z < 64) State().zones.fetch_or(1ull << z);
    }
    va_end(ap);
}

void NsLogSetProcessName(const char* name) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().processName = name ? name : "";
}

void NsLogSetEcho(bool toStderr) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().quiet = !toStderr;
}

void NsLogSetSink(NsLogSink sink) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().sink = std::move(sink);
}

void NsLog(unsigned line, unsigned zone, const char* function, const char* format, ...) {
    if (!NsLogZoneEnabled(zone) || !format) return;
    const int savedErrno = errno;  // a log line between a failing call and its errno changes nothing
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::string text(buf);

    LogState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.sink) st.sink(zone, function ? function : "", text);
    // Trailing line ends of the system's own texts are folded into the one the log adds.
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    localtime_r(&tv.tv_sec, &tmv);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", tmv.tm_hour, tmv.tm_min,
                  tmv.tm_sec, static_cast<long>(tv.tv_usec / 1000));
    std::string out = stamp;
    out += " " + st.processName + "[" + std::to_string(zone) + "] ";
    out += function ? function : "";
    out += ":" + std::to_string(line) + " " + shown + "\n";
    if (!st.quiet) std::fputs(out.c_str(), stderr);
    st.file.Write(out);
    errno = savedErrno;
}
