// Stop request of the cloud transfers, which the update manager raises from its own thread when
// another medium takes over or an emergency call starts.
#pragma once

#include <atomic>
#include <cstdint>

// Set by StopDownload; the running HTTP transfer reads it at its next write callback and aborts.
// Written by the manager thread, read by the cloud worker threads.
extern std::atomic<uint8_t> bStopDownload;

// Asks the running cloud transfer to stop (sets bStopDownload). 0.
int StopDownload();
