// Entry of the update service "ZURIDIZ_ORA": prepares the process-wide state and hands the main
// thread to the framework dispatcher, which returns only when the process is asked to end.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "common/cache_cleanup.h"
#include "common/config.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/app_init.h"
#include "core/globals.h"
#include "packages/version_store.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const uint32_t kCacheDirMode = 0755;
const char* const kCacheDirs[] = {"/fs/images/tiro_cache/", "/fs/images/tiro_installcache/"};
}  // namespace

int main(int argc, char** argv) {
    NsLogSetZones(5, 31, 30, 9, 8, 3);
    TIRO_LOG(kZoneInfo, "TIRO : Starting Application");
    TIRO_ConnectSubsystems();

    TIRO_SetAppPath("/fs/mp/");
    trigger_CU = 0;
    date_call_back = 0;
    TIRO_SetUsbMedium(TiroUsbMedium());
    B_Wakeup = 1;
    {
        TIRO_PersistLock lock(PERSIST_IGNITION_COUNT);
        g_IgnitionCountAtUpdtChecked = 0;
    }

    if (TIRO_CreateConfig() == nullptr) {
        TIRO_LOG(kZoneError, "Cann't create object for config parameter reading");
    } else if (TIRO_ReadTiroConfig() == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Able to read config parameters from %s", TIRO_CONFIG_FILE);
    }

    for (const char* dir : kCacheDirs) {
        if (TIRO_CreateDir(dir, kCacheDirMode) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Caching path %s is created", dir);
        } else {
            TIRO_LOG(kZoneError, "Caching path %s is already exists or there is an issue in directory creation", dir);
        }
    }

    // Runs before the persisted records exist: everything it touches of them is null-safe.
    if (TIRO_ClearCache_MV_PNDG_VER() == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Caching path %s is cleared & .Version is updated", kCacheDirs[0]);
    } else {
        TIRO_LOG(kZoneInfo, "Caching path %s is not cleared and .Version is not updated", kCacheDirs[0]);
    }

    if (TIRO_read_InfFiles() != 0) {
        TIRO_LOG(kZoneError, "Error in reading the Inf files");
    }

    tiro_get_app_active_passive_partiotions();

    TIRO_InfDataLog();
    if (NsLogZoneEnabled(kZoneInfo)) {
        TIRO_LOG(kZoneInfo, "CCPU Version : %s", TIRO_Get_Inf_Data("Application", INF_TAG_VERSION).c_str());
    }

    NsLogSetProcessName(TIRO_APP_NAME);
    if (FwkDispatcherWithArguments(TIRO_APP_NAME, argc, argv, nullptr) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO : Framework Failure");
    }
    TIRO_LOG(kZoneInfo, "TIRO : End of the Application");
    // Threads that never return (the USB watchers) are still running and read process-wide
    // objects: the process ends here without destroying them under those threads.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();  // the check that exit() would have made
#endif
    std::fflush(nullptr);
    _exit(0);
}
