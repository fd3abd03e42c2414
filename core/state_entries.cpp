// Entry and exit actions of the update states.
//
// Every action runs on "TiroMgrThread". The entries hand the work of a phase to a worker thread
// and choose, from the manager's fields and the manifests left in the download cache, the event
// that comes next. Events posted here are handled after the entry has returned (the machine runs
// to completion), so the message behind the event that caused the entry stays readable with
// FwkGetMsgData meanwhile.
#include <cstdint>
#include <exception>
#include <string>

#include <boost/make_shared.hpp>

#include "common/cache_cleanup.h"
#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "core/error_codes.h"
#include "core/state_actions.h"
#include "core/state_machine.h"
#include "core/update_manager.h"
#include "inventory/dil_request.h"
#include "inventory/write_patrol/write_patrol.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

using namespace tiro_sm;

namespace {
// Update types of the download request.
enum : uint32_t {
    kUpdateUsb = 0,
    kUpdateUsbProvisioning = 1,
    kUpdateTether = 3,
    kUpdateWifiProvisioning = 4,
    kUpdateWifi = 5,
    // Internal marker that is never sent: CsDownload turns it into evNetError.
    kUpdateInvalid = 11,
};
const uint32_t kResourceCasePlain = 10;
// Named objects instead of the enumerators above, because SendToThread needs an address to read
// the payload from. The values 5, 4 and 3 must stay equal to kUpdateWifi, kUpdateWifiProvisioning
// and kUpdateTether.
const uint32_t kWifiUpdateType = 5;
const uint32_t kWifiProvUpdateType = 4;
const uint32_t kTetherUpdateType = 3;

// The fixed leading words of the network-connection request belong to the Bluetooth service.
const uint32_t kBtConnWord0 = 4;
const uint32_t kBtConnWord1 = 1;
const uint32_t kBtConnWord2 = 0;

// Error phases of InstallErrorInfo.
enum : int32_t {
    kPhaseDownload = 1,
    kPhaseInstall = 2,
    kPhaseVersionValidation = 3,
    kPhasePreInstall = 4,
};

// The event is a bare CEventData, so when it leads into CsInstallation the cast there finds no
// flag and the installation starts with resume 0.
void PostPlain(CFwkState* state, uint32_t eventId) {
    state->FwkPostEvent(boost::make_shared<CEventData>(eventId));
}

// The event carries true as CBoolData, which CsInstallation turns into resume 1. Posting the same
// id through PostPlain would lose the request to resume.
void PostResume(CFwkState* state, uint32_t eventId) {
    state->FwkPostEvent(boost::make_shared<CBoolData>(eventId, true));
}

bool IsPresent(const char* path) {
    // TIRO_IsFilePresent returns a status, not a truth value, so it has to be compared with
    // FWK_SUCCESS.
    return TIRO_IsFilePresent(path) == FWK_SUCCESS;
}

// Update type of the download request; kUpdateInvalid when the media give none.
uint32_t DownloadUpdateType(uint32_t provisioningMedium, uint32_t prioritizedMedium) {
    // A provisioning medium decides alone, and the prioritised medium counts only when there is
    // none. Provisioning over Wi-Fi with USB prioritised gives 4, and no provisioning with Wi-Fi
    // prioritised gives 5. Tether is valid only as prioritised medium; as provisioning medium it
    // gives 11.
    switch (provisioningMedium) {
        case TIRO_MEDIUM_NONE:
            switch (prioritizedMedium) {
                case TIRO_MEDIUM_USB: return kUpdateUsb;
                case TIRO_MEDIUM_WIFI: return kUpdateWifi;
                case TIRO_MEDIUM_TETHER: return kUpdateTether;
                default: return kUpdateInvalid;
            }
        case TIRO_MEDIUM_USB: return kUpdateUsbProvisioning;
        case TIRO_MEDIUM_WIFI: return kUpdateWifiProvisioning;
        default: return kUpdateInvalid;
    }
}

// For log lines only. Every source other than the 8 GB one is printed under the post-request name.
const char* DilSourceName(uint8_t source) {
    return source == etiro_genarate_dil_to_8gb_autotrigger ? "etiro_genarate_dil_to_8gb_autotrigger"
                                                           : "etiro_genarate_dil_to_post_req";
}
}  // namespace

// ---- Entries -------------------------------------------------------------------------------------

