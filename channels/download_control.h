// Stop request of the cloud transfers and the id of the connected phone app: the two pieces of
// the cloud and phone-link channels that the update manager reaches from its own thread.
#pragma once

#include <atomic>
#include <cstdint>

// Set by StopDownload; the running HTTP transfer reads it at its next write callback and aborts.
// Written by the manager thread, read by the cloud worker threads.
extern std::atomic<uint8_t> bStopDownload;

// The app id of the phone app connected over the phone link (0 until one connects); stored by
// the main thread when the app registers, carried in TETHER_DOWNLOAD_PAUSE_REQ by the manager.
extern std::atomic<uint32_t> TiroAppID;

// Asks the running cloud transfer to stop (sets bStopDownload). 0.
int StopDownload();
