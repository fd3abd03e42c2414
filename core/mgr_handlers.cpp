// Download, installation and resource handlers of the update manager: error reports after a
// failed download or installation, the release of the navigation and voice-control resources
// before a map or navigation-voice package, vehicle-health mode around an installation, pausing
// the download on the medium in use with the phone-link pause timer, and the success of an
// installation or a user's request for a cloud update. All of it runs on "TiroMgrThread".
#include <cstring>
#include <string>

#include <boost/make_shared.hpp>

#include "channels/download_control.h"
#include "channels/phone_link_service.h"
#include "channels/wifi_client.h"
#include "common/cache_cleanup.h"
#include "common/config.h"
#include "common/msg_payload.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/vhm_notices.h"
#include "core/error_codes.h"
#include "core/sm_events.h"
#include "core/update_manager.h"
#include "install/base/installer.h"
#include "install/base/installer_data.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
// Turns messages to the manager into member flags, state-machine events and messages to the
// install thread, the consumer-update threads or the HMI. The handlers check the payload size
// where they need a payload, record what they learned, and then post the event that moves the
// state machine on. The release handshake takes two messages: one sets a wait flag, and the
// matching answer clears it and informs the install thread. The error operations work on an
// InstallErrorInfo that was already read, and choose whom to tell from its result code and the
// flags set earlier. Failed sends are logged and do not stop the remaining steps.
const unsigned kZoneTrace = 5;
const unsigned kZoneFunc = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneValue = 53;
const unsigned kZoneThread = 55;

// Result codes of InstallErrorInfo that the manager tells apart.
const int32_t kErrUsbCopyInterrupted = 20;
// Arrives through the error report but is no network failure: OnErrorInDownload answers it with
// evDownload_Prior_Medium, where other codes give evNetError.
const int32_t kErrDownloadPaused = 30;
const int32_t kErrUsbMediumMissing = 33;

// Resource cases of the release handshake.
const uint32_t kResourceMap = 6;
// Shares the numbering of the resource_case field sent to the install thread, so both sides must
// agree on 6 and 7.
const uint32_t kResourceNavVoice = 7;

// Used when no configuration object exists, so that the pause wait still ends.
const uint32_t kPauseTimeoutWithoutConfig = 1;  // seconds

// The update type that goes with a prioritised medium in the resource answers.
uint32_t UpdateTypeOfMedium(uint32_t medium) {
    // A medium outside these three, including none chosen yet, gives UPDATE_TYPE_NONE, so the
    // answer still goes out with a defined type.
    switch (medium) {
        case TIRO_MEDIUM_USB: return UPDATE_TYPE_USB;
        case TIRO_MEDIUM_WIFI: return UPDATE_TYPE_WIFI_CU;
        case TIRO_MEDIUM_TETHER: return UPDATE_TYPE_TETHER;
        default: return UPDATE_TYPE_NONE;
    }
}

// Tells the HMI that the USB medium of the update is missing; `type` 1 for a map update (or an
// installation), 0 otherwise.
void SendUsbDeviceNotFound(uint32_t type) {
    // The payload is the 4-byte type itself, passed by the address of the parameter.
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_MSG_USB_DEVICE_NOT_FOUND, sizeof(type), &type) ==
        FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL",
                 static_cast<unsigned>(TIRO_MSG_USB_DEVICE_NOT_FOUND));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL",
                 static_cast<unsigned>(TIRO_MSG_USB_DEVICE_NOT_FOUND));
    }
}

