/*
 * Installs the packages of the current list section one after another and records how it ended.
 * TIRO_Install_MPN runs the pre-scripts, walks the entries through InstallPackage, runs the
 * post-scripts and arms the result for the next start; tiro_instlprocess_core_installation then
 * books the section as installed or failed, or leaves it paused. The walk shares its position
 * through the installer data's Pkg_index and its per-package results through TimeRecord->status.
 * Persisted marks, written under a lock and published at once, let a later run pass over what is
 * already installed.
 */
#include "install/install_loop.h"

#include <string>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/vhm_notices.h"
#include "install/app_installer.h"
#include "install/base/cloud_status.h"
#include "install/base/install_timer.h"
#include "install/base/installer.h"
#include "install/base/revoke_list.h"
#include "install/end_steps.h"
#include "install/image_installer.h"
#include "install/manager_messages.h"
#include "install/map_update.h"
#include "install/toggling.h"
#include "install/update_status.h"
#include "install/utility_scripts.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneWarning = 30;
constexpr unsigned kZoneError = 31;

// Cloud status lines of the installation (see cloud_status.h).
constexpr int kCloudStatusInstalling = 2;
constexpr int kCloudStatusInstalled = 6;
constexpr int kCloudStatusInstallFailed = 7;

// The provisioning trouble-code bit of a failed USB provisioning.
constexpr uint32_t kProvisioningDtcBit = 4;

const char* const kInstallDetailsFile = "Tiro_Version.txt";
const char* const kInstallDetailsDirs[] = {"/fs/rwdata/", "/fs/images/tiro_cache/"};
// What a failed installation leaves nothing of: the new images and the records awaiting activation.
const char* const kNewImages = "/fs/images/*_new.img";
const char* const kPendingRecords = "/fs/rwdata/.Pending/*";
// The files of a Wi-Fi cloud update that go once its section is installed.
const char* const kCloudUpdateFiles[] = {
    "CU_BOM.lst",
    "Tiro_cloud_msg.txt",
    "Tiro_korap_cloud_msg.txt",
    "Tiro_base64_cloud_msg.txt",
    "tiro_base64_srvtype1_msgs.txt",
    "tiro_korap_srvtype1_msgs.txt",
    "ODL",
    "encrypted_data_blob.txt",
    "encoded_data_blob.txt",
    "ODL_DIL.xml",
};
const char* const kCloudManifest = "/fs/images/tiro_cache/CU_BOM.lst";
const char* const kProvisioningManifest = "/fs/images/tiro_cache/Prov_BOM.lst";

InstallerData& Data() { return *TIRO_Installer::get_dataObj(); }

bool IsWifiUpdate(int type) { return type == UPDATE_TYPE_WIFI_CU || type == UPDATE_TYPE_WIFI_PROV; }

// The index selects a persist record here, not a package as in the helpers below.
void PublishRecord(int32_t index) {
    TIRO_PersistLock lock(index);
    if (lock.Exists()) TIRO_Write_ImmPersist(index);
}

