/*
 * Runs an update from a USB stick: finds the list on the stick or a kept copy, decides whether
 * that list is new, unfinished or done, and copies its packages to their cache paths.
 * PreDownloadMediumSpecific decides from the persisted session, ManifestfilePath supplies a
 * working list, and CopyLSTToCache keeps it in the cache when needed, taking the file name from
 * the stick path that ManifestfilePath stored. DownloadPackages copies package by package and
 * publishes a mark after each, so an interrupted run can skip what is done.
 */
#include "install/usb_installer.h"

#include <cstring>
#include <mutex>

#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/tiro_types.h"
#include "common/vin_check.h"
#include "install/base/install_timer.h"
#include "install/manager_messages.h"
#include "install/package_ops.h"
#include "install/pre_installation.h"
#include "install/update_status.h"
#include "install/usb_space.h"
#include "inventory/write_patrol/write_patrol.h"
#include "packages/manifest_selection.h"
#include "packages/version_checks.h"
#include "packages/version_inf.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr const char* kWorkingListFolder = "/tmp/";
constexpr const char* kPackageFolder = "Lumo";
constexpr const char* kLastUnsignedRecord = "/tmp/Version.inf";
constexpr size_t kListPathMax = 1023;

std::mutex g_listPathMutex;
std::string g_listFilePath;  // under g_listPathMutex

// Cuts a path beyond 1023 characters without an error: one of 1030 loses its last 7, and with them
// the end of the file name that FileNameOf later takes from it.
void SetListFilePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_listPathMutex);
    g_listFilePath = path.substr(0, kListPathMax);
}

// For /tmp/install.lst the last slash is at index 4, so the result starts at 5: install.lst. A
// path without a slash comes back whole, one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Present(const std::string& path) { return TIRO_IsFilePresent(path.c_str()) == FWK_SUCCESS; }

InstallerData& Data() { return *TIRO_Installer::get_dataObj(); }

std::string SessionListName() { return TIRO_GetInstallSessionDirective(); }

// Records the list as the install session's list name; the record reaches storage with its next
// publication.
void SetSessionListName(const std::string& path) { TIRO_SetInstallSessionDirective(path); }

bool TransactionPending() {
    TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
    return lock.Exists() && ObjInstall_session->transaction_saved != 0;
}

void AnnouncePackage(int32_t index, int32_t count) {
    if (TIRO_SendUpdateStatus(index, count) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL", TIRO_MSG_UPDATE_STATUS);
    }
}

}  // namespace

// Returns a copy made under the mutex, so the caller's string stays unchanged when another thread
// stores a new path.
std::string TIRO_GetUsbListFilePath() {
    std::lock_guard<std::mutex> lock(g_listPathMutex);
    return g_listFilePath;
}

// The medium is built on the first call; callers share this one object and must not delete it.
TIRO_Installer* TIRO_UsbInstallerMedium() {
    static TIRO_UsbInstaller medium;
    return &medium;
}

// ---- Directive comparison -----------------------------------------------------------------------