// Tells the install thread that the resources of `resourceCase` are released.
void SendResourceReleaseResponse(const std::string& installThread, uint32_t prioritizedMedium,
                                 uint32_t resourceCase) {
    // The update type comes from the medium that has priority when the answer arrives, not from
    // the request. With USB prioritised and a map package, the thread receives UPDATE_TYPE_USB and
    // resource case 6.
    DownloadMediumInfo info;
    info.update_type = UpdateTypeOfMedium(prioritizedMedium);
    info.resource_case = resourceCase;
    if (TIRO_SendMessageToQueue(installThread.c_str(), TIRO_MGR_THREAD_NAME, ETIRO_Installer_SetResourceReleaseResponse,
                                sizeof(info), &info) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO_SendMessageToQueue success of ETIRO_Installer_SetResourceReleaseResponse msg");
    } else {
        TIRO_LOG(kZoneError, "TIRO_SendMessageToQueue failed of ETIRO_Installer_SetResourceReleaseResponse msg");
    }
}
}  // namespace

// ---- Command-table handlers ------------------------------------------------------------------

eFwkStatus UPDMGR_Mgr::OnErrorInDownload(HFWKAPP hApp) {
    TIRO_LOG(kZoneFunc, "+");
    if (hApp == nullptr) {
        TIRO_LOG(kZoneError, "Handle is NULL");
        return FWK_SUCCESS;
    }
    uint32_t length = 0;
    // The length must match the struct exactly before anything is copied, so a shorter or longer
    // message is refused and neither vehicle-health mode nor the state machine is touched.
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS || length != sizeof(InstallErrorInfo)) {
        TIRO_LOG(kZoneError, "Can't read data Invalid Message size received.");
        return FWK_FAILURE;
    }
    InstallErrorInfo info;
    if (FwkGetMsgData(hApp, &info, sizeof(info)) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error info not available");
        return FWK_FAILURE;
    }

    // Comes before the branch, so vehicle-health mode is stopped for a pause as well as for a real
    // error, and before either event is posted. The second argument is 0 here, and 1 after a
    // success or from the utility pop-up.
    Stop_VHM(&m_vhm, 0);
    TIRO_LOG(kZoneInfo, "Error info is %d:and error happened in phase%d", static_cast<int>(info.result),
             static_cast<int>(info.phase));

    // With result 30 and automatic updates off, the cloud cache is cleared and
    // evDownload_Prior_Medium follows; with result 20 the code goes straight to evNetError.
    if (info.result == kErrDownloadPaused) {
        bool known = false;
        uint32_t automatic = 0;
        {
            // The inner block limits the lock to copying one flag. It is gone before the cache is
            // cleared below, so that work does not hold up other users of the persisted data.
            TIRO_PersistLock lock(PERSIST_SW_UPDATE);
            if (m_Obj_PersistData != nullptr && lock.Exists()) {
                known = true;
                automatic = m_Obj_PersistData->automatic_update_flag;
            }
        }
        // An unreadable flag is not taken as "off": its initial 0 would otherwise clear the cache.
        // The download is then handled as paused, with the cache kept.
        if (!known) {
            TIRO_LOG(kZoneError, "Can't access Obj_PersistData->automatic_update_flag ");
        } else {
            if (automatic == 0) {
                TIRO_LOG(kZoneInfo, "DOZOZO:: Download Paused as User turned OFF automatic update");
                // The result is only logged; the event below is posted even if clearing failed.
                const eFwkStatus cleared = TIRO_WTCU_to_USB_ClearCache();
                TIRO_LOG(kZoneInfo, "Cloud update cache cleared with status %d", static_cast<int>(cleared));
            } else {
                TIRO_LOG(kZoneInfo, "Automatic update is ON, when download is paused");
            }
        }
        // The pause ends the user's own request, so a later installation failure is not reported
        // to the HMI as a failed user-selected update.
        m_isUserSelCUTriggered = false;
        FwkPostEvent(boost::make_shared<CEventData>(evDownload_Prior_Medium));
        TIRO_LOG(kZoneTrace, "posted event evDownload_Prior_Medium");
    } else {
        FwkPostEvent(boost::make_shared<CEventData>(evNetError));
        TIRO_LOG(kZoneTrace, "posted event evNetError in sDownload");
    }
    TIRO_LOG(kZoneFunc, "-");
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnwaitforResourceReleaseResponse(HFWKAPP hApp) {
    TIRO_LOG(kZoneInfo, "In OnwaitforResourceReleaseResponse");
    uint32_t resourceCase = 0;
    // Exactly four bytes are required; otherwise no wait flag is set, and a later release answer
    // is not passed on to the install thread.
    if (!TIRO_ReadMsgPayloadExact(hApp, &resourceCase, sizeof(resourceCase))) {
        TIRO_LOG(kZoneError, "Pkg type info not available");
        return FWK_FAILURE;
    }
    // Each case has its own flag, so an answer for navigation voice cannot end the wait for a map
    // package. A value other than 6 or 7 sets neither flag and still returns success.
    if (resourceCase == kResourceMap) {
        TIRO_LOG(kZoneInfo, "Pkg type is MAP");
        m_waitNavVcaRelease = true;
    } else if (resourceCase == kResourceNavVoice) {
        TIRO_LOG(kZoneInfo, "Pkg type is NAV_Voice");
        m_waitVcaRelease = true;
    }
    // The answers are not started over here: the installation engine did that before it asked,
    // and an answer may have come in already.
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnReceiveResourceReleaseResponseMap(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "NAV/VCA Response received from Framework thread");
    // Only the answer a map package waits for counts; a late or second answer is ignored.
    if (m_waitNavVcaRelease) {
        // Cleared before the send, so a repeated answer finds false and the install thread gets
        // one response per wait. The flag is not set again if the send fails.
        m_waitNavVcaRelease = false;
        SendResourceReleaseResponse(m_installThreadName, m_prioritizedMedium, kResourceMap);
    }
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnReceiveResourceReleaseResponseNavVoice(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "VCA Response received from Framework thread");
    // The same one-shot rule as for maps, but with the voice flag and resource case 7.
    if (m_waitVcaRelease) {
        m_waitVcaRelease = false;
        SendResourceReleaseResponse(m_installThreadName, m_prioritizedMedium, kResourceNavVoice);
    }
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnStartVHMMode(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "In OnStartVHMMode");
    Start_VHM(&m_vhm);
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnInVHMModePopup_Utility(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "In OnInVHMModePopup_Utility");
    Stop_VHM(&m_vhm, 1);
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnEnteredVHMMode(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "In OnEnteredVHMMode");
    // The flag is a static of InstallerData, not a member of the manager. It is written when still
    // false, so repeated notices change nothing.
    if (!InstallerData::s_inVHMInstaller.load()) InstallerData::s_inVHMInstaller = true;
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnMapTypeFound(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "In OnMapTypeFound");
    // Kept for ErrorHandlingInDownload, which reads it to tell the HMI whether an interrupted USB
    // copy belonged to a map update.
    m_mapTypeFound = true;
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnCUTriggeredInfo(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "In OnCUTriggeredInfo");
    m_cuTriggered = true;
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::OnInstallationSuccess(HFWKAPP hApp) {
    TIRO_LOG(kZoneInfo, "In OnInstallationSuccess");
    // Holds the status to the end because an unreadable payload does not stop the handler: the
    // installation has succeeded either way, so vehicle-health mode is still stopped and evSuccess
    // still posted. Only the return value then becomes FWK_FAILURE.
    eFwkStatus result = FWK_SUCCESS;
    uint8_t yetToActivate = 0;
    if (TIRO_ReadMsgPayloadExact(hApp, &yetToActivate, sizeof(yetToActivate))) {
        TIRO_LOG(kZoneInfo, "Success info for IsYetToActicate is :%d", static_cast<int>(yetToActivate));
        // Never cleared while the process runs: the activation happens at the next start.
        if (yetToActivate != 0) m_isYetToActivate = true;
    } else {
        TIRO_LOG(kZoneError, "Error info not available");
        result = FWK_FAILURE;
    }
    Stop_VHM(&m_vhm, 1);
    // The user's request is fulfilled. Left set, it would make a later failed Wi-Fi or phone-link
    // installation send TIRO_USER_SELECT_CU_INSTALL_FAIL.
    m_isUserSelCUTriggered = false;
    FwkPostEvent(boost::make_shared<CEventData>(evSuccess));
    TIRO_LOG(kZoneTrace, "evSuccess event posted");
    return result;
}

eFwkStatus UPDMGR_Mgr::OnUserSelCUTriggeredInfo(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "In OnUserSelCUTriggeredInfo");
    // Set before the event is posted, so whatever reacts to evUserSelCUTriggered already finds the
    // request recorded.
    m_postDilRequested = true;
    FwkPostEvent(boost::make_shared<CEventData>(evUserSelCUTriggered));
    TIRO_LOG(kZoneTrace, "evUserSelCUTriggered event posted");
    // Carries no payload; the command alone is the request. A failed send is logged and the
    // handler still returns success, as the event is already posted.
    if (TIRO_SendMessageToQueue(m_installThreadName.c_str(), TIRO_MGR_THREAD_NAME, ETIRO_Manager_ResetPostDIL, 0,
                                nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success in Sending ETIRO_Manager_ResetPostDIL");
    } else {
        TIRO_LOG(kZoneError, "Error in Sending ETIRO_Manager_ResetPostDIL");
    }
    return FWK_SUCCESS;
}

// ---- Operations of the error state ---------------------------------------------------------------

eFwkStatus UPDMGR_Mgr::ErrorHandlingInInstall(const InstallErrorInfo* info) {
    TIRO_LOG(kZoneFunc, "+");
    if (info == nullptr) {
        TIRO_LOG(kZoneError, "Error info not available");
        return FWK_FAILURE;
    }
    // The three steps from here on are independent: the inventory upload, the notice about a
    // user-selected update and the missing-USB notice. One error may trigger several of them, and
    // a failed send in one does not skip the next.
    if (info->update_type == UPDATE_TYPE_WIFI_CU || info->update_type == UPDATE_TYPE_TETHER) {
        // The inventory after the attempt still goes to the cloud, over Wi-Fi whenever it is there.
        const char* thread = nullptr;
        // Wi-Fi is asked first, so with both links up the request goes to the Wi-Fi thread, and
        // with the phone link alone to the tether thread. With neither, the pointer stays null and
        // the request is dropped with a log line. The pointer refers to a member string, so it
        // stays valid for the send below.
        if (m_mediumAvailability.wifiAvailable) {
            thread = m_wifiConsUpdThreadName.c_str();
        } else if (m_mediumAvailability.tetherAvailable) {
            thread = m_tetherConsUpdThreadName.c_str();
        }
        if (thread == nullptr) {
            TIRO_LOG(kZoneError, "DOZOZO:: WiFi/Tether is not connected to post DIL");
        } else if (TIRO_SendMessageToQueue(thread, TIRO_MGR_THREAD_NAME, ETIRO_Manager_CUSuccess_PostDilREQ, 0,
                                           nullptr) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Post DIL request sent to %s", thread);
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Post DIL request could not be sent to %s", thread);
        }
    } else {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Post DIL not required");
    }

    // Looks at the prioritised medium, not at info->update_type as the inventory step does, so the
    // two conditions can differ for the same error. An update the user did not select sends no
    // message here.
    if (m_isUserSelCUTriggered &&
        (m_prioritizedMedium == TIRO_MEDIUM_WIFI || m_prioritizedMedium == TIRO_MEDIUM_TETHER)) {
        if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_USER_SELECT_CU_INSTALL_FAIL, 0, nullptr) ==
            FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL",
                     static_cast<unsigned>(TIRO_USER_SELECT_CU_INSTALL_FAIL));
        } else {
            TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL",
                     static_cast<unsigned>(TIRO_USER_SELECT_CU_INSTALL_FAIL));
        }
    }

    // Result 33 sends the USB notice with type 1, whatever kind of package was being installed.
    if (info->result == kErrUsbMediumMissing) {
        TIRO_LOG(kZoneInfo, "Error type %d", static_cast<int>(info->result));
        SendUsbDeviceNotFound(1);
    } else {
        TIRO_LOG(kZoneInfo, "Installation Error type %d", static_cast<int>(info->result));
    }
    TIRO_LOG(kZoneFunc, "-");
    return FWK_SUCCESS;
}

