// Stop request of the cloud transfers.
#include "channels/download_control.h"

#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
}  // namespace

std::atomic<uint8_t> bStopDownload{0};

int StopDownload() {
    TIRO_LOG(kZoneTrace, "+");
    // The write callback then returns 0, and the resulting CURLE_WRITE_ERROR also ends the retry
    // loop of a package download.
    bStopDownload = 1;
    TIRO_LOG(kZoneInfo, "Stop download requested");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}