// Resume checks and the wait for a medium.
eFwkStatus CsIdle::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sIdle +");
    const eFwkStatus result = GuardedEntry(this, [this](UPDMGR_Mgr& mgr, HFWKAPP) {
        // The wait for the stick comes before all other resume checks and skips them. Without a
        // stick the flag stays set and no event is posted; CsInitiation then ends the wait when
        // USB becomes the prioritised medium.
        if (mgr.m_waitForUsb) {
            // A resumed map or navigation-voice installation reads its packages from the stick.
            TIRO_LOG(kZoneInfo, "Resume case.Waiting for USB for Map and Nav_voice");
            if (mgr.m_mediumAvailability.usbAvailable) {
                PostResume(this, evCopiedInLastIgnition);
                mgr.m_waitForUsb = false;
            }
            return FWK_SUCCESS;
        }
        // The three checks are made one after the other and their results kept, so
        // HandleTransaction and IsResume_WifiProv run even when resume is already true. Folding
        // them into the conditions below would skip those calls.
        const bool resume = mgr.IsResumeUpdate() != 0;
        // Back at rest no provisioning is under way. A value left over would make CsInitiation
        // skip the inventory and DownloadUpdateType choose a provisioning type for the next
        // update.
        mgr.m_provisioningMedium = TIRO_MEDIUM_NONE;
        const bool transaction = mgr.HandleTransaction();
        TIRO_LOG(kZoneInfo, "Transaction Handling status =%d", transaction ? 1 : 0);
        const bool resumeProvisioning = mgr.IsResume_WifiProv() != 0;
        if (resume) {
            PostResume(this, evCopiedInLastIgnition);
        } else if (resumeProvisioning || (transaction && IsPresent(kProvManifest))) {
            // Provisioning is resumed through a message to the main queue, not through an event,
            // so the machine itself stays idle for now. An open transaction counts only together
            // with the provisioning manifest; without it the state just waits.
            if (TIRO_SendMessageToQueue(TIRO_APP_NAME, TIRO_APP_NAME, TIRO_WIFI_PROV_RESUME_DOWNLOAD, 0, nullptr) !=
                FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "Could not send the message %x [TIRO_WIFI_PROV_RESUME_DOWNLOAD] to %s",
                         static_cast<unsigned>(TIRO_WIFI_PROV_RESUME_DOWNLOAD), TIRO_APP_NAME);
            }
        } else {
            TIRO_LOG(kZoneTrace, "waiting for event evSwitchMedium ");
        }
        // Cleared only after the full set of checks; the early return for the awaited stick leaves
        // it as it was.
        mgr.m_startupResumeCheck = false;
        return FWK_SUCCESS;
    });
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sIdle -");
    return result;
}

// Chooses the next phase for the prioritised medium.
eFwkStatus CsInitiation::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sInitiation +");
    const eFwkStatus result = GuardedEntry(this, [this](UPDMGR_Mgr& mgr, HFWKAPP) {
        // Taken over before the test for no medium, so m_currentMedium can become TIRO_MEDIUM_NONE
        // as well. In that case no event is posted and m_waitForUsb keeps its value.
        mgr.m_currentMedium = mgr.m_prioritizedMedium;
        const uint32_t medium = mgr.m_prioritizedMedium;
        if (medium == TIRO_MEDIUM_NONE) {
            TIRO_LOG(kZoneError, "DOZOZO:: Invalid prioritized medium found in Initiation");
            return FWK_SUCCESS;
        }
        const bool cloudMedium = medium == TIRO_MEDIUM_WIFI || medium == TIRO_MEDIUM_TETHER;
        // The order of the branches matters. This case must come before the plain USB case, which
        // would also match and would post evCuTriggertd, starting a new update instead of resuming
        // the interrupted installation.
        if (mgr.m_waitForUsb && medium == TIRO_MEDIUM_USB) {
            PostResume(this, evUsbMediumConnected);
            TIRO_LOG(kZoneTrace, "evUsbMediumConnected for Map and Nav voice in resume case");
        } else if (medium == TIRO_MEDIUM_USB || mgr.m_dilResponded) {
            // A USB update needs no inventory; for a cloud medium its answer is already here.
            PostPlain(this, evCuTriggertd);
            TIRO_LOG(kZoneTrace, "evCuTriggertd event posted");
        } else if (mgr.m_provisioningMedium != TIRO_MEDIUM_NONE || (IsPresent(kCuManifest) && !mgr.m_cuTriggered)) {
            // A provisioning medium needs no inventory; a manifest left by an interrupted cloud
            // update is taken up again.
            PostPlain(this, evCuTriggertd);
            TIRO_LOG(kZoneTrace, "evCuTriggertd event posted");
        } else if (cloudMedium && !mgr.m_cuTriggered) {
            // Reached for Wi-Fi or tether with no inventory answer, no provisioning medium, no
            // cached manifest and no triggered check. A nonzero result leads on to the activation
            // state, where the inventory is requested; with 0 no event is posted and the machine
            // stays here.
            if (mgr.IsPOstDilToCloud() != 0) {
                TIRO_LOG(kZoneTrace, "Post DIL to cloud ");
                PostPlain(this, evActivate);
            }
        } else {
            // The usual way here is a cloud medium with m_cuTriggered set while m_dilResponded is
            // still false. A cached manifest is not taken up then, because the triggered check is
            // to fetch a new one.
            TIRO_LOG(kZoneTrace, "waiting for event evCuTriggertd from DIL thread ");
        }
        // Cleared for every valid medium, not only USB: if Wi-Fi is prioritised while the stick is
        // awaited, the wait is given up.
        mgr.m_waitForUsb = false;
        return FWK_SUCCESS;
    });
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sInitiation -");
    return result;
}