// The package's persisted installed mark, published at once.
void SetInstalledMark(int32_t index, uint8_t value) {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    // Without the record nothing is stored and the caller is not told; the log of the caller still
    // reports success.
    if (!lock.Exists()) return;
    Obj_PersistData->PostScript_flag[index] = value;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

// A package that failed in its installer is copied and validated again by the next run.
void ForgetCopyAndValidation(int32_t index) {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) return;
    // The first two fields hold for the whole section, the other two for this package alone.
    // PostScript_flag is not touched, so packages installed before the failed one keep their
    // installed marks here.
    Obj_PersistData->Copy_to_cache_flag = 0;
    Obj_PersistData->Version_Validation_Flag = 0;
    Obj_PersistData->VersionInfo_flag[index] = 0;
    Obj_PersistData->Copy[index] = 0;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

// A missing record reads as 0, the same as a section that is not fully installed, so
// ToggleWhenInstalled does not go on to toggle without it.
uint8_t InstallFlag() {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    return lock.Exists() ? Obj_PersistData->Install_flag : 0;
}

void SetInstallFlag() {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) return;
    Obj_PersistData->Install_flag = 1;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

std::string ArchiveInCache(const InstallerData& data, int32_t index) {
    return std::string(TIRO_INSTALL_CACHE) + data.get_packagename(index);
}

void SendWifiNotice(uint32_t id) {
    if (TIRO_SendMcMsg(TIRO_QUE_WIFI, TIRO_APP_NAME, id, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the WiFi", id);
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL", id);
    }
}

// Images and records go together, so that no record is left waiting for an image that is gone. The
// patterns cover the whole section, not just the package that failed.
void DeleteNewImagesAndPendingRecords() {
    TIRO_Delete_Files_With_Pattern(kNewImages);
    TIRO_Delete_Files_With_Pattern(kPendingRecords);
}

// Some entry from `from` on is not installed yet (its persisted installed mark clear).
bool EntryLeftUninstalled(int32_t from, int32_t count) {
    // An empty range gives false: when a call begins after the last entry, `from` equals `count`
    // and a finished walk is not turned into a failure.
    for (int32_t i = from; i < count; ++i) {
        if (TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) == 0) return true;
    }
    return false;
}

// A pop-up utility: its pre-script, else its post-script. 29 when it ran while the vehicle was
// in vehicle-health mode (the installation pauses there); -1 when it has no script (the package
// is passed over); 0 otherwise, whether or not the script succeeded.
int32_t RunPopUpUtility(TIRO_Installer* installer, InstallerData& data, int32_t index) {
    const TIRO_VersionINF* record = data.VersionINF[index];
    const std::string name = data.get_packagename(index);
    TIRO_LOG(kZoneInfo, "DOZOZO:: Installing package %s which is of %s type", name.c_str(), record->Type.c_str());
    int32_t result;
    if (record->PreScriptSet != 0) {
        result = TIRO_Process_Utility(installer, index, 0);
    } else if (record->PostScriptSet != 0) {
        result = TIRO_Process_Utility(installer, index, 1);
    } else {
        return -1;
    }
    // A failed script leaves the installed mark as it was. The caller then hands the entry on to
    // InstallPackage in either case; after a success the mark set below makes it pass there as
    // already installed.
    if (result != TIRO_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in executing the Popup utility");
        return TIRO_OK;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in installing the Popup utility");
    SetInstalledMark(index, 1);
    if (!InstallerData::s_inVHMInstaller.load()) return TIRO_OK;
    // Takes back the mark set a moment ago: the entry at which the installation pauses does not
    // count as installed.
    SetInstalledMark(index, 0);
    TIRO_LOG(kZoneInfo, "DOZOZO::Package %s is of %s type.....Already in VHM mode.Hence disabling VHM", name.c_str(),
             record->Type.c_str());
    if (TIRO_InstallSendToManager(ETIRO_Manager_InVHMModePopup_Utility) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO_SendMessageToQueue Success of ETIRO_Manager_InVHMModePopup_Utility msg");
    } else {
        TIRO_LOG(kZoneError, "TIRO_SendMessageToQueue fail of ETIRO_Manager_InVHMModePopup_Utility msg");
    }
    // Cleared before the pause, so that running the utility again does not pause a second time
    // unless the flag has been set anew.
    InstallerData::s_inVHMInstaller = false;
    return POPUP_UTILITY_IN_VHM;
}

// The progress of the package at `index`: logged, and for a cloud update shown on the HMI (and,
// for the Wi-Fi cloud update, told to the cloud).
void ReportProgress(TIRO_Installer* installer, const InstallerData& data, int32_t index, int32_t count) {
    // The installation fills the upper half of the bar. With 4 packages, index 0 gives 50, index 1
    // gives 50 + 50 / 4 = 62 and index 3 gives 50 + 150 / 4 = 87; the value stays below 100
    // because index is less than count. The count must not be 0, which holds inside the loop that
    // calls this.
    const int percent = 50 + (index * 50) / count;
    TIRO_LOG(kZoneInfo, "DOZOZO:: Installing package %s %d %% complete", data.get_packagename(index).c_str(), percent);
    const int type = data.get_Update_type();
    if (!TIRO_IsCloudUpdateType(type)) return;
    t_ConsCurrentStatus = static_cast<uint8_t>(percent);
    tiro_show_cuprogressbar(static_cast<uint8_t>(percent));
    if (type == UPDATE_TYPE_WIFI_CU) TIRO_ReportStatusToCloud(installer, kCloudStatusInstalling);
}

// Every entry installed in this run (status 1) up to the first that is not: true when all are.
// The archives of the installed ones leave the install cache.
bool AllPackagesInstalled(TIRO_Installer* installer, InstallerData& data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (data.TimeRecord->status[i] == 0) {
            installer->m_bAll_pckgs_installed = false;
            TIRO_LOG(kZoneInfo, "Some of the packages not installed successfully - So no toggling.");
            break;
        }
        // Archives are removed as the walk goes along, so those ahead of the first uninstalled
        // entry are gone even when the answer turns out to be false.
        TIRO_Remove_Files(ArchiveInCache(data, i).c_str());
        installer->m_bAll_pckgs_installed = true;
    }
    return installer->m_bAll_pckgs_installed;
}

// When every package is installed: the cloud update's files go and the pending records are
// armed for the next start. 0, or 24 when the toggling failed.
int32_t ToggleWhenInstalled(TIRO_Installer* installer, InstallerData& data, int32_t count) {
    // The flag is persisted. When an earlier run got as far as setting it, the statuses of this
    // run are not looked at and only the toggling is done.
    if (InstallFlag() == 0) {
        if (AllPackagesInstalled(installer, data, count)) {
            SetInstallFlag();
        } else {
            TIRO_LOG(kZoneInfo, "Seems all pkgs are not installed, m_bAll_pckgs_installed = %d",
                     installer->m_bAll_pckgs_installed ? 1 : 0);
        }
    } else {
        TIRO_LOG(kZoneInfo, "All pkgs are installed but pending toggling");
    }
    // Read again, because the block above may just have set it. A clear flag is no error here:
    // nothing is toggled and the result stays 0.
    if (InstallFlag() == 0) return TIRO_OK;
    if (data.get_Update_type() == UPDATE_TYPE_WIFI_CU) {
        for (const char* name : kCloudUpdateFiles) {
            TIRO_Remove_Files((std::string(TIRO_DOWNLOAD_CACHE) + name).c_str());
        }
    }
    if (CheckInstallTypeAndToggle(installer) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Toggling");
        return TIRO_OK;
    }
    TIRO_LOG(kZoneError, "DOZOZO:: Failed Toggling/Installing Apps/Image.");
    // After a failed toggling nothing may stay armed for the next start, so the records go along
    // with the images. The caller returns this error without a clean-up of its own.
    DeleteNewImagesAndPendingRecords();
    TIRO_LOG(kZoneError, "Section is of %d type", static_cast<int>(data.get_lstObj_pointer()->get_Section_version_value()));
    return INSTALL_ERROR;
}

// What one package came to in the loop.
enum class Step {
    Next,     // go on with the next package
    Stop,     // the package failed in its installer: no later package is installed
    Return,   // the installation ends at once with the result, no clean-up
};

// The package at `index` from its revocation check on; `result` is the loop result.
Step InstallPackage(TIRO_Installer* installer, InstallerData& data, const TIRO_Section_tag& section, int32_t index,
                    int32_t& result) {
    TIRO_VersionINF* record = data.VersionINF[index];
    const std::string name = data.get_packagename(index);
    // A reference into the time record: assigning to it is what AllPackagesInstalled sees later.
    // `result` is shared with the loop in the same way, so a return before the version comparison
    // leaves the value of the preceding package in place.
    int32_t& status = data.TimeRecord->status[index];
    // Comes ahead of the installed mark, so a revoked part number ends the installation even when
    // an earlier run has already installed that package.
    if (Is_MPN_Revoked(&data, record->MPN) != 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: %s is revoked, aborting installation!", record->MPN.c_str());
        result = PKG_REVOKED;
        return Step::Return;
    }
    if (TIRO_GetPackageMark(TIRO_PackageMark::PostScript, index) != 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s is already installed", name.c_str());
        status = 1;
        return Step::Next;
    }
    const std::string archive = data.get_copy_path(index);
    // A missing archive is an error only for a package not yet installed in this run, since the
    // archives of installed packages are removed. With status 1 the walk passes on just below.
    if (TIRO_IsFilePresent(archive.c_str()) != FWK_SUCCESS && status != 1) {
        TIRO_LOG(kZoneError, "DOZOZO:: Installer could not find %s contained in the LST File", archive.c_str());
        result = PKG_DWNLD_PKG_NOT_FOUND;
        return Step::Return;
    }
    TIRO_LOG(kZoneInfo, "Installer could find %s contained in the LST File", archive.c_str());
    if (status == 1) return Step::Next;
    // Serial numbers are compared only when both sides carry one. An empty ESN in the section or
    // in the record lets the package through.
    if (!section.ESN.empty() && !record->ESN.empty() && section.ESN != record->ESN) {
        TIRO_LOG(kZoneError, "ESN of the package does not match with ESN of Section defined in LST");
        result = VER_ESN_MISMATCH;
        return Step::Return;
    }
    TIRO_LOG(kZoneInfo, "ESN is same");

    // TIRO_OK means here that the package has to be installed. Other values cover both a package
    // that is already there and a real comparison error; AlreadyInstalled tells them apart.
    result = static_cast<int32_t>(TIRO_CompareVersion_MPN(record, static_cast<uint32_t>(index)));
    if (result != TIRO_OK) {
        if (record->AlreadyInstalled[index] != 0) {
            // Filed already: counted as installed, and no failure of the section (also when
            // only installed packages follow it, as on a resumed run).
            data.BgMap_flag = false;
            status = 1;
            TIRO_LOG(kZoneInfo, "DOZOZO:: Version is same ");
            result = TIRO_OK;
            TIRO_LOG(kZoneInfo, "No Error");
        } else {
            // The error stays in `result` but the walk goes on, as this is not a failure in the
            // installer. The next package that reaches the comparison overwrites it.
            TIRO_LOG(kZoneError, "Error in Comparison with Version.inf");
        }
        return Step::Next;
    }
    TIRO_LOG(kZoneInfo, "Version is different");

    // Set together with the choice of installer, so that a failure clears the directory this
    // installer extracts to. The branches that leave it null return before it is used.
    const char* extractDir = nullptr;
    switch (record->SaveLocationClass) {
        case INF_SAVE_LOCATION_MP:
            TIRO_LOG(kZoneInfo, "DOZOZO:: Save Location is /fs/mp");
            TIRO_LOG(kZoneInfo, "DOZOZO:: Installer starting %s package of %s", name.c_str(), section.Name.c_str());
            // Started only where an installer runs; each path that starts the timer also reaches
            // StopTimer at the end of the function.
            StartTimer(*data.TimeRecord);
            result = TIRO_Install_Apps(installer);
            extractDir = TIRO_APPS_EXTRACT_DIR;
            break;
        case INF_SAVE_LOCATION_IMAGES:
            TIRO_LOG(kZoneInfo, "DOZOZO:: Save Location is /fs/images/");
            TIRO_LOG(kZoneInfo, "Save Location is /fs/images");
            TIRO_LOG(kZoneInfo, "DOZOZO:: Installer starting %s package of %s", name.c_str(), section.Name.c_str());
            StartTimer(*data.TimeRecord);
            result = TIRO_Install_Images(installer);
            extractDir = TIRO_MAP_EXTRACT_DIR;
            break;
        case INF_SAVE_LOCATION_TMP:
            // Utilities run only in the script passes and as pop-ups.
            TIRO_LOG(kZoneInfo, "DOZOZO:: Save Location is /tmp/");
            return Step::Next;
        default:
            TIRO_LOG(kZoneError, "DOZOZO:: Invalid Save Location");
            return Step::Next;
    }

    Step step = Step::Next;
    const int type = data.get_Update_type();
    if (result == TIRO_OK) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: %s Image Package is installed successfully from the Section %s", name.c_str(),
                 section.Name.c_str());
        status = 1;
        // The mark is published before the archive is removed. A restart between the two finds the
        // package marked and passes over it before looking for the file; in the opposite order the
        // package could be missing both its mark and its archive.
        SetInstalledMark(index, 1);
        TIRO_Remove_Files(ArchiveInCache(data, index).c_str());
        if (IsWifiUpdate(type)) SendWifiNotice(WIFI_SERVICE_PKG_INSTALLED);
    } else {
        // Only a failure inside an installer comes here. The copy and validation marks and the
        // half-filled extraction directory go, so that the next run does not build on them.
        ForgetCopyAndValidation(index);
        if (TIRO_ClearDir(extractDir) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in clearing %s directory", extractDir);
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in clearing %s directory", extractDir);
        }
        TIRO_LOG(kZoneError, "DOZOZO:: Unable to install %s of %s", name.c_str(), section.Name.c_str());
        if (IsWifiUpdate(type)) SendWifiNotice(WIFI_SERVICE_PKG_INSTALL_FAILED);
        step = Step::Stop;
    }
    StopTimer(*data.TimeRecord);
    // Needs the stopped timer, and is stored for failed packages as well as for installed ones.
    data.TimeRecord->install_time[index] = TIRO_Time_diff(*data.TimeRecord);
    return step;
}

}  // namespace

