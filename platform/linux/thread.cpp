/*
 * Names threads for the platform, cutting each name to what the kernel accepts, and starts threads
 * that keep running even if naming fails.
 */
#include "platform/thread.h"

#include <cstring>
#include <string>

#include "platform/nslog.h"

namespace plat {
namespace {
constexpr size_t kKernelNameMax = 15;  // Linux thread names: 15 characters and the terminator
}

int SetThreadName(pthread_t thread, const char* name) {
    if (name == nullptr) return EINVAL;
    // Cut first, because pthread_setname_np refuses a longer name with ERANGE instead of
    // shortening it.
    const std::string kernelName = std::string(name).substr(0, kKernelNameMax);
    return pthread_setname_np(thread, kernelName.c_str());
}

int CreateNamedThread(pthread_t* thread, const char* name, void* (*body)(void*), void* arg) {
    if (thread == nullptr || body == nullptr) return EINVAL;
    const int rc = pthread_create(thread, nullptr, body, arg);
    if (rc != 0) return rc;
    // The thread already runs here, so its body may start before the name is set.
    const int named = SetThreadName(*thread, name);
    if (named != 0) TIRO_LOG(55, "could not name thread %s - %s", name ? name : "", std::strerror(named));
    return 0;
}

}  // namespace plat
