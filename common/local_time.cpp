/*
 * Runs mktime under one file-local mutex, held until it returns.
 */
#include "common/local_time.h"

#include <mutex>

namespace {
std::mutex g_mkTimeMutex;
}  // namespace

time_t TIRO_MkTime(struct tm* broken) {
    std::lock_guard<std::mutex> lock(g_mkTimeMutex);
    return mktime(broken);
}
