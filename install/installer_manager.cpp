/*
 * Handles the install thread's messages: it picks the installer for an update type and drives it
 * through download, installation and phone-link transfer. A download request first clears what the
 * previous medium left, then runs the pre-installation; an install request validates versions,
 * installs, reports to the manager and runs the post-installation. The current update type is the
 * state that links the handlers: GetInstaller sets it, and the install request and the phone-link
 * callbacks rely on it. Persistent records are touched under a TIRO_PersistLock held for a short
 * block. Outcomes reach the manager mainly as messages, so a handler can return FWK_SUCCESS after
 * a failed installation.
 */
#include "install/installer_manager.h"

#include <cstring>

#include "common/cache_cleanup.h"
#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msg_payload.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/tiro_types.h"
#include "common/vin_check.h"
#include "install/install_loop.h"
#include "install/installer_media.h"
#include "install/manager_messages.h"
#include "install/post_installation.h"
#include "install/pre_installation.h"
#include "install/usb_installer.h"
#include "packages/version_extract.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZoneMap = 53;
constexpr uint32_t kPackagePathMax = 256;  // path of 0x724 with its terminator
const char* const kCloudManifest = "/fs/images/tiro_cache/CU_BOM.lst";

void LogNoInstaller(int type) {
    TIRO_LOG(kZoneError, "DOZOZO:: Failed to get Installer Object for Given UpdateType=%d", type);
}

}  // namespace

// Each medium is created once and lives for the life of the process, whichever install thread
// uses it. A medium that is not there is null, so its update types take the no-installer path of
// every handler.
InstallerManager::InstallerManager()
    : InstallerManager(TIRO_UsbInstallerMedium(), TIRO_WiFiMedium(), TIRO_TetherMedium()) {}

// The two USB types share one installer object, and so do the two WiFi types; Initialize(type) is
// what tells the object which of them is meant. UPDATE_TYPE_NONE gets no entry, so a lookup with
// it yields null.
InstallerManager::InstallerManager(TIRO_Installer* usb, TIRO_Installer* wifi, TIRO_Installer* tether)
    : m_current_update_type(UPDATE_TYPE_NONE) {
    m_installers[UPDATE_TYPE_USB] = usb;
    m_installers[UPDATE_TYPE_USB_PROV] = usb;
    m_installers[UPDATE_TYPE_WIFI_CU] = wifi;
    m_installers[UPDATE_TYPE_WIFI_PROV] = wifi;
    m_installers[UPDATE_TYPE_TETHER] = tether;
}

// Looking up an installer also changes state: the type becomes current before the search and stays
// current even if no installer is found. Code that needs the previous type must read it before
// this call. The pointer returned is whatever Initialize gives, so callers test it for null.
TIRO_Installer* InstallerManager::GetInstaller(int type) {
    m_current_update_type = type;
    const auto it = m_installers.find(type);
    if (it == m_installers.end() || it->second == nullptr) {
        TIRO_LOG(kZoneInfo, "No installer for update type %d", type);
        return nullptr;
    }
    return it->second->Initialize(type);
}

// Guards the phone-link callbacks against messages that arrive when another update type is
// current. It has to run before ReadyInstaller(UPDATE_TYPE_TETHER), which makes the phone link
// current and would let every such message pass.
bool InstallerManager::PhoneLinkUpdateIsCurrent(const char* what) const {
    if (m_current_update_type == UPDATE_TYPE_TETHER) {
        return true;
    }
    TIRO_LOG(kZoneError, "%s refused: current update type is %d, not the phone link", what, m_current_update_type);
    return false;
}

// Adds to GetInstaller the condition that the shared installer data exists, so that handlers can
// test one pointer for both. The current type has changed even when null is returned.
TIRO_Installer* InstallerManager::ReadyInstaller(int type) {
    TIRO_Installer* installer = GetInstaller(type);
    if (installer == nullptr) {
        LogNoInstaller(type);
        return nullptr;
    }
    return TIRO_Installer::get_dataObj() != nullptr ? installer : nullptr;
}

// ---- download request ------------------------------------------------------------------------

