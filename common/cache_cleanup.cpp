/*
 * Empties the download and install caches with shell globs and single-file removals, and carries a
 * newly activated image through its last steps. The cloud manifest in the download cache is the
 * switch between the two medium clean-ups: one removes packages only when it is there, the other
 * only when it is not. The master reset runs both, then the automatic-update clean-up, and removes
 * the two directories last. The post-activation step is driven by the image-update flag, which
 * goes from 2 to 3 to 0 over two runs; its pruner has to be registered before the first of them.
 */
#include "common/cache_cleanup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/vhm_notices.h"
#include "common/module_state.h"
#include "common/vin_check.h"
#include "platform/mmcfg.h"
#include "platform/nslog.h"

std::atomic<uint8_t> ConsUpdt_triggered{0};

namespace {

// Null until the process registers a pruner. The clean-up loads it once into a local, so the null
// test and the call see the same pointer.
std::atomic<TIRO_VersionRecordPruner> g_versionRecordPruner{nullptr};

const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneWarn = 30;
const unsigned kZoneError = 31;
const unsigned kZoneValue = 53;

// The directory paths end in a slash because names and globs are appended directly: this one and
// "ODL" give "/fs/images/tiro_cache/ODL".
const char* const kDownloadCache = "/fs/images/tiro_cache/";
const char* const kInstallCache = "/fs/images/tiro_installcache/";
const char* const kPendingDir = "/fs/rwdata/.Pending/";
const char* const kVersionDir = "/fs/rwdata/.Version/";
const char* const kCloudManifest = "CU_BOM.lst";

// Image-update flag values of the partition library.
const int kImageUpdateNotPending = 0;
const int kImageUpdateFirstStart = 2;
const int kImageUpdatePostProc = 3;

const unsigned kResetPauseSeconds = 2;
// Limit for the expanded move line, terminator included. With the present paths the line takes 49
// characters; a line that does not fit is refused, not cut, so longer paths may need a larger
// value.
const size_t kMoveLineSize = 256;

std::string InCache(const char* name) { return std::string(kDownloadCache) + name; }

// Limit for the expanded rm lines. The longest one names the download cache three times and takes
// 88 characters.
const size_t kCommandBufferSize = 512;

// Any status other than success counts as absent, so a check that fails for another reason also
// skips the step that depends on it.
bool Present(const std::string& path) { return TIRO_IsFilePresent(path.c_str()) == FWK_SUCCESS; }

// A message that cannot be sent is only logged. The callers go on and advance the image-update
// flag all the same.
void SendSystemActivated() {
    TIRO_LOG(kZoneInfo, "System is activated ...!!!!!");
    const uint8_t shown = 1;
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_HMI_SYSTEM_ACTIVATED, sizeof(shown), &shown) ==
        FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL",
                 static_cast<unsigned>(TIRO_HMI_SYSTEM_ACTIVATED));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL",
                 static_cast<unsigned>(TIRO_HMI_SYSTEM_ACTIVATED));
    }
}

}  // namespace

