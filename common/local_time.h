// The local calendar conversion the system's threads share.
#pragma once

#include <ctime>

// mktime, one caller at a time in the process. With TZ unset the C library reads the time-zone
// setting afresh inside every mktime (it frees and copies its saved TZ text), under a lock of
// its own that the thread checker cannot see: two threads converting at once are reported as
// a race on that text. Every mktime of the daemon goes through here.
time_t TIRO_MkTime(struct tm* broken);