// Runs in a fixed order: pre-scripts, the walk over the packages, post-scripts, toggling. Each
// stage starts only when the one before it ended with TIRO_OK. A failed script pass returns at
// once without deleting new images, whereas a walk that ends with an error falls through to the
// clean-up below it.
int32_t TIRO_Install_MPN(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    InstallerData& data = Data();
    for (const char* dir : kInstallDetailsDirs) {
        TIRO_Remove_Files((std::string(dir) + kInstallDetailsFile).c_str());
    }
    int32_t result = TIRO_PreProcessingScript_Utility(installer);
    if (result != TIRO_OK) {
        TIRO_LOG(kZoneTrace, "-");
        return result;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in executing the preprocessing script utility package/s");
    PublishRecord(PERSIST_INSTALL_SESSION);

    const TIRO_Section_tag* section = data.get_lstObj_pointer()->current_section();
    // The loop body dereferences the section, so it relies on a positive count being given only
    // when there is one.
    const int32_t count = TIRO_SectionPackageCount(section);
    const bool silent = section != nullptr && section->has_option(LST_OPT_SilentInstall);
    const int mode = data.get_UpdateMode_type();
    const bool announce = !silent && (mode == UPDATE_MODE_USB || mode == UPDATE_MODE_USB_PROV);
    bool stopped = false;  // a package failed in its installer
    // Pkg_index is more than a loop counter: the installers take the package in work from it, so
    // it must stay on this entry until InstallPackage has returned.
    data.Pkg_index = 0;
    // The emergency call is tested between packages; this loop does not break into an installer
    // that is already running.
    while (data.Pkg_index < count && g_eCallActive.load() == 0) {
        const int32_t index = data.Pkg_index;
        // Sent before the test for a failed package, so the entry after a failed one is still
        // announced once before the loop ends.
        if (announce) {
            if (TIRO_SendUpdateStatus(index, count) == FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL", TIRO_MSG_UPDATE_STATUS);
            } else {
                TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL", TIRO_MSG_UPDATE_STATUS);
            }
        } else {
            TIRO_LOG(kZoneInfo, "SILENT_INSTALL is enabled");
        }
        // After a failed package nothing of a later one runs, its pop-up utility included.
        if (stopped) break;
        if (data.VersionINF[index] == nullptr) {
            TIRO_LOG(kZoneError, "DOZOZO:: No version record of %s", data.get_packagename(index).c_str());
            result = TIRO_ERROR;
            break;
        }
        if (data.VersionINF[index]->Type == "PopUpUtility") {
            const int32_t popUp = RunPopUpUtility(installer, data, index);
            if (popUp == POPUP_UTILITY_IN_VHM) {
                TIRO_LOG(kZoneTrace, "-");
                return popUp;
            }
            // No script means nothing to run: the entry skips progress and installation, and its
            // status and mark stay as they are. The index has to be advanced here because continue
            // bypasses the increment at the end of the loop.
            if (popUp < 0) {
                ++data.Pkg_index;
                continue;
            }
        }
        ReportProgress(installer, data, index, count);
        const Step step = InstallPackage(installer, data, *section, index, result);
        if (step == Step::Return) {
            TIRO_LOG(kZoneTrace, "-");
            return result;
        }
        stopped = step == Step::Stop;
        // Advanced after a failure too. If the last package fails, the count ends the loop and the
        // error is still in `result`.
        ++data.Pkg_index;
    }
    // An emergency call that ends the walk early leaves the section incomplete: never installed.
    if (result == TIRO_OK && g_eCallActive.load() != 0 && EntryLeftUninstalled(data.Pkg_index, count)) {
        TIRO_LOG(kZoneError, "DOZOZO:: Emergency call active, installation of the section stopped");
        result = TIRO_ERROR;
    }

    // Everything the section has prepared is dropped, including images of packages that installed
    // well, because a section is activated as a whole or not at all.
    if (result != TIRO_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failed Toggling/Installing Apps/Image.");
        DeleteNewImagesAndPendingRecords();
        TIRO_LOG(kZoneError, "DOZOZO:: Failure in installation(%d/TIRO_Error)", result);
        TIRO_LOG(kZoneTrace, "-");
        return result;
    }
    result = TIRO_PostProcessingScript_Utility(installer);
    if (result != TIRO_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failure in executing the post processing script utility packages");
        TIRO_LOG(kZoneTrace, "-");
        return result;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in executing the post processing script utility packages");
    TIRO_LOG(kZoneInfo, "DOZOZO:: Updation is done, ready for toggling all packages");
    result = ToggleWhenInstalled(installer, data, count);
    // The last step of the bar, which ReportProgress never reaches by itself.
    if (TIRO_IsCloudUpdateType(data.get_Update_type())) tiro_show_cuprogressbar(100);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

namespace {

// A transaction's second phase completed: the directive file that was kept as ".old" while it
// ran takes its name back, and the session names it so.
void RestoreDirectiveFile() {
    // Applies only when no transaction is open any more while the session still has one saved.
    if (get_Transaction_flag(ObjTrans_session) != 0) return;
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (!lock.Exists() || ObjInstall_session->transaction_saved == 0) return;
    }
    const std::string kept = TIRO_GetInstallSessionDirective();
    static const std::string kOld = ".old";
    // The name must be longer than the suffix, so a bare ".old" is not taken and the restored name
    // cannot be empty. "A.lst.old" becomes "A.lst".
    const bool endsOld = kept.size() > kOld.size() && kept.compare(kept.size() - kOld.size(), kOld.size(), kOld) == 0;
    if (!endsOld || TIRO_IsFilePresent(kept.c_str()) != FWK_SUCCESS) return;
    const std::string target = kept.substr(0, kept.size() - kOld.size());
    // Makes room for the rename. The result is not looked at, since there may be no file of that
    // name.
    TIRO_RemoveFile(target.c_str());
    if (TIRO_RenameFile(kept.c_str(), target.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Moved back from %s to %s after its successful installation!", kept.c_str(),
                 target.c_str());
        // Changes the session without publishing it; the write of the install session in
        // RecordInstalledSection does that.
        TIRO_SetInstallSessionDirective(target);
    } else {
        TIRO_LOG(kZoneError, "Failed to rename from %s to %s after its successful installation!", kept.c_str(),
                 target.c_str());
    }
}

// Books a finished section in the transaction, install session and update records, then deletes
// the directive file of a Wi-Fi provisioning or cloud update. A record that does not exist is
// passed over, and no step here changes the result of the installation.
void RecordInstalledSection(TIRO_Installer* installer, InstallerData& data) {
    TIRO_LOG(kZoneInfo, "DOZOZO:: Installation of Packages is successful");
    const int type = data.get_Update_type();
    if (TIRO_IsCloudUpdateType(type)) TIRO_ReportStatusToCloud(installer, kCloudStatusInstalled);
    // Must run before transaction_saved is cleared further down, as it does nothing once that
    // field is 0.
    RestoreDirectiveFile();
    {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        if (lock.Exists() && ObjTrans_session->Transaction_flag != 0) {
            ObjTrans_session->Trans_Install_flag = 1;
            TIRO_LOG(kZoneInfo, "Trans Install is set");
            TIRO_Write_ImmPersist(PERSIST_TRANSACTION_SESSION);
        }
    }
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) ObjInstall_session->install_status_flag = 1;
    }
    if (data.Utility_flag) {
        // A section with a utility is run again in full by a later list: it never counts as done.
        {
            TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
            if (lock.Exists()) ObjInstall_session->install_status_flag = 0;
        }
        TIRO_ResetPersistData();
        TIRO_LOG(kZoneInfo, "One of the Packages is Utility.");
    }
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            ObjInstall_session->transaction_saved = 0;
            ObjInstall_session->update_mode = static_cast<uint32_t>(data.get_UpdateMode_type());
            // One write publishes the whole session: the restored directive name, the install
            // status, the cleared transaction and the update mode.
            TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
        }
    }
    // Comes after the reset for utilities, so that the flag stands at the end whatever that reset
    // does to the record.
    SetInstallFlag();

    const char* manifest = nullptr;
    if (type == UPDATE_TYPE_WIFI_PROV) manifest = kProvisioningManifest;
    // Tested second, so the cloud manifest wins should a type satisfy both conditions. For other
    // types the pointer stays null and no file is removed.
    if (TIRO_IsCloudUpdateType(type)) manifest = kCloudManifest;
    if (manifest != nullptr) {
        if (TIRO_RemoveFile(manifest) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Directive file %s removed successfully after installation!", manifest);
        } else {
            TIRO_LOG(kZoneWarning, "Failed to remove directive file %s after installation!", manifest);
        }
    }
}