// Starts the cloud check, or goes straight on to the download.
eFwkStatus CsPreConsumerUpdate::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "FwkOnEntry of sPreConsumerUpdate +");
    const eFwkStatus result = GuardedEntry(this, [this](UPDMGR_Mgr& mgr, HFWKAPP) {
        const uint32_t medium = mgr.m_prioritizedMedium;
        if (medium == TIRO_MEDIUM_NONE) {
            TIRO_LOG(kZoneError, "DOZOZO:: Invalid Medium found in preConsumerUpdate");
            return FWK_SUCCESS;
        }
        TIRO_LOG(kZoneInfo, "DOZOZO:: Prioritized medium in preConsumerUpdate = %u", static_cast<unsigned>(medium));
        // Both fields must name Wi-Fi. If only the prioritised medium does, the ordinary cloud
        // check below is used.
        if (medium == TIRO_MEDIUM_WIFI && mgr.m_provisioningMedium == TIRO_MEDIUM_WIFI) {
            // Eight words, 32 bytes, with the medium in the fourth. A failed send is only logged,
            // and the manifest check below goes on regardless.
            const uint32_t connection[8] = {kBtConnWord0, kBtConnWord1, kBtConnWord2, medium, 0, 0, 0, 0};
            if (TIRO_SendMcMsg(TIRO_QUE_BT, TIRO_APP_NAME, NW_BT_CON_REQ_MSG_ID, sizeof(connection), connection) !=
                FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "DOZOZO:: Failure in sending NW_BT_CON_REQ_MSG_ID msg to TIRO_BT_MID");
            }
            // A provisioning manifest already in the cache makes the request needless, so the
            // download phase follows at once. Otherwise no event is posted here and the state
            // waits while the worker handles the request.
            if (IsPresent(kProvManifest)) {
                PostPlain(this, evValidDire);
                TIRO_LOG(kZoneInfo, "evValidDire event posted by skipping Prov_BOM.lst file download");
            } else if (SendToThread(TIRO_WIFI_PROV_THREAD_NAME, ETIRO_Manager_WIFI_ProvisioningRequest,
                                    sizeof(kWifiProvUpdateType), &kWifiProvUpdateType) != FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "DOZOZO:: Error in sending Wifi provisioning request to %s",
                         TIRO_WIFI_PROV_THREAD_NAME);
            } else {
                TIRO_LOG(kZoneInfo, "DOZOZO:: Sent Wifi provisioning request to %s", TIRO_WIFI_PROV_THREAD_NAME);
            }
        } else if (medium == TIRO_MEDIUM_WIFI || medium == TIRO_MEDIUM_TETHER) {
            const bool wifi = medium == TIRO_MEDIUM_WIFI;
            // The cached manifest is used only when no new check was triggered. With m_cuTriggered
            // set, the request below is sent even though the file exists.
            if (IsPresent(kCuManifest) && !mgr.m_cuTriggered) {
                // The download of the cached manifest is resumed.
                PostPlain(this, evValidDire);
                TIRO_LOG(kZoneInfo, wifi ? "evValidDire event posted by skipping CU_BOM.lst file download using wifi"
                                         : "evValidDire event posted by skipping CU_BOM.lst file download using tether");
            } else {
                TIRO_LOG(kZoneInfo, "DOZOZO:: CU Critria is met while donwload resume");
                // Done before the request is sent, so the worker does not start while the old
                // manifest is still to be renamed.
                mgr.RenameWAManifestFile();
                const char* thread = wifi ? TIRO_WIFI_CONS_UPD_THREAD_NAME : TIRO_TETHER_CONS_UPD_THREAD_NAME;
                const uint32_t msgId = wifi ? ETIRO_Manager_WIFI_UpdateRequest : ETIRO_Manager_TETHER_UpdateRequest;
                // Both constants have the same type, so the reference binds to one of them
                // directly without a temporary, and its address can be used as the four-byte
                // payload.
                const uint32_t& updateType = wifi ? kWifiUpdateType : kTetherUpdateType;
                if (SendToThread(thread, msgId, sizeof(updateType), &updateType) == FWK_SUCCESS) {
                    TIRO_LOG(kZoneInfo, "DOZOZO:: Sent cloud update request %x to %s", static_cast<unsigned>(msgId),
                             thread);
                } else {
                    TIRO_LOG(kZoneError, "DOZOZO:: Error in sending cloud update request %x to %s",
                             static_cast<unsigned>(msgId), thread);
                }
            }
        } else {
            // A USB update has no cloud check.
            PostPlain(this, evValidDire);
            TIRO_LOG(kZoneTrace, "evValidDire event posted");
        }
        return FWK_SUCCESS;
    });
    TIRO_LOG(kZoneTrace, "FwkOnEntry of sPreConsumerUpdate -");
    return result;
}