eFwkStatus tiro_tcu_remove_intmd_KORAfiles() {
    TIRO_LOG(kZoneTrace, "+");
    // The glob needs the shell: it matches names that start with a digit and end in KORA, such as
    // "12_KORA". Without a match rm gets the pattern itself as a name, and -f makes that a
    // success, so an empty cache also gives 0.
    const eFwkStatus status = TIRO_ExecuteShellFormat(kCommandBufferSize, "rm -f %s[0-9]*KORA", kDownloadCache);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Cleared TCU KORA files @ %s", kDownloadCache);
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus tiro_tcu_remove_intmd_TIROfiles() {
    TIRO_LOG(kZoneTrace, "+");
    if (TIRO_ExecuteShellFormat(kCommandBufferSize, "rm -f %s[0-9]*TIRO", kDownloadCache) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Cleared TCU TIRO files @ %s", kDownloadCache);
    }
    // Only this second command decides the result; a failure of the first just lacks its log line.
    // The range starts at 1, so "base64_Decode_1" and "base64_Decode_10" go while
    // "base64_Decode_0" stays.
    const eFwkStatus status = TIRO_ExecuteShellFormat(kCommandBufferSize, "rm -f %sbase64_Decode_[1-9]*", kDownloadCache);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Cleared TCU base64_Decode_[1-9] files @ %s", kDownloadCache);
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_WTCU_to_USB_ClearCache() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO: Switch from CU to USB update");
    eFwkStatus result = FWK_FAILURE;

    // Done on every call, with or without a manifest.
    tiro_clear_cu_notcomplete();

    const std::string manifest = InCache(kCloudManifest);
    if (Present(manifest)) {
        // The packages go before the manifest. If the process ends in between, the manifest is
        // still there and the next call enters this branch again.
        if (TIRO_RemovePackageArchives(kDownloadCache) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Cleared copied packages @ %s", kDownloadCache);
            result = FWK_SUCCESS;
        } else {
            result = FWK_FAILURE;
        }
        // Either removal is enough for a result of 0: a removed manifest overrides a failure with
        // the packages, and a manifest that stays does not undo their success.
        if (TIRO_RemoveFile(manifest.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Cleared directive file %s @ %s", kCloudManifest, kDownloadCache);
            result = FWK_SUCCESS;
        }
        // Both resets are safe while the persisted record does not exist yet (process start).
        TIRO_ResetPersistData();
        // The two pauses hold the caller's thread for 4 s in all, but only when a manifest was
        // found.
        TIRO_PauseSeconds(kResetPauseSeconds);
        TIRO_ResetCUPersistData();
        TIRO_PauseSeconds(kResetPauseSeconds);
    }

    static const char* const kCloudFiles[] = {
        "Tiro_cloud_msg.txt", "Tiro_korap_cloud_msg.txt", "Tiro_base64_cloud_msg.txt", "ODL",
        "data_blob.txt",      "encrypted_data_blob.txt",  "encoded_data_blob.txt",     "ODL_DIL.xml",
        "decoded",            "todecode",
    };
    for (const char* name : kCloudFiles) {
        TIRO_RemoveFile(InCache(name).c_str());  // a missing file is no error
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TIRO_USB_to_WTCU_ClearCache() {
    TIRO_LOG(kZoneTrace, "+");
    bool removed = false;

    // With a cloud manifest present the install cache is left alone; the steps for the two kinds
    // of list below run in either case.
    if (!Present(InCache(kCloudManifest))) {
        if (TIRO_RemovePackageArchives(kInstallCache) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Cleared copied packages @ %s", kInstallCache);
            removed = true;
        }
    }

    // The VIN comes from the vehicle bus: only a plain VIN may name the file to remove.
    const std::string vin = TIRO_GetVin();
    if (TIRO_IsValidVinForPath(vin.c_str())) {
        const std::string provList = std::string(kDownloadCache) + vin + ".lst";
        TIRO_LOG(kZoneInfo, "Searching for LST file %s", provList.c_str());
        if (Present(provList) && TIRO_RemoveFile(provList.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Cleared directive file %s", provList.c_str());
            removed = true;
        }
    } else {
        TIRO_LOG(kZoneWarn, "VIN is not usable in a file name, provisioning list not searched");
    }

    const char* usbList = nullptr;
    // "autoinstall.lst" wins when both lists exist; "install.lst" then stays until a later call.
    if (Present(InCache("autoinstall.lst"))) {
        usbList = "autoinstall.lst";
    } else if (Present(InCache("install.lst"))) {
        usbList = "install.lst";
    }
    if (usbList == nullptr) {
        TIRO_LOG(kZoneError, "No directive file @ %s to clear", kDownloadCache);
    } else if (TIRO_RemoveFile(InCache(usbList).c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Cleared directive file %s @ %s", usbList, kDownloadCache);
        removed = true;
    }

    TIRO_LOG(kZoneTrace, "-");
    return removed ? FWK_SUCCESS : FWK_FAILURE;
}

void tiro_clear_cu_cachedata_while_autoupdateoff() {
    TIRO_LOG(kZoneTrace, "+");
    // The request is withdrawn before the files go; the progress report comes last, once the
    // removals have been tried.
    ConsUpdt_triggered = 0;
    tiro_tcu_remove_intmd_KORAfiles();
    tiro_tcu_remove_intmd_TIROfiles();
    static const char* const kUploadFiles[] = {
        "EncodedDIL.json", "EncodedPolicyTable.json", "sdl_snapshot.json",
        "Encoded_Interrogator_Log.xml", "Korap_Interrogator_Log.xml",
    };
    for (const char* name : kUploadFiles) {
        TIRO_Remove_Files(InCache(name).c_str());
    }
    tiro_show_cuprogressbar(100);
    TIRO_LOG(kZoneTrace, "-");
}

eFwkStatus TIRO_MasterReset_ClearCache() {
    TIRO_LOG(kZoneTrace, "+");
    bool anyDone = false;
    // This has to come before the cloud clean-up to see the manifest as the reset found it: the
    // cloud clean-up removes the manifest, and with it the condition for skipping the install
    // cache.
    if (TIRO_USB_to_WTCU_ClearCache() == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Cleared contents copied to %s during USB updation", kDownloadCache);
        anyDone = true;
    }
    if (TIRO_WTCU_to_USB_ClearCache() == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Cleared contents copied to %s during WCU/TCU", kDownloadCache);
        anyDone = true;
    }
    if (TIRO_ExecuteShellFormat(kCommandBufferSize, "rm -f %s*.pem %s*.xml %s.txt", kDownloadCache, kDownloadCache,
                                kDownloadCache) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Cleared certs @ %s", kDownloadCache);
        anyDone = true;
    }
    tiro_clear_cu_cachedata_while_autoupdateoff();
    // The outcome for the directories is only logged and does not change the result. Both are
    // tried even if the first fails.
    for (const char* dir : {kDownloadCache, kInstallCache}) {
        if (TIRO_RemoveDirectory(dir) == FWK_SUCCESS) {
            TIRO_LOG(kZoneValue, " Success in clearing contents of %s directory @ Master Reset", dir);
        } else {
            TIRO_LOG(kZoneWarn, " Error in clearing contents of %s directory @ Master Reset", dir);
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return anyDone ? FWK_SUCCESS : FWK_FAILURE;
}

void TIRO_SetVersionRecordPruner(TIRO_VersionRecordPruner pruner) { g_versionRecordPruner.store(pruner); }

eFwkStatus TIRO_ClearCache_MV_PNDG_VER() {
    TIRO_LOG(kZoneTrace, "+");
    // Read once, so the branch taken and the logged value agree even though the flag is rewritten
    // further down.
    const int flag = mmc_get_image_update();
    TIRO_LOG(kZoneInfo, "Image Update: Update flag value is %d", flag);
    eFwkStatus result = FWK_FAILURE;

    if (flag == kImageUpdateFirstStart) {
        for (const char* dir : {kDownloadCache, kInstallCache}) {
            if (TIRO_RemovePackageArchives(dir) == FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "Removed contents of %s", dir);
            } else {
                TIRO_LOG(kZoneError, "Unable to remove contents of %s", dir);
            }
        }
        TIRO_Remove_Files(InCache("Interrogator_Log.xml").c_str());
        TIRO_Remove_Files(InCache("Encoded_Interrogator_Log.xml").c_str());
        // Its result is not used: -2 just means that no cloud update was left in the cache. When a
        // manifest is found, this adds the 4 s of pauses to the start.
        TIRO_WTCU_to_USB_ClearCache();
        // Pruning must come before the move. It picks the installed records by the types that are
        // pending, and after the move nothing pending would be left to compare with.
        const TIRO_VersionRecordPruner prune = g_versionRecordPruner.load();
        // Without the store's pruning step the move below still replaces records by type.
        if (prune != nullptr && prune() == 0) {
            TIRO_LOG(kZoneInfo, "Previous Version.inf Files in /fs/rwdata/.Version are removed successfully");
        } else {
            TIRO_LOG(kZoneError, "Error in removing Previous Version.inf Files in /fs/rwdata/.Version");
        }
        // The shell expands the glob. With no .inf file pending, mv is given the pattern itself,
        // fails, and the result is -2.
        if (TIRO_ExecuteShellFormat(kMoveLineSize, "mv %s*.inf %s", kPendingDir, kVersionDir) != FWK_SUCCESS) {
            // The flag stays 2: the next start runs the whole clean-up again.
            TIRO_LOG(kZoneError, "Image Update Error: Unable to move %s to %s", kPendingDir, kVersionDir);
        } else {
            TIRO_LOG(kZoneInfo, "Moved Version.inf files from %s to %s", kPendingDir, kVersionDir);
            SendSystemActivated();
            // The flag advances only after the records have moved. A failed write is logged, but
            // the result stays 0 because the move is done.
            if (mmc_set_image_update(kImageUpdatePostProc) == 0) {
                TIRO_LOG(kZoneInfo, "Success in updating flag for IMG_UPDATE_POST_PROC_1");
            } else {
                TIRO_LOG(kZoneError, "Error in updating flag for IMG_UPDATE_POST_PROC_1");
            }
            result = FWK_SUCCESS;
        }
    } else if (flag == kImageUpdatePostProc) {
        // Reached on the run after a completed move: flag 2 became 3 then, and becomes 0 now, so a
        // third run changes nothing.
        SendSystemActivated();
        if (mmc_set_image_update(kImageUpdateNotPending) == 0) {
            TIRO_LOG(kZoneInfo, "Success in updating flag for IMG_UPDATE_NOT_PENDING");
        } else {
            TIRO_LOG(kZoneError, "Error in updating flag for IMG_UPDATE_NOT_PENDING");
        }
        result = FWK_SUCCESS;
    } else {
        // A start with no image update pending, flag 0, also ends here with -2.
        TIRO_LOG(kZoneError, "Image Update Error: Update flag value is %d", flag);
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