// Also reached when the installation ended early, for instance on a revoked package or a failed
// pre-script, where TIRO_Install_MPN did no clean-up of its own.
void RecordFailedSection(TIRO_Installer* installer, InstallerData& data) {
    TIRO_LOG(kZoneError, "DOZOZO:: Installation of Packages is Unsuccessful");
    if (TIRO_IsCloudUpdateType(data.get_Update_type())) TIRO_ReportStatusToCloud(installer, kCloudStatusInstallFailed);
    if (data.get_UpdateMode_type() == UPDATE_MODE_USB_PROV) {
        // The provisioning trouble code stands while the module is not provisioned.
        if (TIRO_Get_ProvFlag() == 0) {
            if (sendDTCBitfromApptoDiag(kProvisioningDtcBit, 1) == 0) {
                TIRO_LOG(kZoneInfo, "DID DTC bit is set\n");
            } else {
                TIRO_LOG(kZoneError, "Error in setting the DID DTC bit\n");
            }
        } else if (sendDTCBitfromApptoDiag(kProvisioningDtcBit, 0) == 0) {
            TIRO_LOG(kZoneInfo, "DID DTC bit is cleared\n");
        } else {
            TIRO_LOG(kZoneError, "Error in clearing the DID DTC bit\n");
        }
    }
    TIRO_ResetTransactionAndParse();
    // Called for every failure; it changes nothing unless the session's directive is the .old file
    // found in the download cache.
    tiro_handle_install_failure_if_trans();
}

}  // namespace

int32_t tiro_instlprocess_core_installation(TIRO_Installer* installer) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Installation of an entire LST is initiated");
    InstallerData& data = Data();
    const int32_t result = TIRO_Install_MPN(installer);
    // A pause is neither success nor failure: no status, flag or directive file is touched here,
    // so the installation can be taken up again. The code is returned for the caller to act on.
    if (result == POPUP_UTILITY_IN_VHM) {
        TIRO_LOG(kZoneInfo, "DOZOZO::Due to popup utility and VHM mode,installation is paused");
    } else if (result == TIRO_OK) {
        RecordInstalledSection(installer, data);
        TIRO_LOG(kZoneInfo, "Installation of an entire BOM is Completed");
        if (data.get_UpdateMode_type() == UPDATE_MODE_USB_PROV) tiro_instlprocess_post_usbprov_installation(installer);
    } else {
        RecordFailedSection(installer, data);
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