// Stops the write patrol and requests the download.
eFwkStatus CsDownload::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sDownload +");
    // Blocks until the patrol has ended: no partition copy competes with what follows.
    StopWritePatrolThread();
    TIRO_LOG(kZoneInfo, "DOZOZO:: Entering downloading, Cancelling Write Patrol");
    // The patrol was stopped outside the guard, so it has ended even if the manager turns out to
    // be missing or the media give no valid update type.
    const eFwkStatus result = GuardedEntry(this, [this](UPDMGR_Mgr& mgr, HFWKAPP) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Prioritized medium in Download = %u",
                 static_cast<unsigned>(mgr.m_prioritizedMedium));
        DownloadMediumInfo request;
        request.update_type = DownloadUpdateType(mgr.m_provisioningMedium, mgr.m_prioritizedMedium);
        request.resource_case = kResourceCasePlain;
        // Checked before sending, so the installation thread never receives type 11. The machine
        // gets evNetError instead, and the entry still returns success because the problem has
        // been passed on as an event.
        if (request.update_type == kUpdateInvalid) {
            TIRO_LOG(kZoneError, "Invalid update type\n");
            PostPlain(this, evNetError);
            return FWK_SUCCESS;
        }
        // The download runs on the installation thread, so the entry returns as soon as the
        // request is queued and posts no event of its own.
        if (SendToThread(TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_DownloadRequest, sizeof(request), &request) ==
            FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Send download request to TIRO Manager for the medium = %d",
                     static_cast<int>(request.update_type));
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in Send download request to TIRO Manager for the medium = %d",
                     static_cast<int>(request.update_type));
        }
        return FWK_SUCCESS;
    });
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sDownload -");
    return result;
}

// Stops the write patrol and requests the installation; a CBoolData entering event asks for
// the interrupted installation to be resumed.
eFwkStatus CsInstallation::FwkOnEntry(FwkEventPtr event) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sInstallation +");
    // Blocks until the patrol has ended: no partition copy competes with what follows.
    StopWritePatrolThread();
    TIRO_LOG(kZoneInfo, "DOZOZO:: Entering installation, Cancelling Write Patrol");
    // Stays 0 unless the entering event says otherwise, so a normal installation needs no payload
    // in its event.
    uint8_t resume = 0;
    // The cast works as a type test: a plain CEventData or an empty pointer gives null and leaves
    // resume at 0, while evCopiedInLastIgnition and evUsbMediumConnected arrive with true and give
    // 1.
    if (const CBoolData* flag = dynamic_cast<const CBoolData*>(event.get())) {
        resume = flag->GetValue() ? 1 : 0;
        TIRO_LOG(kZoneTrace, "Whether Resume USB Update or Not  = %d ", static_cast<int>(resume));
    }
    // The manager is not used, but the guard still looks it up: if it is missing, no request is
    // sent and the result is FWK_FAILURE. The flag is captured by value and goes out as a single
    // byte.
    const eFwkStatus result = GuardedEntry(this, [resume](UPDMGR_Mgr&, HFWKAPP) {
        if (SendToThread(TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_InstallRequest, sizeof(resume), &resume) ==
            FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Send install request to %s, resume = %d",
                     TIRO_INSTALL_THREAD_NAME, static_cast<int>(resume));
        } else {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Error in Send install request to %s, resume = %d",
                     TIRO_INSTALL_THREAD_NAME, static_cast<int>(resume));
        }
        return FWK_SUCCESS;
    });
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sInstallation -");
    return result;
}