namespace {

// The directive files of the download cache, in the order they are deleted, and the update types
// each belongs to.
struct DirectiveRow {
    const char* name;  // null: the vehicle's VIN with ".lst"
    int owners[2];     // the update types whose directive file it is (-1: none)
};
const DirectiveRow kDirectiveFiles[] = {
    {"install.lst", {UPDATE_TYPE_USB, -1}},
    {"autoinstall.lst", {UPDATE_TYPE_USB, -1}},
    {nullptr, {UPDATE_TYPE_USB_PROV, -1}},
    {"CU_BOM.lst", {UPDATE_TYPE_TETHER, UPDATE_TYPE_WIFI_CU}},
    {"Prov_BOM.lst", {UPDATE_TYPE_WIFI_PROV, -1}},
};
const char* const kDirectiveCompanions[] = {"", ".trans", ".old"};

// The two medium families: USB (0 and 1) and cloud (2 and above; 11, none, is told apart first).
bool IsUsbFamily(int type) { return type == UPDATE_TYPE_USB || type == UPDATE_TYPE_USB_PROV; }
// The test is a plain "greater than", so it also holds for UPDATE_TYPE_NONE (11); a caller must
// rule that value out first, as Reset_PreswitchingInfo does for the current type.
bool IsCloudFamily(int type) { return type > UPDATE_TYPE_USB_PROV; }

// Changes the record in memory without a TIRO_Write_ImmPersist of its own. It takes the
// PERSIST_SW_UPDATE lock itself, so callers here do not hold that lock when calling it.
void ClearParseFlags() {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) return;
    Obj_PersistData->LST_Parse = 0;
    Obj_PersistData->LST_Validation = 0;
}

}  // namespace

// Compares the previous update type with the new one, so it must run before GetInstaller
// overwrites the current type. From USB to WIFI_CU, the parse flags and the USB packages in the
// cache are cleared; from USB to USB_PROV the family is the same, so both are kept. The result is
// FWK_SUCCESS even if clearing the cache failed.
eFwkStatus InstallerManager::Reset_PreswitchingInfo(int newType) {
    const int current = m_current_update_type;
    eFwkStatus cleared = FWK_FAILURE;
    if (current == UPDATE_TYPE_NONE) {
        ClearParseFlags();
    } else if (IsCloudFamily(current) && IsUsbFamily(newType)) {
        ClearParseFlags();
        cleared = TIRO_WTCU_to_USB_ClearCache();
    } else if (IsUsbFamily(current) && IsCloudFamily(newType)) {
        ClearParseFlags();
        cleared = TIRO_USB_to_WTCU_ClearCache();
    }
    // The status starts as a failure, so this message appears only when a cache clearing ran and
    // succeeded, not on a first request or within one family.
    if (cleared == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Packages and directive files copied during WCU / TCU updation are cleared from %s\n",
                 TIRO_DOWNLOAD_CACHE);
    }
    // Runs for every request, also within one family: going from WIFI_CU to WIFI_PROV keeps the
    // cache but deletes CU_BOM.lst, which belongs to the old type.
    RemoveDirectiveFilesExcept(newType);
    return FWK_SUCCESS;
}

// Keeps the rows owned by the given type and deletes the others with their companions. For
// UPDATE_TYPE_TETHER, CU_BOM.lst stays, while install.lst, autoinstall.lst, the VIN list and
// Prov_BOM.lst go.
void InstallerManager::RemoveDirectiveFilesExcept(int type) {
    const std::string vin = TIRO_GetVin();
    for (const DirectiveRow& row : kDirectiveFiles) {
        if (row.owners[0] == type || row.owners[1] == type) continue;
        std::string name;
        if (row.name != nullptr) {
            // The VIN becomes part of a path that is deleted, so it is used only after the path
            // check. If it fails, this one row is skipped and the rest are still processed.
            name = row.name;
        } else if (TIRO_IsValidVinForPath(vin.c_str())) {
            name = vin + ".lst";
        } else {
            TIRO_LOG(kZoneError, "The VIN cannot name a directive file: the VIN list is not deleted");
            continue;
        }
        for (const char* companion : kDirectiveCompanions) {
            const std::string path = std::string(TIRO_DOWNLOAD_CACHE) + name + companion;
            TIRO_LOG(kZoneMap, "Deleting directive File %s", path.c_str());
            TIRO_RemoveFile(path.c_str());
        }
    }
}

