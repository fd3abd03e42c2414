// Zone logging. A line is formatted only when its zone (0 to 63) is enabled.
//
// Settings (environment): TIRO_LOG_ZONES ("all", or zone numbers separated by commas or blanks)
// enables zones beside those the program enables; TIRO_LOG_FILE appends every line to that host
// file as well as to standard error. The copy is made private (0600: it holds the VIN) and kept
// within TIRO_LOG_FILE_MAX_BYTES (default 4 MiB): when the next line would pass the bound, the
// copy is renamed to "<file>.1", replacing an older one, and a new copy begins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

void NsLog(unsigned line, unsigned zone, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Enables `count` zones given as int arguments (zones already enabled stay enabled).
void NsLogSetZones(int count, ...);
void NsLogSetProcessName(const char* name);

bool NsLogZoneEnabled(unsigned zone);
void NsLogEnableZone(unsigned zone, bool on);
void NsLogEnableAll(bool on);

// Receives every formatted line (zone, function, text without line prefix). For tests and the
// simulator; an empty function removes the sink.
using NsLogSink = std::function<void(unsigned zone, const char* function, const std::string& text)>;
void NsLogSetSink(NsLogSink sink);

// Turns the copy of every line on standard error on or off (TIRO_LOG_QUIET=1 turns it off).
void NsLogSetEcho(bool toStderr);

// Shorthand used throughout the system.
#define TIRO_LOG(zone, ...) NsLog(__LINE__, (zone), __FUNCTION__, __VA_ARGS__)
