#include "platform/nslog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/time.h>

namespace {

struct LogState {
    std::atomic<uint64_t> zones{0};
    std::mutex mutex;  // guards the fields below
    std::string processName = "NSLOG";
    NsLogSink sink;
    FILE* file = nullptr;
    bool quiet = false;

    LogState() {
        if (const char* z = std::getenv("TIRO_LOG_ZONES")) ApplyZoneSetting(z);
        if (const char* f = std::getenv("TIRO_LOG_FILE")) {
            if (*f) file = std::fopen(f, "a");
        }
        if (const char* q = std::getenv("TIRO_LOG_QUIET")) quiet = (*q == '1');
    }
    ~LogState() {
        if (file) std::fclose(file);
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
    if (!st.quiet)
        std::fprintf(stderr, "%s %s[%u] %s:%u %s\n", stamp, st.processName.c_str(), zone,
                     function ? function : "", line, shown.c_str());
    if (st.file) {
        std::fprintf(st.file, "%s %s[%u] %s:%u %s\n", stamp, st.processName.c_str(), zone,
                     function ? function : "", line, shown.c_str());
        std::fflush(st.file);
    }
}