int32_t tiro_instlprocess_compare_directve_reset_perstdata(TIRO_Installer* /*installer*/) {
    // A differing list clears the old state and returns TIRO_OK. The same list returns TIRO_OK
    // when this mode's session is unfinished or a transaction is saved, otherwise
    // LST_ALREADY_PROCESSED. Modes other than the two USB ones change nothing. Each lock ends with
    // its block, so this function holds no two record locks at once and calls the reset helpers
    // with none held.
    InstallerData& data = Data();
    const int mode = data.get_UpdateMode_type();
    if (mode != UPDATE_MODE_USB_PROV && mode != UPDATE_MODE_USB) return TIRO_OK;

    // This value serves the log line only; the decision below rests on transaction_saved in the
    // install session.
    uint8_t trans = 0;
    {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        if (lock.Exists()) trans = ObjTrans_session->Transaction_flag;
    }
    uint8_t wakeUp = 0;
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) wakeUp = Obj_PersistData->WakeUp_flag;
    }
    TIRO_LOG(kZoneInfo, "Directive File %s", SessionListName().c_str());
    TIRO_LOG(kZoneInfo, "Trans flag  %d, Wake up flag %d", trans, wakeUp);

    if (TIRO_CalculateCompare_Hash_Lst(mode) != 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Directive Files are different");
        TIRO_ResetPersistData();
        data.BgMap_flag = false;
        // A new list starts from nothing: after a restart neither the previous list's
        // transaction nor its session flags may come back, so all three records are published.
        TIRO_ClearTransactionSession();
        {
            TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
            if (lock.Exists()) {
                ObjInstall_session->install_status_flag = 0;
                ObjInstall_session->transaction_saved = 0;
                TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
            }
        }
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) {
                Obj_PersistData->bstart_2ndPartofMap = 0;
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        }
        // The flag is raised once CheckInstallTypeAndToggle has armed the next start. From then on
        // the pending records belong to software waiting for that start, so a new list must not
        // wipe them.
        if (!TIRO_Installer::m_bYetToActivate_flag.load()) {
            if (TIRO_ClearDir(TIRO_INF_PENDING_DIR) != FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "Error in clearing %s directory\n", TIRO_INF_PENDING_DIR);
            }
        }
        return TIRO_OK;
    }

    uint8_t completed = 0;
    uint8_t transaction = 0;
    uint32_t sessionMode = UPDATE_MODE_NONE;
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            completed = ObjInstall_session->install_status_flag;
            transaction = ObjInstall_session->transaction_saved;
            sessionMode = ObjInstall_session->update_mode;
        }
    }
    if (completed == 0 && sessionMode == static_cast<uint32_t>(mode)) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Directive Files are same");
        TIRO_LOG(kZoneInfo, "Installation was incomplete Wake up flag %d", wakeUp);
        // A set wake-up flag means the run was broken off in a previous ignition cycle. Clearing
        // both list flags and publishing them at once makes the pre-installation parse the list
        // again; within the same cycle the earlier parse still holds.
        if (wakeUp != 0) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Installation was incomplete from previous ignition cycle");
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) {
                Obj_PersistData->LST_Validation = 0;
                Obj_PersistData->LST_Parse = 0;
                TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            }
        } else {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Installation was incomplete in this ignition cycle");
        }
        return TIRO_OK;
    }
    // Reached when the same list is finished or was run under another mode. A saved transaction
    // still has a phase to go, so the persisted data is reset and the list runs again instead of
    // being refused.
    if (transaction != 0) {
        TIRO_ResetPersistData();
        TIRO_LOG(kZoneInfo, "Trans Session is set\n");
        return TIRO_OK;
    }
    TIRO_LOG(kZoneInfo, "LST File is already processed\n");
    return LST_ALREADY_PROCESSED;
}

// An already processed list is reported to the manager here and then turned into -2, so
// LST_ALREADY_PROCESSED itself is not returned. The installed packages are removed after the
// comparison, whatever its result.
int TIRO_UsbInstaller::PreDownloadMediumSpecific() {
    TIRO_LOG(kZoneInfo, "DOZOZO:: USB update started ....!!");
    Map_Index = -1;
    NavIndex = -1;
    int result = tiro_instlprocess_compare_directve_reset_perstdata(this);
    if (result == LST_ALREADY_PROCESSED) {
        TIRO_InstallSendToManager(ETIRO_Manager_LSTAlreadyProcessed);
        result = -2;
    }
    tiro_remove_InstalledPacks(this);
    return result;
}

// ---- Finding and keeping the list ------------------------------------------------------------------