// Asks, once per run, for the inventory that follows an update.
eFwkStatus CsActivation::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sActivation +");
    const eFwkStatus result = GuardedEntry(this, [](UPDMGR_Mgr& mgr, HFWKAPP) {
        // The state can be entered more than once in a run; from the second time on it does
        // nothing but log.
        if (mgr.m_postDilRequested) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Already Sent request for DIL creation from [etiro_genarate_dil_to_post_req]");
            return FWK_SUCCESS;
        }
        uint8_t source = etiro_genarate_dil_to_post_req;
        // A result of 0 selects the ordinary request after an update, and any other value selects
        // the automatic trigger.
        if (TIRO_Check8GBAutoTrigger() == 0) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: NON 8GB Module - Post DIL");
        } else {
            // The 8 GB module without the music-metadata image: its inventory answer starts a
            // cloud check from this state at once.
            TIRO_LOG(kZoneInfo, "DOZOZO:: 8GB & No MD, trigger update");
            // Set before the request goes out, so the mark is already in place when the inventory
            // answer arrives.
            ConsUpdt_triggered = 1;
            source = etiro_genarate_dil_to_8gb_autotrigger;
        }
        if (TIRO_SendDILRequst(source) == 0) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Sending request for DIL creation from [%s]", DilSourceName(source));
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in Sending request for DIL creation from [%s]", DilSourceName(source));
        }
        // Set whatever the send returned, so entering the state again does not ask a second time.
        mgr.m_postDilRequested = true;
        return FWK_SUCCESS;
    });
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sActivation -");
    return result;
}

// Reports the error of the message behind evNetError or evFail and returns to rest.
eFwkStatus CsError::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sError +");
    const eFwkStatus result = GuardedEntry(this, [this](UPDMGR_Mgr& mgr, HFWKAPP hApp) {
        eFwkStatus status = FWK_SUCCESS;
        uint32_t length = 0;
        // A failed length call is treated like an empty message, which leads to the branch for a
        // wrong size.
        if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS) length = 0;
        // The size is what identifies the message as an error report. For any other size,
        // vehicle-health mode is not stopped, no code is shown and the HMI gets no notice.
        if (length == sizeof(InstallErrorInfo)) {
            Stop_VHM(&mgr.m_vhm, 0);
            InstallErrorInfo info;
            if (FwkGetMsgData(hApp, &info, sizeof(info)) != FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "Error info not available");
                status = FWK_FAILURE;
            } else {
                TIRO_LOG(kZoneInfo, "Error info is %d:and error happened in phase%d", static_cast<int>(info.result),
                         static_cast<int>(info.phase));
                // The phase selects only the manager's handler and the status returned. Phases 3
                // and 4 have no handler and count as success, while an unknown phase gives
                // FWK_FAILURE. In all cases the steps below still run.
                switch (info.phase) {
                    case kPhaseDownload: status = mgr.ErrorHandlingInDownload(&info); break;
                    case kPhaseInstall: status = mgr.ErrorHandlingInInstall(&info); break;
                    case kPhaseVersionValidation:
                    case kPhasePreInstall: status = FWK_SUCCESS; break;
                    default: status = FWK_FAILURE; break;
                }
                // This must come before m_isUserSelCUTriggered is cleared at the end of the entry,
                // or the cached data would be left in place.
                if (mgr.m_isUserSelCUTriggered) tiro_clear_cu_cachedata_while_autoupdateoff();
                const std::string code = tiroReturnErrorCode(static_cast<uint32_t>(info.result));
                const bool alwaysShown = code == "INSTL_ERR01" || code == "INSTL_ERR02";
                const bool cloudMedium =
                    mgr.m_prioritizedMedium == TIRO_MEDIUM_WIFI || mgr.m_prioritizedMedium == TIRO_MEDIUM_TETHER;
                // INSTL_ERR01 and INSTL_ERR02 are shown for every medium. Any other code is shown
                // only when the medium is not a cloud one: a third code is displayed for USB but
                // just logged for Wi-Fi or tether. An empty code is never shown.
                if (alwaysShown || (!code.empty() && !cloudMedium)) {
                    mgr.tiro_show_errcode(code.c_str());
                } else {
                    TIRO_LOG(kZoneError, "No Error code to display");
                }
                // Sent whenever the error report could be read, including when no code was shown
                // or the phase was unknown.
                if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_MSG_ERROR_HANDLED, 0, nullptr) == FWK_SUCCESS) {
                    TIRO_LOG(kZoneError, "Sent the message %x successfully to the HMI_AL",
                             static_cast<unsigned>(TIRO_MSG_ERROR_HANDLED));
                } else {
                    TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL",
                             static_cast<unsigned>(TIRO_MSG_ERROR_HANDLED));
                }
            }
        } else {
            TIRO_LOG(kZoneError, "Can't read data Invalid Message size received.");
            status = FWK_FAILURE;
        }
        // Both steps follow every branch above, so an unreadable or wrongly sized message still
        // leads out of the error state. The event is posted last, after the trigger flag has been
        // reset for the next run.
        mgr.m_isUserSelCUTriggered = false;
        PostPlain(this, evRecovErr);
        return status;
    });
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sError -");
    return result;
}

