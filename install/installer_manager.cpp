#include "install/installer_manager.h"

#include <cstring>

#include "common/msgq.h"
#include "common/msg_payload.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/tiro_result_codes.h"
#include "common/tiro_types.h"
#include "install/installer_media.h"
#include "install/usb_installer.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr uint32_t kPackagePathMax = 256;  // path of 0x724 with its terminator

eFwkStatus SendToManager(uint32_t msgId, uint32_t length, const void* data) {
    const eFwkStatus status = TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_INSTALL_THREAD_NAME, msgId,
                                                      length, data);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Failed to send message %u to %s", static_cast<unsigned>(msgId), TIRO_MGR_THREAD_NAME);
    }
    return status;
}

void LogNoInstaller(int type) {
    TIRO_LOG(kZoneError, "DOZOZO:: Failed to get Installer Object for Given UpdateType=%d", type);
}

}  // namespace

// Each medium is created once and lives for the life of the process, whichever install thread
// uses it. A medium that is not there is null, so its update types take the no-installer path of
// every handler.
InstallerManager::InstallerManager()
    : InstallerManager(TIRO_UsbInstallerMedium(), TIRO_WiFiMedium(), TIRO_TetherMedium()) {}

InstallerManager::InstallerManager(TIRO_Installer* usb, TIRO_Installer* wifi, TIRO_Installer* tether)
    : m_current_update_type(UPDATE_TYPE_NONE) {
    m_installers[UPDATE_TYPE_USB] = usb;
    m_installers[UPDATE_TYPE_USB_PROV] = usb;
    m_installers[UPDATE_TYPE_WIFI_CU] = wifi;
    m_installers[UPDATE_TYPE_WIFI_PROV] = wifi;
    m_installers[UPDATE_TYPE_TETHER] = tether;
}

TIRO_Installer* InstallerManager::GetInstaller(int type) {
    m_current_update_type = type;
    const auto it = m_installers.find(type);
    if (it == m_installers.end() || it->second == nullptr) {
        TIRO_LOG(kZoneInfo, "No installer for update type %d", type);
        return nullptr;
    }
    return it->second->Initialize(type);
}

bool InstallerManager::PhoneLinkUpdateIsCurrent(const char* what) const {
    if (m_current_update_type == UPDATE_TYPE_TETHER) {
        return true;
    }
    TIRO_LOG(kZoneError, "%s refused: current update type is %d, not the phone link", what, m_current_update_type);
    return false;
}

TIRO_Installer* InstallerManager::ReadyInstaller(int type) {
    TIRO_Installer* installer = GetInstaller(type);
    if (installer == nullptr) {
        LogNoInstaller(type);
        return nullptr;
    }
    return TIRO_Installer::get_dataObj() != nullptr ? installer : nullptr;
}

// ---- download and installation requests ----------------------------------------------------
// The download pipeline (pre-installation, space check, copy or download) and the installation
// pipeline (version validation, package installation, post-installation) are not part of this
// program yet. A request for a medium that exists is answered with a failure, never with a
// success the engine did not earn; a request without a medium takes the no-installer path.

eFwkStatus InstallerManager::OnDownload(HFWKAPP hApp) {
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
    TIRO_Installer* installer = ReadyInstaller(type);
    if (installer == nullptr) {
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneError, "DOZOZO:: Download of update type %d cannot run: no download pipeline", type);
    const InstallErrorInfo error{TIRO_ERROR, 4, 0};
    SendToManager(ETIRO_Manager_DownloadFail, sizeof error, &error);
    return FWK_FAILURE;
}

eFwkStatus InstallerManager::OnInstall(HFWKAPP hApp) {
    if (hApp == nullptr) {
        return FWK_FAILURE;
    }
    TIRO_Installer* installer =
        (m_current_update_type != UPDATE_TYPE_NONE) ? GetInstaller(m_current_update_type) : nullptr;
    uint8_t resume = 0;
    if (!TIRO_ReadMsgPayload(hApp, &resume, sizeof(resume))) {
        TIRO_LOG(kZoneError, "FwkGetMsgData Is resume  Update info failed");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "FwkGetMsgData Is resume Update :%d", resume);
    int phase = 2;
    if (resume != 0) {
        int type = UPDATE_TYPE_NONE;
        {
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (lock.Exists()) type = static_cast<int>(Obj_PersistData->update_type);
        }
        if (type == UPDATE_TYPE_NONE) {
            TIRO_LOG(kZoneError, "Failed to get update_type from Obj_PersistData! Cannot resume Installation!!");
        }
        installer = GetInstaller(type);
        if (installer == nullptr || TIRO_Installer::get_dataObj() == nullptr) {
            TIRO_LOG(kZoneError, "FwkGetMsgData l_InstallObj or InstallerData_pointer is NULL");
            return FWK_FAILURE;
        }
        phase = 4;
    } else if (installer == nullptr || TIRO_Installer::get_dataObj() == nullptr) {
        return FWK_SUCCESS;  // nothing to install for the current update type
    }
    TIRO_LOG(kZoneError, "DOZOZO:: Installation of update type %d cannot run: no installation pipeline",
             m_current_update_type);
    const InstallErrorInfo error{TIRO_ERROR, phase, m_current_update_type};
    SendToManager(ETIRO_Manager_InstallFail, sizeof error, &error);
    return FWK_FAILURE;
}

// ---- session records -------------------------------------------------------------------------

eFwkStatus InstallerManager::OnTransactionWTCU(HFWKAPP /*hApp*/) {
    {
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
    {
        TIRO_PersistLock lock(PERSIST_TRANSACTION_SESSION);
        if (lock.Exists()) {
            ObjTrans_session->Transaction_flag = 0;
            ObjTrans_session->reserved1 = 0;
            ObjTrans_session->Trans_Install_flag = 0;
            ObjTrans_session->update_mode = UPDATE_MODE_NONE;
            memset(ObjTrans_session->lst_file_name, 0, sizeof ObjTrans_session->lst_file_name);
        }
        TIRO_Write_ImmPersist(PERSIST_TRANSACTION_SESSION);
    }
    {
        TIRO_PersistLock lock(PERSIST_INSTALL_SESSION);
        if (lock.Exists()) {
            ObjInstall_session->transaction_saved = 0;
        }
        TIRO_Write_ImmPersist(PERSIST_INSTALL_SESSION);
    }
    return FWK_SUCCESS;
}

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
    installer->m_bResourcesReleased = true;
    return SendToManager(ETIRO_Manager_ResourceReleaseResponse_Go_to_Download, sizeof info, &info);
}

// ---- phone-link transfer -----------------------------------------------------------------------

eFwkStatus InstallerManager::ManageDownload(HFWKAPP /*hApp*/) {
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