int TIRO_UsbInstaller::ResumeManifestfile(std::string& path) {
    // Looks for a list left by an earlier run; a resume takes precedence over a saved transaction.
    // The resume uses the session's list name, the transaction searches the download cache by the
    // names its update type allows. The path is written only when the file exists; otherwise
    // TIRO_ERROR sends ManifestfilePath to the stick.
    InstallerData& data = Data();
    std::string name;
    if (data.Resume_flag.load()) {
        name = SessionListName();
        // A kept name such as /tmp/install.lst.old loses its last four characters when that file
        // exists, giving /tmp/install.lst, which must itself be present below to be resumed.
        if (name.find(".old") != std::string::npos && Present(name)) name.resize(name.size() - 4);
    } else if (TransactionPending()) {
        TIRO_LOG(kZoneInfo, "2nd phase of Transaction to be resumed");
        if (data.get_Update_type() == UPDATE_TYPE_USB) {
            const std::string install = std::string(TIRO_DOWNLOAD_CACHE) + "install.lst";
            const std::string autoinstall = std::string(TIRO_DOWNLOAD_CACHE) + "autoinstall.lst";
            if (Present(install)) {
                name = install;
            } else if (Present(autoinstall)) {
                name = autoinstall;
            }
            if (!name.empty()) {
                TIRO_LOG(kZoneInfo, "LST File exists in the path %s", name.c_str());
            } else {
                TIRO_LOG(kZoneError, "install.lst or autoinstall.lst File does not Exist");
            }
        } else {
            const std::string vin = TIRO_GetVin();
            if (TIRO_IsValidVinForPath(vin.c_str())) {
                name = std::string(TIRO_DOWNLOAD_CACHE) + vin + ".lst";
            } else {
                TIRO_LOG(kZoneError, "VIN %s cannot name a list file", vin.c_str());
            }
        }
    }
    if (!name.empty() && Present(name)) {
        path = name;
        TIRO_LOG(kZoneInfo, "LST File %s is present in cache", name.c_str());
        TIRO_LOG(kZoneInfo, "Resuming Installation");
        return TIRO_OK;
    }
    return TIRO_ERROR;
}

// Prefers a kept list and otherwise takes the stick's: the VIN's list for UPDATE_TYPE_USB_PROV,
// else install.lst before autoinstall.lst. That list is copied to /tmp/, or to the download cache
// if that fails, so later steps read a copy. For a list from the stick, path and session name
// change only after a copy succeeded.
int TIRO_UsbInstaller::ManifestfilePath(std::string& path) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Manifest file Path for USB...");
    std::string cached;
    if (ResumeManifestfile(cached) == TIRO_OK) {
        path = cached;
        TIRO_LOG(kZoneInfo, "LST File  is present in cache %s", path.c_str());
        return TIRO_OK;
    }

    InstallerData& data = Data();
    // Names are appended directly here and in DownloadPackages, so the mount path must end in a
    // slash.
    const std::string mount = TIRO_GetUsbMedium().mountPath;
    std::string list;
    if (data.get_Update_type() == UPDATE_TYPE_USB_PROV) {
        const std::string vin = TIRO_GetVin();
        if (!TIRO_IsValidVinForPath(vin.c_str())) {
            TIRO_LOG(kZoneError, "VIN %s cannot name a list file", vin.c_str());
            return TIRO_ERROR;
        }
        list = mount + vin + ".lst";
        if (!Present(list)) {
            TIRO_LOG(kZoneError, "LST File is not exist in the path %s", list.c_str());
            return TIRO_ERROR;
        }
    } else {
        list = mount + "install.lst";
        if (!Present(list)) list = mount + "autoinstall.lst";
        if (!Present(list)) {
            TIRO_LOG(kZoneError, "install.lst or autoinstall.lst File does not Exist");
            return TIRO_ERROR;
        }
    }
    SetListFilePath(list);
    TIRO_LOG(kZoneInfo, "LST File exists in the path %s", list.c_str());

    {
        // A list newly taken from the stick starts without a saved transaction; otherwise
        // ResumeManifestfile could go back to a cached list next time.
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) ObjInstall_session->transaction_saved = 0;
    }
    data.get_lstObj_pointer()->Reset_Lst_Sections();

    const std::string fileName = FileNameOf(TIRO_GetUsbListFilePath());
    std::string destination = kWorkingListFolder + fileName;
    if (TIRO_CopyFile(list.c_str(), destination.c_str()) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "copy successful from source %s to destination %s", list.c_str(), destination.c_str());
    } else {
        TIRO_LOG(kZoneError, "copy unsuccessful from source %s to destination %s.Hence trying to copy to cache",
                 list.c_str(), destination.c_str());
        destination = TIRO_DOWNLOAD_CACHE + fileName;
        if (TIRO_CopyFile(list.c_str(), destination.c_str()) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "copy unsuccessful from source %s to destination %s.Hence exiting", list.c_str(),
                     destination.c_str());
            return MEM_NOSPACE_TO_COPY;
        }
    }
    path = destination;
    SetSessionListName(destination);
    TIRO_LOG(kZoneTrace, "-");
    return TIRO_OK;
}