eFwkStatus UPDMGR_Mgr::ErrorHandlingInDownload(const InstallErrorInfo* info) {
    TIRO_LOG(kZoneFunc, "+");
    if (info == nullptr) {
        TIRO_LOG(kZoneError, "Error info not available");
        return FWK_FAILURE;
    }
    if (info->result == kErrUsbCopyInterrupted) {
        TIRO_LOG(kZoneInfo, "USB copy is interrupted & Map type update = %d", m_mapTypeFound ? 1 : 0);
        // After result 20 the HMI gets type 1 if a map was found earlier and 0 if not. Other
        // results are just logged, since the state machine has already been moved by
        // OnErrorInDownload.
        SendUsbDeviceNotFound(m_mapTypeFound ? 1 : 0);
    } else {
        TIRO_LOG(kZoneInfo, "Error type %d ", static_cast<int>(info->result));
    }
    TIRO_LOG(kZoneFunc, "-");
    return FWK_SUCCESS;
}

void UPDMGR_Mgr::tiro_show_errcode(const char* codeText) {
    TIRO_LOG(kZoneFunc, "+");
    TiroErrorCodeMsg msg;
    // A null text becomes an empty one, which the check further down treats as nothing to show, so
    // no message is sent.
    const char* code = codeText != nullptr ? codeText : "";
    // At most sizeof(msg.code) - 1 characters are copied; a longer code is cut off at that length.
    strncpy(msg.code, code, sizeof(msg.code) - 1);  // the record stays zeroed, so it is terminated
    // Any non-zero answer is reduced to 1, so the HMI receives a plain 0 or 1.
    msg.bDispDisableInfo = IsMapDataImageMissing() != 0 ? 1 : 0;
    TIRO_LOG(kZoneValue, "Error code being sent is %s", msg.code);
    TIRO_LOG(kZoneValue, "bDispDisableInfo being sent is %d", static_cast<int>(msg.bDispDisableInfo));

    // A silent installation shows no pop-up, and an empty code has nothing to show.
    const InstallerData* data = TIRO_Installer::get_dataObj();
    // Without a data object the installation counts as not silent, so the code is shown rather
    // than lost.
    const bool silent = data != nullptr && data->get_silent_flag();
    if (msg.code[0] != '\0' && !silent) {
        if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_MSG_ERROR_CODE, sizeof(msg), &msg) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the HMI_AL",
                     static_cast<unsigned>(TIRO_MSG_ERROR_CODE));
        } else {
            TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL", static_cast<unsigned>(TIRO_MSG_ERROR_CODE));
        }
    }
    TIRO_LOG(kZoneFunc, "-");
}