// The order matters: save the wake-up flag, read the request, clean up after the previous medium,
// select the installer, then prepare and check the download. A request whose medium info cannot be
// read changes neither the current type nor the cache.
eFwkStatus InstallerManager::OnDownload(HFWKAPP hApp) {
    {
        // The inner block releases the lock before Reset_PreswitchingInfo, which can lock the same
        // record again.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) Obj_PersistData->WakeUp_flag = B_Wakeup.load();
    }
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Handle is Null");
        return FWK_SUCCESS;
    }
    DownloadMediumInfo info;
    if (!TIRO_ReadMsgPayload(hApp, &info, sizeof(info))) {
        TIRO_LOG(kZoneError, "DOZOZO:: Download medium info is not available");
        return FWK_FAILURE;
    }
    const int type = static_cast<int>(info.update_type);
    Reset_PreswitchingInfo(type);
    TIRO_Installer* installer = ReadyInstaller(type);
    if (installer == nullptr) {
        return FWK_FAILURE;
    }
    // The wake-up flag is spent here, after its value was copied into the record above. A request
    // that ends before this point leaves it set for the next one.
    B_Wakeup = 0;
    InstallStatusUpdateToDID419E(installer, 0);
    if (installer->PreDownloadMediumSpecific() != 0) {
        return FWK_FAILURE;
    }
    // Every result, success included, goes through the error handler together with the request's
    // resource case, and the handler's status becomes the reply.
    const int result = tiro_instlprocess_pre_installation(installer, false);
    return tiro_handle_pre_installation_errors(installer, result, info.resource_case);
}

// ---- installation request --------------------------------------------------------------------

namespace {

// The downloaded packages of a cloud update go into the install cache, where the installation
// takes them. A resumed installation finds them there already. A package that cannot be moved
// keeps its path and is installed from there.
void MoveCloudPackagesToInstallCache(InstallerData& data, bool resume) {
    // Moves or, on resume, merely re-points each package of the current section. The target is the
    // cache constant joined directly to the package name, so the constant must end with a
    // separator.
    const int32_t count = TIRO_SectionPackageCount(data.get_lstObj_pointer()->current_section());
    for (int32_t i = 0; i < count; ++i) {
        const std::string target = std::string(TIRO_INSTALL_CACHE) + data.get_packagename(i);
        if (resume) {
            data.set_copy_path(i, target);
            TIRO_LOG(kZoneInfo, "DOZOZO::(Extraction resume) Package path taken as %s", target.c_str());
            continue;
        }
        // The old path is read before it can be replaced. The mv fallback is given the cache
        // directory rather than the full target, so the file keeps its own base name, which must
        // equal the package name for the new path to fit.
        const std::string from = data.get_copy_path(i);
        // rename() first; across file systems mv copies, the paths as its arguments.
        const bool moved = TIRO_RenameFile(from.c_str(), target.c_str()) == FWK_SUCCESS ||
                           TIRO_ExecuteArgv({"mv", from, TIRO_INSTALL_CACHE}) == FWK_SUCCESS;
        if (moved) {
            TIRO_LOG(kZoneInfo, "DOZOZO::Moved package successfully from %s to %s", from.c_str(), TIRO_INSTALL_CACHE);
            data.set_copy_path(i, target);
        } else {
            TIRO_LOG(kZoneError, "DOZOZO::Moving package from %s to %s failed.", from.c_str(), TIRO_INSTALL_CACHE);
            TIRO_LOG(kZoneError, "DOZOZO::Package path will be taken as %s", from.c_str());
        }
    }
}

// The phase tells the manager where the installation stopped: OnInstall passes 4 for the medium's
// preparation on resume, 3 for version validation and 2 for the core installation.
void SendInstallFail(int32_t result, int32_t phase, int32_t type) {
    const InstallErrorInfo error{result, phase, type};
    TIRO_InstallSendToManager(ETIRO_Manager_InstallFail, sizeof error, &error);
}

// A cloud update whose manifest is gone (installed in full): its inventory is to be posted, and
// the update check counts as done now.
void NoteCloudUpdateInstalled() {
    {
        // Without the update record the function returns at once, and the date and ignition
        // records below are not written either.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (!lock.Exists()) return;
        Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 1;
        TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    }
    // Each of the two records is locked, written and released in turn; a missing one is passed
    // over. No field is changed here.
    for (int32_t index : {PERSIST_SYSTEM_DATE, PERSIST_IGNITION_COUNT}) {
        TIRO_PersistLock lock(index);
        if (lock.Exists()) TIRO_Write_ImmPersist(index);
    }
}

}  // namespace