// An emergency call ends vehicle-health mode; the machine stays here for the rest of the run.
eFwkStatus CsECallActivated::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of CsECallActivated +");
    // Stops vehicle-health mode without looking at the message, unlike CsError, and posts no
    // event, so nothing here moves the machine on.
    const eFwkStatus result = GuardedEntry(this, [](UPDMGR_Mgr& mgr, HFWKAPP) {
        Stop_VHM(&mgr.m_vhm, 0);
        return FWK_SUCCESS;
    });
    TIRO_LOG(kZoneTrace, "fwkOnEntry of CsECallActivated -");
    return result;
}

// ---- Exits ---------------------------------------------------------------------------------------

#define TIRO_TRACE_ONLY_EXIT(Class, exitIn, exitOut)     \
    eFwkStatus Class::FwkOnExit(FwkEventPtr /*event*/) { \
        TIRO_LOG(kZoneTrace, exitIn);                    \
        TIRO_LOG(kZoneTrace, exitOut);                   \
        return FWK_SUCCESS;                              \
    }

// These exits only write trace lines. Leaving a state does not call back a request its entry has
// sent: a worker thread goes on with its job, and its answer may arrive when the machine is
// already in another state.
TIRO_TRACE_ONLY_EXIT(CsIdle, "FwkOnExit of sIdle +", "FwkOnExit of sIdle -")
TIRO_TRACE_ONLY_EXIT(CsInitiation, "FwkOnExit of sInitiation +", "FwkOnExit of sInitiation -")
TIRO_TRACE_ONLY_EXIT(CsPreConsumerUpdate, "FwkOnExit of sPreConsumerUpdate +", "FwkOnExit of sPreConsumerUpdate +")
TIRO_TRACE_ONLY_EXIT(CsDownload, "FwkOnExit of sDownload +", "FwkOnExit of sDownload -")
TIRO_TRACE_ONLY_EXIT(CsInstallation, "FwkOnExit of sInstallation +", "FwkOnExit of sInstallation -")
TIRO_TRACE_ONLY_EXIT(CsActivation, "FwkOnExit of sActivation +", "FwkOnExit of sActivation -")
TIRO_TRACE_ONLY_EXIT(CsError, "FwkOnExit of sError +", "FwkOnExit of sError -")

#undef TIRO_TRACE_ONLY_EXIT

// No connection leads out of the emergency-call state; should the framework leave it otherwise,
// the caches are cleared as at a master reset.
eFwkStatus CsECallActivated::FwkOnExit(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "FwkOnExit of CsECallActivated +");
    eFwkStatus result = FWK_SUCCESS;
    // Uses its own try block instead of GuardedEntry, because the cleanup needs neither manager
    // nor handle and so runs even when they are missing. The result becomes FWK_FAILURE only when
    // an exception is caught.
    try {
        TIRO_MasterReset_ClearCache();
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        result = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "FwkOnExit of CsECallActivated -");
    return result;
}