// Sets listToCache when a package is not a utility. The scan ends at the first such package: with
// utility, image, utility it stops at index 1, and the third is neither looked for nor read. A
// missing file or a failed record read ends it with that error. The source paths must be filled in
// before the call.
int TIRO_UsbInstaller::FindIfImageTypePresent(bool& listToCache) {
    InstallerData& data = Data();
    listToCache = false;
    if (data.Pkg_count < 1) return TIRO_ERROR;
    for (int32_t i = 0; i < data.Pkg_count && i < TIRO_MAX_PACKAGES; ++i) {
        const std::string source = data.get_source_path(i);
        if (!Present(source)) {
            TIRO_LOG(kZoneError, "Package %s is not present in USB", source.c_str());
            return LST_PKG_FILE_NOT_FOUND;
        }
        TIRO_VersionINF record;
        const uint32_t result = TIRO_ReadStickVersionRecord(this, source, &record, VER_UNABLE_TO_FIND_VER_FILE);
        if (result != 0) return static_cast<int>(result);
        TIRO_LOG(kZoneInfo, "Type of pkg is %s", record.Type.c_str());
        if (Is_UtilityType(&record) == 0) {
            TIRO_LOG(kZoneInfo,
                     "Packages in Lst is Image type or is a transaction case.Hence setting the flag to copy lst "
                     "from /tmp to cache");
            listToCache = true;
            return TIRO_OK;
        }
    }
    return TIRO_OK;
}

