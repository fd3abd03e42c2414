/*
 * Reads the monotonic clock into the start or stop field of a time record and turns the pair into
 * seconds.
 */
#include "install/base/install_timer.h"

#include <ctime>

#include "platform/nslog.h"

namespace {

int32_t ReadClock(int64_t& out) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        TIRO_LOG(31, "clock get time");
        return -2;
    }
    // Widened before multiplying so the product is 64-bit: 2 s and 500000000 ns give 2500000000.
    out = static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return 0;
}

}  // namespace

int32_t StartTimer(InstallerData::InstallTimeRecord& record) { return ReadClock(record.start_ns); }

int32_t StopTimer(InstallerData::InstallTimeRecord& record) { return ReadClock(record.stop_ns); }

double TIRO_Time_diff(const InstallerData::InstallTimeRecord& record) {
    // Subtracting as integers first keeps the nanoseconds that large doubles would round away.
    const double seconds = static_cast<double>(record.stop_ns - record.start_ns) / 1e9;
    TIRO_LOG(29, "Difference time is %lf", seconds);
    return seconds;
}
