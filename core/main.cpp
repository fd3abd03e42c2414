// Entry of the update service "ZURIDIZ_ORA": prepares the process-wide state and hands the main
// thread to the framework dispatcher, which returns only when the process is asked to end.
#include <cerrno>
#include <cstring>

#include "channels/download_manager.h"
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
#include "platform/instance_lock.h"
#include "platform/nslog.h"
#include "platform/process.h"

namespace {
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const uint32_t kCacheDirMode = 0755;
const char* const kCacheDirs[] = {"/fs/images/tiro_cache/", "/fs/images/tiro_installcache/"};
// Held by the running daemon of the module, with its process id in it.
const char* const kInstanceLock = "/var/run/zuridiz_ora.lock";

// One daemon per module: a second one would clean the running one's caches and answer its peers
// twice. Taken before anything of the module is touched.
bool TakeInstanceLock() {
    pid_t holder = 0;
    if (plat::AcquireInstanceLock(kInstanceLock, &holder) == 0) return true;
    const int err = errno;
    if (err == EWOULDBLOCK) {
        TIRO_LOG(kZoneError, "TIRO : another instance is running in this module (process %d holds %s): exiting",
                 static_cast<int>(holder), kInstanceLock);
    } else {
        TIRO_LOG(kZoneError, "TIRO : cannot take the instance lock %s (%s): exiting", kInstanceLock,
                 std::strerror(err));
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    NsLogSetZones(5, 31, 30, 9, 8, 3);
    TIRO_LOG(kZoneInfo, "TIRO : Starting Application");
    if (!TakeInstanceLock()) return 1;
    TIRO_HttpGlobalInit();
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
    plat::EndProcess(0);
}
