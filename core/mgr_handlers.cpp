// Download, installation and resource handlers of the update manager.
#include "core/mgr_pending.h"
#include "core/update_manager.h"

TIRO_PENDING_HANDLER(OnErrorInDownload)
TIRO_PENDING_HANDLER(OnwaitforResourceReleaseResponse)
TIRO_PENDING_HANDLER(OnInstallationSuccess)
TIRO_PENDING_HANDLER(OnMapTypeFound)
TIRO_PENDING_HANDLER(OnInVHMModePopup_Utility)
TIRO_PENDING_HANDLER(OnStartVHMMode)
TIRO_PENDING_HANDLER(OnReceiveResourceReleaseResponseMap)
TIRO_PENDING_HANDLER(OnReceiveResourceReleaseResponseNavVoice)
TIRO_PENDING_HANDLER(OnCUTriggeredInfo)
TIRO_PENDING_HANDLER(OnUserSelCUTriggeredInfo)
TIRO_PENDING_HANDLER(OnEnteredVHMMode)
eFwkStatus UPDMGR_Mgr::ErrorHandlingInDownload(const InstallErrorInfo*) { return FWK_FAILURE; }
eFwkStatus UPDMGR_Mgr::ErrorHandlingInInstall(const InstallErrorInfo*) { return FWK_FAILURE; }
void UPDMGR_Mgr::tiro_show_errcode(const char*) {}
void UPDMGR_Mgr::PauseDownloadfrmCurrentMedium(uint32_t, bool) {}
eFwkStatus UPDMGR_Mgr::TetherPauseTimeOutReq() { return FWK_FAILURE; }