// ---- Pausing the download ------------------------------------------------------------------------

void UPDMGR_Mgr::PauseDownloadfrmCurrentMedium(uint32_t medium, bool eCall) {
    TIRO_LOG(kZoneFunc, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO:: Current medium = %d", static_cast<int>(medium));
    // Wi-Fi is stopped in the same way for an emergency call and for a change of medium; the call
    // alters nothing but the log text.
    if (medium == TIRO_MEDIUM_WIFI) {
        StopDownload();
        tiro_show_cuprogressbar(100);
        if (eCall) {
            TIRO_LOG(kZoneThread,
                     "DOZOZO:: eCall Activated during Wi-Fi download: Stop download request sent to WiFi Downloader");
        } else {
            TIRO_LOG(kZoneThread, "DOZOZO:: Switching to Tether/USB, stopping WiFi donwloading");
        }
    } else if (medium == TIRO_MEDIUM_TETHER) {
        // Two 32-bit words, the app id first and then 0, eight bytes in all. The id is loaded
        // once, so the request holds one consistent value.
        const uint32_t request[2] = {TiroAppID.load(), 0};
        // Armed before it goes out: the app's answer may be handled before the send returns.
        TIRO_ArmTetherPauseResult();
        if (TIRO_SendMcMsg(TIRO_QUE_TETHER, TIRO_APP_NAME, TETHER_DOWNLOAD_PAUSE_REQ, sizeof(request), request) ==
            FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: TCU download pause request sent");
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: TCU download pause request not sent");
        }
        // An emergency call waits for no answer, so no timer is armed. When the medium is being
        // changed, the timer bounds the wait, and it is armed even if the request could not be
        // sent, so the time-out still arrives.
        if (eCall) {
            TIRO_LOG(kZoneInfo,
                     "DOZOZO:: eCall Activated during Tether download: Pause download request sent to VXAC App");
        } else if (TetherPauseTimeOutReq() != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "Timer didn't started");
        }
        tiro_show_cuprogressbar(100);
    } else if (medium == TIRO_MEDIUM_USB && eCall) {
        // Reached for USB with an emergency call only. A change of medium away from USB matches no
        // branch, and the copy is left running.
        TIRO_LOG(kZoneInfo, "DOZOZO:: eCall Activated during USB copy: Stop download request sent to USB copier");
        g_Copy_Cache_NSFileCopier.stopRequest();
    }
    TIRO_LOG(kZoneFunc, "-");
}