// A fresh request uses the type the last download made current; a resumed one takes it from the
// persistent record. Both paths then share the package move, version validation, core
// installation, message to the manager and post-installation.
eFwkStatus InstallerManager::OnInstall(HFWKAPP hApp) {
    if (hApp == nullptr) {
        return FWK_FAILURE;
    }
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists()) Obj_PersistData->WakeUp_flag = B_Wakeup.load();
    }
    // With no current type the installer stays null: a fresh request then ends quietly below,
    // while a resumed one replaces the pointer.
    TIRO_Installer* installer =
        (m_current_update_type != UPDATE_TYPE_NONE) ? GetInstaller(m_current_update_type) : nullptr;
    uint8_t resume = 0;
    if (!TIRO_ReadMsgPayload(hApp, &resume, sizeof(resume))) {
        TIRO_LOG(kZoneError, "FwkGetMsgData Is resume  Update info failed");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "FwkGetMsgData Is resume Update :%d", resume);
    if (resume != 0) {
        // The type is copied out under the lock and used after its release, so the installer calls
        // below run without holding the record.
        int type = UPDATE_TYPE_NONE;
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) {
                Obj_PersistData->LST_Parse = 0;
                Obj_PersistData->LST_Validation = 0;
                type = static_cast<int>(Obj_PersistData->update_type);
            }
        }
        // No return is needed here: UPDATE_TYPE_NONE has no installer entry, so the null check
        // after GetInstaller ends the request.
        if (type == UPDATE_TYPE_NONE) {
            TIRO_LOG(kZoneError, "Failed to get update_type from Obj_PersistData! Cannot resume Installation!!");
        }
        installer = GetInstaller(type);
        if (installer == nullptr || TIRO_Installer::get_dataObj() == nullptr) {
            TIRO_LOG(kZoneError, "FwkGetMsgData l_InstallObj or InstallerData_pointer is NULL");
            return FWK_FAILURE;
        }
        // Raised before the medium's preparation and the installation run, and lowered after the
        // post-installation at the end of this method.
        TIRO_Installer::get_dataObj()->Resume_flag = true;
        const int r = installer->PreInstallMediumSpecific(true);
        // Tested before the general error check so that waiting for the USB medium sends its own
        // message and no InstallFail. The handler still returns FWK_FAILURE, because nothing was
        // installed.
        if (r == WAIT_FOR_USB) {
            TIRO_LOG(kZoneInfo, "Waiting  for USB connection for Map and Nav voice resuming\n");
            TIRO_InstallSendToManager(ETIRO_Manager_WaitForUSBConnection);
            return FWK_FAILURE;
        }
        if (r != 0) {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in pre-installation process, stop installation !!!");
            SendInstallFail(r, 4, m_current_update_type);
            return FWK_FAILURE;
        }
        // Vehicle-health mode is requested from this handler only on resume. If the message cannot
        // be sent, only the log line is missing and the installation goes on.
        if (installer->isVHMToBeStarted()) {
            if (TIRO_InstallSendToManager(ETIRO_Manager_StartVHM) == FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "DOZOZO:: Sent ETIRO_Manager_StartVHM");
            }
        }
    } else if (installer == nullptr) {
        return FWK_SUCCESS;  // nothing to install for the current update type
    }
    InstallerData* data = TIRO_Installer::get_dataObj();
    if (data == nullptr) {
        return FWK_SUCCESS;
    }
    // This type comes from the installer data, not from m_current_update_type. USB types skip the
    // move, so their packages are installed from the paths they already have.
    const int type = data->get_Update_type();
    if (type == UPDATE_TYPE_WIFI_CU || type == UPDATE_TYPE_TETHER || type == UPDATE_TYPE_WIFI_PROV) {
        MoveCloudPackagesToInstallCache(*data, resume != 0);
    }

    // A failed validation is reported by message and ends the request before any package is
    // installed; the post-installation is not run.
    int32_t r = tiro_instlprocess_valdiate_version(installer);
    if (r != TIRO_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in validation of version, stop installation !!!");
        SendInstallFail(r, 3, m_current_update_type);
        return FWK_SUCCESS;
    }
    r = tiro_instlprocess_core_installation(installer);
    // This result is a pause rather than an outcome: the manager gets neither InstallSuccess nor
    // InstallFail, and the post-installation is skipped.
    if (r == POPUP_UTILITY_IN_VHM) {
        TIRO_LOG(kZoneInfo, "DOZOZO::This is a popup utility in VHM mode scenario,Hence installation will not continue");
        return FWK_SUCCESS;
    }
    if (r == TIRO_OK) {
        // The atomic flag is turned into one byte, 0 or 1, which is the whole payload of
        // InstallSuccess.
        const uint8_t yetToActivate = TIRO_Installer::m_bYetToActivate_flag.load() ? 1 : 0;
        TIRO_LOG(kZoneInfo, "tiro_isYetToActivation :%d\n", yetToActivate);
        // While CU_BOM.lst is still in the cache, the cloud update is not counted as complete.
        // WIFI_PROV is left out because its directive file is Prov_BOM.lst. The record is written
        // before InstallSuccess is sent, so the note is in place when the manager reacts.
        if ((m_current_update_type == UPDATE_TYPE_WIFI_CU || m_current_update_type == UPDATE_TYPE_TETHER) &&
            TIRO_IsFilePresent(kCloudManifest) != FWK_SUCCESS) {
            NoteCloudUpdateInstalled();
        }
        TIRO_InstallSendToManager(ETIRO_Manager_InstallSuccess, sizeof yetToActivate, &yetToActivate);
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in installation of packages!!!");
        TIRO_LOG(kZoneError, "DOZOZO:: Installation of Packages is Unsuccessfull\n");
        SendInstallFail(r, 2, m_current_update_type);
    }
    // Runs after success and failure alike, with the core result as its argument. The manager's
    // message has been sent by then, so a failure here is only logged.
    if (tiro_instlprocess_post_installation(installer, r) == 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Success in post installation settings!!!");
    } else {
        TIRO_LOG(kZoneError, "DOZOZO::Error in post installation settings!!!");
    }
    // The post-installation reset the update record: nothing of this installation is left to
    // resume, so a later update in this process (a section with Delay, a failure) starts fresh
    // rather than from the recorded list.
    data->Resume_flag = false;
    return FWK_SUCCESS;
}

