#include "install/install_thread.h"

#include <cstdint>
#include <iterator>

#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "install/base/revoke_list.h"
#include "install/installer_manager.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {

constexpr eFwkStatus kNullHandle = 2;
constexpr eFwkStatus kNoAppName = 22;

// A table handler: the thread's installer manager runs member X; no manager, nothing to do.
template <eFwkStatus (InstallerManager::*X)(HFWKAPP)>
eFwkStatus InstallManagerCallback(HFWKAPP hApp) {
    auto* manager = static_cast<InstallerManager*>(FwkGetThreadSpecificData(hApp));
    if (manager == nullptr) {
        return FWK_SUCCESS;
    }
    return (manager->*X)(hApp);
}

const _FwkProtocolCallbackHandler install_mgr_protocol_handlers[] = {
    {ETIRO_Manager_DownloadRequest, InstallManagerCallback<&InstallerManager::OnDownload>},
    {ETIRO_Manager_InstallRequest, InstallManagerCallback<&InstallerManager::OnInstall>},
    {ETIRO_Manager_Activate_Transaction, InstallManagerCallback<&InstallerManager::OnTransactionWTCU>},
    {ETIRO_Installer_SetResourceReleaseResponse,
     InstallManagerCallback<&InstallerManager::OnSetResourceReleaseResponse>},
    {ETIRO_Manager_Consider_NewManifest, InstallManagerCallback<&InstallerManager::OnNewWTCuManifest>},
    {ETIRO_Manager_ResetPostDIL, InstallManagerCallback<&InstallerManager::OnResetPostDil>},
};

const _FwkProtocolCallbackHandler install_self_protocol_handlers[] = {
    {ETIRO_Installer_DownloadNext, InstallManagerCallback<&InstallerManager::ManageDownload>},
};

const _FwkProtocolCallbackHandler install_framework_protocol_handlers[] = {
    {ETIRO_Installer_TetherChunkCopied, InstallManagerCallback<&InstallerManager::ManageDownloadCallbacks>},
    {ETIRO_Installer_TetherPauseResult, InstallManagerCallback<&InstallerManager::ManageDownloadPauseCallbacks>},
    {DOWNLOAD_MediumDisconnected,
     InstallManagerCallback<&InstallerManager::ManageDownloadFailureBczMediumDisconnect>},
};

template <size_t N>
eFwkStatus Attach(HFWKAPP hApp, const char* source, const _FwkProtocolCallbackHandler (&table)[N]) {
    const eFwkStatus status =
        FwkAttachCallbacksToDispatcher(hApp, source, table, static_cast<uint32_t>(std::size(table)));
    if (status != FWK_SUCCESS) {
        TIRO_LOG(31, "FwkAttachCallbacksToDispatcher Failed for %s - Status(%d)", source, status);
    }
    return status;
}

}  // namespace

eFwkStatus Tiro_InstallOnStart(HFWKAPP hApp) {
    TIRO_LOG(11, "+");
    if (hApp == nullptr) {
        return kNullHandle;
    }
    // The engine's first use of the installer data: the revoke lists are read now, with the
    // module root known, and once for the life of the process.
    TIRO_LoadRevokeLists(TIRO_Installer::get_dataObj());
    auto* manager = new InstallerManager();
    // The manager's start record (the persisted record pointers) comes with the thread; the
    // engine reaches the records through their globals, so the copy is only checked.
    TiroMgrStartRecord start;
    if (FwkGetMsgData(hApp, &start, sizeof start) != FWK_SUCCESS) {
        TIRO_LOG(55, "FwkGetMsgData of the start record failed");
    }
    eFwkStatus result = FwkSetThreadSpecificData(hApp, manager);
    if (result != FWK_SUCCESS) {
        TIRO_LOG(31, "FwkSetThreadSpecificData failed - Status(%d)", result);
        delete manager;
    }
    if (Attach(hApp, TIRO_MGR_THREAD_NAME, install_mgr_protocol_handlers) != FWK_SUCCESS) {
        result = FWK_FAILURE;
    }
    if (Attach(hApp, TIRO_INSTALL_THREAD_NAME, install_self_protocol_handlers) != FWK_SUCCESS) {
        result = FWK_FAILURE;
    }
    if (Attach(hApp, TIRO_APP_NAME, install_framework_protocol_handlers) != FWK_SUCCESS) {
        result = FWK_FAILURE;
    }
    TIRO_LOG(11, "-");
    return result;
}

eFwkStatus Tiro_InstallOnStop(HFWKAPP hApp) {
    TIRO_LOG(11, "+");
    if (hApp == nullptr) {
        return kNullHandle;
    }
    auto* manager = static_cast<InstallerManager*>(FwkGetThreadSpecificData(hApp));
    if (manager != nullptr) {
        FwkSetThreadSpecificData(hApp, nullptr);
        delete manager;  // the media stay: they live for the life of the process
    }
    const char* name = FwkGetAppName(hApp);
    if (name == nullptr) {
        return kNoAppName;
    }
    const eFwkStatus status = FwkDetachServiceFromDispatcher(hApp, name);
    TIRO_LOG(11, "-");
    return status;
}