eFwkStatus UPDMGR_Mgr::TetherPauseTimeOutReq() {
    TIRO_LOG(kZoneFunc, "+");
    const TiroConfig* config = Obj_tiro_koraconfig;
    // Read at each call, so a changed tether_pause_resp_timeout takes effect with the next pause.
    // Without a configuration the wait is one second.
    const uint32_t timeout = config != nullptr ? static_cast<uint32_t>(config->tether_pause_resp_timeout)
                                               : kPauseTimeoutWithoutConfig;

    // Opened on first use and kept for later pauses. It points at this process's own queue, so the
    // expiry comes back as a message and is handled by TIRO_TETHER_DownloadPauseTimeout. If
    // opening fails, the member stays null and the next call tries again.
    if (m_hPauseTimerSender == nullptr) {
        m_hPauseTimerSender = McOpenSender(TIRO_APP_NAME);
        if (m_hPauseTimerSender == nullptr) {
            TIRO_LOG(kZoneError, "Could not open a sender to %s for the pause timer", TIRO_APP_NAME);
            return FWK_FAILURE;
        }
    }

    NS_TimerInfo info;
    // Clears the fields that are not set below, so the timer calls do not read leftover stack
    // contents.
    memset(&info, 0, sizeof(info));
    info.first_sec = timeout;
    info.first_nsec = 0;
    info.command = ETIRO_TetherPauseTimeout;

    // One timer serves every pause. The first call creates and then arms it; a second call skips
    // creation and goes on to set it with the new time.
    if (m_hPauseTimer == nullptr) {
        m_hPauseTimer = NS_TimerCreate(&info, 0, m_hPauseTimerSender);
        if (m_hPauseTimer == nullptr) {
            // No timer means no time-out will ever reach the install thread: a failure.
            TIRO_LOG(kZoneError, "ACK timer init failed");
            return FWK_FAILURE;
        }
    }
    // Done for a new timer as well as a kept one, so success is returned only once this call has
    // armed it.
    if (NS_TimerSetTime(m_hPauseTimer, &info) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "ACK timer could not be armed");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Tether pause timer armed for %u seconds", static_cast<unsigned>(timeout));
    TIRO_LOG(kZoneFunc, "-");
    return FWK_SUCCESS;
}