// ---- session records -------------------------------------------------------------------------

eFwkStatus InstallerManager::OnTransactionWTCU(HFWKAPP /*hApp*/) {
    {
        // The install session is marked and written before the transaction session is cleared, so
        // a stop between the two leaves the transaction record intact. The blocks are independent:
        // if one record is missing, the other is still handled.
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            ObjInstall_session->transaction_saved = 1;
            TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
            TIRO_LOG(kZoneInfo, "Transaction info saved");
        } else {
            TIRO_LOG(kZoneError, "ObjInstall_session = NULL");
        }
    }
    {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        if (lock.Exists()) {
            ObjTrans_session->Transaction_flag = 0;
            ObjTrans_session->update_mode = UPDATE_MODE_NONE;
            memset(ObjTrans_session->lst_file_name, 0, sizeof ObjTrans_session->lst_file_name);
            TIRO_Write_ImmPersist(PERSIST_TRANSACTION_SESSION);
        } else {
            TIRO_LOG(kZoneError, "ObjTrans_session = NULL");
        }
    }
    return FWK_SUCCESS;
}

// Returns the records to a state without a running update, ready for a new cloud manifest.
// TIRO_ClearTransactionSession is called between the two blocks, while no lock is held.
eFwkStatus InstallerManager::OnNewWTCuManifest(HFWKAPP /*hApp*/) {
    TIRO_ResetPersistData();
    TIRO_ResetCUPersistData();
    // One record lock at a time: the records are never locked in a nested order here.
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            ObjInstall_session->install_status_flag = 0;
        }
    }
    TIRO_ClearTransactionSession();
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            ObjInstall_session->transaction_saved = 0;
        }
        // This write also stores the install_status_flag cleared in the first block, which belongs
        // to the same record.
        TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
    }
    return FWK_SUCCESS;
}