// Decides where the list is kept from now on. One with a non-utility package, or under the
// transaction flag, is copied to the cache under its own file name, where ResumeManifestfile looks
// for the second phase of a transaction; others stay in /tmp/. The working copy must already lie
// in /tmp/.
int TIRO_UsbInstaller::CopyLSTToCache(std::string& path) {
    TIRO_LOG(kZoneTrace, "+");
    const std::string fileName = FileNameOf(TIRO_GetUsbListFilePath());
    bool listToCache = false;
    const int found = FindIfImageTypePresent(listToCache);
    if (found != TIRO_OK) {
        TIRO_LOG(kZoneError, "Finding Packages type failed");
        return found;
    }
    int result = TIRO_OK;
    const std::string working = kWorkingListFolder + fileName;
    std::string kept = working;
    if (listToCache || Data().get_transaction_flag()) {
        TIRO_LOG(kZoneInfo,
                 "One of the packages in Lst is Image type or this is a transaction type.Hence copying lst from "
                 "/tmp/ to cache area");
        kept = TIRO_DOWNLOAD_CACHE + fileName;
        if (TIRO_CopyFile(working.c_str(), kept.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "copy successful from source %s to destination %s", working.c_str(), kept.c_str());
        } else {
            TIRO_LOG(kZoneError, "copy unsuccessful from source %s to destination %s", working.c_str(), kept.c_str());
            result = TIRO_ERROR;
        }
    } else {
        TIRO_LOG(kZoneInfo, "None of the packages in Lst is Image type.Hence not copying lst from /tmp/ to cache area");
    }
    TIRO_LOG(kZoneInfo, "LST file path is being set to %s", kept.c_str());
    SetSessionListName(kept);
    path = kept;
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// ---- Copy to cache ----------------------------------------------------------------------------------

int TIRO_UsbInstaller::DownloadPackages() {
    InstallerData& data = Data();
    data.set_Pkg_dir(TIRO_GetUsbMedium().mountPath + kPackageFolder);
    TIRO_LOG(kZoneInfo, "pkg dir %s", data.get_Pkg_dir().c_str());
    return CopyToCache();
}

// Copies the section's packages in list order and stops at the first failure. Packages copied
// before it keep their marks and are skipped next time while their files are there. A missing
// source gives LST_PKG_FILE_NOT_FOUND, a failed copy or an active emergency call PKG_COPY_FAILURE.
int TIRO_UsbInstaller::CopyToCache() {
    TIRO_LOG(kZoneTrace, "+");
    StopWritePatrolThread();
    InstallerData& data = Data();
    const std::string dir = data.get_Pkg_dir();
    // A resume may go on without the stick's folder, since its packages can already lie in the
    // cache.
    if (TIRO_IsDirPresent(dir.c_str()) != FWK_SUCCESS && !data.Resume_flag.load()) {
        TIRO_LOG(kZoneError, "DOZOZO:: Unable to Open the package directory in USB %s", dir.c_str());
        TIRO_SyncFileSystems();
        return TIRO_ERROR;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Able to Open the package directory %s", dir.c_str());

    StartTimer(*data.TimeRecord);
    int result = TIRO_ERROR;
    int32_t copied = 0;
    const TIRO_Section_tag* section = TIRO_InstallerSection();
    const int32_t count = TIRO_SectionPackageCount(section);
    const bool silent = section != nullptr && section->has_option(LST_OPT_SilentInstall);
    for (int32_t i = 0; i < count; ++i) {
        if (silent) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: SILENT_INSTALL is enabled");
        } else {
            AnnouncePackage(i, section->Entry_count);
        }
        const std::string target = data.get_copy_path(i);
        // The Copy mark alone does not prove a copy: if the file is gone, the package is copied
        // again. A PostScript mark is enough without the file.
        const bool inCache = TIRO_GetPackageMark(TIRO_PackageMark::Copy, i) != 0 && Present(target);
        if (inCache || TIRO_GetPackageMark(TIRO_PackageMark::PostScript, i) != 0) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s already copied/downloaded to cache",
                     data.get_packagename(i).c_str());
            // A skip does not set result, so the last package returns success itself. With two
            // cached packages, index 0 continues and index 1 returns TIRO_OK; falling out of the
            // loop would report the initial TIRO_ERROR.
            if (i == count - 1) return TIRO_OK;
            continue;
        }
        const std::string source = data.get_source_path(i);
        if (!Present(source)) {
            result = LST_PKG_FILE_NOT_FOUND;
            break;
        }
        // A map or navigation-voice package that a resume pointed back at the stick is installed
        // from there: copying the file onto itself would truncate the stick's package.
        if (target == source) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Pkg %s is installed from %s, not copied",
                     data.get_packagename(i).c_str(), source.c_str());
            TIRO_UsbPublishCopyMark(i, true);
            result = TIRO_OK;
            continue;
        }
        // The copier forgets a stop request that arrives after one copy finished and before its
        // clean-up; an emergency call stays marked, so it is asked before every package.
        if (g_eCallActive.load() != 0) {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in Copying %s to %s", data.get_packagename(i).c_str(),
                     target.c_str());
            result = PKG_COPY_FAILURE;
            break;
        }
        TIRO_LOG(kZoneInfo, "DOZOZO:: Copying to %s", target.c_str());
        // The block copier flushes the copy to the device (fsync) before it reports success, so
        // a power cut right after the Copy entry is published cannot leave a marked package with
        // lost blocks.
        if (TIRO_CopyLargeFile(source.c_str(), target.c_str()) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in Copying %s to %s", data.get_packagename(i).c_str(),
                     target.c_str());
            result = PKG_COPY_FAILURE;
            break;
        }
        TIRO_LOG(kZoneInfo, "DOZOZO:: Copied to %s", target.c_str());
        TIRO_UsbPublishCopyMark(i, true);
        result = TIRO_OK;
        ++copied;
        data.set_Pkg_dir(TIRO_INSTALL_CACHE);
    }
    // A break also lands here, so time, count and file-system sync cover a run that failed part
    // way.
    StopTimer(*data.TimeRecord);
    data.TimeRecord->copy_time = TIRO_Time_diff(*data.TimeRecord);
    data.TimeRecord->pkgs_copied = copied;
    TIRO_LOG(kZoneInfo, "DOZOZO:: Number of pkgs copied to cache %d", copied);
    TIRO_LOG(kZoneInfo, "DOZOZO:: Time taken for copy to cache %lf", data.TimeRecord->copy_time);
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// ---- The other slots ----------------------------------------------------------------------------------

