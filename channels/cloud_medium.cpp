/*
 * Holds the steps that cloud installer media share around a download: finding the manifest,
 * clearing what a USB update left, and marking and checking packages. The state lies in two shared
 * places, the installer's data object and persistent records, and each record is touched only
 * under its lock and after a check that it exists.
 */
#include "channels/cloud_medium.h"

#include <cstring>

#include "common/cache_cleanup.h"
#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/tiro_result_codes.h"
#include "install/base/installer.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr const char* kImagePartition = "/fs/images/";
// 1048576 bytes; exactly that much free does not yet count as full.
constexpr uint64_t kCacheFullBelow = 1024 * 1024;  // free bytes of "/fs/images/" under which the cache is full

}  // namespace

int TIRO_CloudManifestPath(const char* manifest, bool takesTransactionName, std::string& path) {
    if (TIRO_IsFilePresent(manifest) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "LST File called %s does not Exist", manifest);
        return TIRO_ERROR;
    }
    InstallerData& data = *TIRO_Installer::get_dataObj();
    data.get_lstObj_pointer()->Reset_Lst_Sections();
    path = manifest;
    TIRO_LOG(kZoneInfo, "LST File exists in the path %s", manifest);
    if (takesTransactionName) {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        if (lock.Exists() && ObjTrans_session->update_mode == UPDATE_MODE_WIFI_CU) {
            const char* name = ObjTrans_session->lst_file_name;
            // The stored name may fill its array with no terminator, so the length is bounded by
            // the array's size.
            data.Trans_lst_name.assign(name, strnlen(name, sizeof ObjTrans_session->lst_file_name));
        }
    }
    return TIRO_OK;
}

void TIRO_CloudClearUsbLeftovers() {
    uint8_t failure = 0;
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        // The flag is copied out so that the lock is released before the cache is cleared. A
        // missing record leaves it 0, which counts as no failure.
        if (lock.Exists()) failure = Obj_PersistData->ObjSessionStatus.Binary_Download_Failure;
    }
    // After a failed or stopped download the cache holds what is to be resumed.
    if (failure != 0) return;
    TIRO_LOG(kZoneInfo, "There is no Binary donwload failure");
    if (TIRO_USB_to_WTCU_ClearCache() == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Packages and directive files copied during USB updation are cleared from %s",
                 TIRO_DOWNLOAD_CACHE);
    }
}

bool TIRO_CloudPackageDownloaded(int32_t i) {
    // The mark outlives the file, so both are asked for.
    return TIRO_GetPackageMark(TIRO_PackageMark::Copy, i) != 0 &&
           TIRO_IsFilePresent(TIRO_Installer::get_dataObj()->get_copy_path(i).c_str()) == FWK_SUCCESS;
}

void TIRO_CloudMarkDownloaded(int32_t i) {
    if (i < 0 || i >= TIRO_MAX_PACKAGES) return;
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) return;
    Obj_PersistData->Copy[i] = 1;
    // Published while the lock is still held, together with the change.
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

bool TIRO_CloudNoteCacheFull() {
    if (TIRO_CheckFreeSpace(kImagePartition) >= kCacheFullBelow) return false;
    TIRO_AppendErrorMessages("Cache Full");
    return true;
}