// Counterpart of NoteCloudUpdateInstalled: lowers the flag that asks for the inventory to be
// posted and writes the record at once, so that the request does not return after a restart.
eFwkStatus InstallerManager::OnResetPostDil(HFWKAPP /*hApp*/) {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, "Object Obj_PersistData = NULL");
        return FWK_SUCCESS;
    }
    Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 0;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    return FWK_SUCCESS;
}

// ---- resource release --------------------------------------------------------------------------

eFwkStatus InstallerManager::OnSetResourceReleaseResponse(HFWKAPP hApp) {
    DownloadMediumInfo info;
    if (!TIRO_ReadMsgPayload(hApp, &info, sizeof(info))) {
        TIRO_LOG(kZoneError, "DOZOZO:: Download medium info is not available");
        return FWK_FAILURE;
    }
    const int type = static_cast<int>(info.update_type);
    TIRO_Installer* installer = ReadyInstaller(type);
    if (installer == nullptr) {
        return FWK_FAILURE;
    }
    // The flag is set before the message goes out, so it already holds when the manager moves on
    // to the download. The received medium info is sent back unchanged, which keeps the update
    // type and resource case of the original request.
    installer->m_bResourcesReleased = true;
    return TIRO_InstallSendToManager(ETIRO_Manager_ResourceReleaseResponse_Go_to_Download, sizeof info, &info);
}

// ---- phone-link transfer -----------------------------------------------------------------------

eFwkStatus InstallerManager::ManageDownload(HFWKAPP /*hApp*/) {
    // There is no check of the current type here: this call makes the phone link current, which
    // lets the later chunk and pause callbacks through PhoneLinkUpdateIsCurrent.
    TIRO_Installer* installer = ReadyInstaller(UPDATE_TYPE_TETHER);
    if (installer == nullptr) {
        return FWK_FAILURE;
    }
    return installer->DownloadManager();
}

eFwkStatus InstallerManager::ManageDownloadCallbacks(HFWKAPP hApp) {
    if (!PhoneLinkUpdateIsCurrent("ETIRO_Installer_TetherChunkCopied")) {
        return FWK_FAILURE;
    }
    // The buffer is zeroed and at most 255 of its 256 bytes are requested, so the path stays
    // terminated even when the payload fills the request.
    char path[kPackagePathMax] = {};
    if (FwkGetMsgData(hApp, path, sizeof path - 1) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkGetMsgData of the downloaded package path failed");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Downloaded Package path = %s", path);
    TIRO_Installer* installer = ReadyInstaller(UPDATE_TYPE_TETHER);
    if (installer == nullptr) {
        return FWK_FAILURE;
    }
    return installer->HandleDownloadCallbacks(path);
}

eFwkStatus InstallerManager::ManageDownloadPauseCallbacks(HFWKAPP hApp) {
    if (!PhoneLinkUpdateIsCurrent("ETIRO_Installer_TetherPauseResult")) {
        return FWK_FAILURE;
    }
    // The pause result is one byte, passed to the installer uninterpreted; an unreadable payload
    // stops here, so the initial 0 is not taken for a result.
    uint8_t result = 0;
    if (!TIRO_ReadMsgPayload(hApp, &result, sizeof(result))) {
        TIRO_LOG(kZoneError, "FwkGetMsgData of the pause result failed");
        return FWK_FAILURE;
    }
    TIRO_Installer* installer = ReadyInstaller(UPDATE_TYPE_TETHER);
    if (installer == nullptr) {
        return FWK_FAILURE;
    }
    return installer->HandleDownloadPauseCallbacks(result);
}

// A disconnect during another update type is ignored and counts as handled, unlike the two
// callbacks above, which return FWK_FAILURE. GetInstaller is used instead of ReadyInstaller, so
// the installer is told of the loss even without installer data.
eFwkStatus InstallerManager::ManageDownloadFailureBczMediumDisconnect(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "Medium used for downloading = %d", m_current_update_type);
    if (!PhoneLinkUpdateIsCurrent("DOWNLOAD_MediumDisconnected")) {
        return FWK_SUCCESS;
    }
    TIRO_Installer* installer = GetInstaller(m_current_update_type);
    if (installer != nullptr) {
        installer->HandleDownloadMediaDisconnected();
    } else {
        LogNoInstaller(m_current_update_type);
    }
    return FWK_SUCCESS;
}