int TIRO_UsbInstaller::PreInstallMediumSpecific(bool resume) {
    TIRO_LOG(kZoneInfo, "Resume update resumeUsbUpdate \n");
    return tiro_instlprocess_resume_pre_installation(this, resume, true);
}

TIRO_Installer* TIRO_UsbInstaller::Initialize(int type) {
    return TakeUpdateType(type, type == UPDATE_TYPE_USB || type == UPDATE_TYPE_USB_PROV);
}

int TIRO_UsbInstaller::validate_available_space() { return TIRO_UsbValidateAvailableSpace(this); }

int TIRO_UsbInstaller::set_resume_copy_path() { return TIRO_UsbSetResumeCopyPath(this); }

uint64_t TIRO_UsbInstaller::GetSizeofPkgsToBeInstalled(const std::string& path) {
    return TIRO_GetFileSize(path.c_str());
}

// This and the next three slots have no work on a stick: CopyToCache does the copying within its
// own call, so no separate download reports back, pauses or ends.
int TIRO_UsbInstaller::HandleDownloadCallbacks(const char* /*path*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

int TIRO_UsbInstaller::DownloadManager() {
    TIRO_LOG(kZoneInfo, "USB medium: no download manager");
    return 0;
}

int TIRO_UsbInstaller::HandleDownloadPauseCallbacks(uint8_t /*result*/) {
    TIRO_LOG(kZoneInfo, "USB medium: no download pause");
    return 0;
}

int TIRO_UsbInstaller::HandleDownloadMediaDisconnected() {
    TIRO_LOG(kZoneInfo, "USB medium: no download to end");
    return 0;
}

// True only for a one-package section whose record in /tmp/ parses and names a utility; a missing
// or unreadable record gives false. The record is not matched against the section's package, so it
// must stem from that package when this is asked.
bool TIRO_UsbInstaller::HasOnlyOneUtility() {
    if (TIRO_SectionPackageCount(TIRO_InstallerSection()) != 1 || !Present(kLastUnsignedRecord)) return false;
    TIRO_VersionINF record;
    if (TIRO_Parse_INF(record, kLastUnsignedRecord) != 0) {
        TIRO_LOG(kZoneError, "Error in Parsing the INF File %s", kLastUnsignedRecord);
        return false;
    }
    TIRO_LOG(kZoneInfo, "Success in Parsing the INF File %s", kLastUnsignedRecord);
    return Is_UtilityType(&record) != 0;
}
