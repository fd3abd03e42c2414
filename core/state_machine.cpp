// The update state machine: the entry and exit actions of the states, the reactions, the frame
// they share, and the builder that creates the states, transitions and reactions and makes every
// connection.
//
// Every action runs on "TiroMgrThread". The entries hand the work of a phase to a worker thread
// and choose, from the manager's fields and the manifests left in the download cache, the event
// that comes next; the reactions record facts in the manager, pause or re-request a download and
// post the event that then moves the machine. Events posted here are handled after the action
// has returned (the machine runs to completion), so the message behind the event that caused the
// action stays readable with FwkGetMsgData meanwhile.
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include <boost/make_shared.hpp>

#include "common/cache_cleanup.h"
#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "core/error_codes.h"
#include "core/state_machine.h"
#include "core/update_manager.h"
#include "inventory/dil_request.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

// Stop of the write-patrol thread, built with the inventory subsystem. Weak: until it is linked
// in, the download and installation entries only log that no patrol runs.
void StopWritePatrolThread() __attribute__((weak));

namespace {
const unsigned kZoneTrace = 5;
const unsigned kZoneClean = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneThread = 55;

const char* const kCacheDir = "/fs/images/tiro_cache/";
const char* const kCuManifest = "/fs/images/tiro_cache/CU_BOM.lst";
const char* const kProvManifest = "/fs/images/tiro_cache/Prov_BOM.lst";
const char* const kManifestCacheSuffix = ".cache";

// Update types of the download request.
enum : uint32_t {
    kUpdateUsb = 0,
    kUpdateUsbProvisioning = 1,
    kUpdateTether = 3,
    kUpdateWifiProvisioning = 4,
    kUpdateWifi = 5,
    kUpdateInvalid = 11,
};
const uint32_t kResourceCasePlain = 10;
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

using EntrySteps = std::function<eFwkStatus(UPDMGR_Mgr&, HFWKAPP)>;
using ReactionSteps = std::function<void(UPDMGR_Mgr&, HFWKAPP)>;

// Runs the state's steps inside the guard: a missing handle or manager (or any other
// std::exception) is logged and makes the result -2.
eFwkStatus GuardedEntry(CFwkState* state, const EntrySteps& steps) {
    try {
        UPDMGR_Mgr* manager = TIRO_SmManagerOf(state);
        return steps(*manager, state->FwkGetAppHandle());
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        return FWK_FAILURE;
    }
}

// The frame of every reaction: the state it arrived in, its trace line, the manager. Returns
// the state, or null after a caught exception.
CFwkState* GuardedReaction(CFwkState* state, const char* reaction, const ReactionSteps& steps) {
    try {
        if (state == nullptr) throw CNullPointerException();
        TIRO_LOG(kZoneThread, "%s::FwkReaction in %s", reaction, state->FwkGetName().c_str());
        UPDMGR_Mgr* manager = TIRO_SmManagerOf(state);
        steps(*manager, state->FwkGetAppHandle());
        return state;
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        return nullptr;
    }
}

void PostPlain(CFwkState* state, uint32_t eventId) {
    state->FwkPostEvent(boost::make_shared<CEventData>(eventId));
}

void PostResume(CFwkState* state, uint32_t eventId) {
    state->FwkPostEvent(boost::make_shared<CBoolData>(eventId, true));
}

bool IsPresent(const char* path) {
    return TIRO_IsFilePresent(path) == FWK_SUCCESS;
}

eFwkStatus SendToThread(const char* thread, uint32_t msgId, uint32_t length, const void* data) {
    return TIRO_SendMessageToQueue(thread, TIRO_MGR_THREAD_NAME, msgId, length, data);
}

// Blocks until the write-patrol thread has ended, so that no partition copy competes with the
// download or installation that follows.
void StopWritePatrol() {
    if (StopWritePatrolThread != nullptr) {
        StopWritePatrolThread();
    } else {
        TIRO_LOG(kZoneInfo, "Write patrol is not part of this build: nothing to stop");
    }
}

// Update type of the download request; kUpdateInvalid when the media give none.
uint32_t DownloadUpdateType(uint32_t provisioningMedium, uint32_t prioritizedMedium) {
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

const char* DilSourceName(uint8_t source) {
    return source == etiro_genarate_dil_to_8gb_autotrigger ? "etiro_genarate_dil_to_8gb_autotrigger"
                                                           : "etiro_genarate_dil_to_post_req";
}

struct EventName {
    uint32_t id;
    const char* name;
};
const EventName kEventNames[] = {
    {evCuTriggertd, "evCuTriggertd"},
    {evOdl, "evOdl"},
    {evValidDire, "evValidDire"},
    {evNetError, "evNetError"},
    {evRecovErr, "evRecovErr"},
    {evSuccess, "evSuccess"},
    {evIdle, "evIdle"},
    {evActivate, "evActivate"},
    {evCpyedPackages, "evCpyedPackages"},
    {evFail, "evFail"},
    {evswitchMedium, "evswitchMedium"},
    {evCopiedInLastIgnition, "evCopiedInLastIgnition"},
    {evLSTalreadyProcessed, "evLSTalreadyProcessed"},
    {evswitchedMedium, "evswitchedMedium"},
    {evDownload_Prior_Medium, "evDownload_Prior_Medium"},
    {evWaitStopDownload, "evWaitStopDownload"},
    {evECallActivated, "evECallActivated"},
    {evMovetoeCallState, "evMovetoeCallState"},
    {evProvisioningMedium, "evProvisioningMedium"},
    {evReceivedResrcReleaseRes, "evReceivedResrcReleaseRes"},
    {evDilRespForPostDil, "evDilRespForPostDil"},
    {evAutoSWUpdateTurnedOFF, "evAutoSWUpdateTurnedOFF"},
    {evUserSelCUTriggered, "evUserSelCUTriggered"},
    {evWaitForUSB, "evWaitForUSB"},
    {evWaitForUSBTurnOnUSBWaitFlag, "evWaitForUSBTurnOnUSBWaitFlag"},
    {evUsbMediumConnected, "evUsbMediumConnected"},
};
}  // namespace

const char* TIRO_SmEventName(uint32_t eventId) {
    for (const EventName& e : kEventNames) {
        if (e.id == eventId) return e.name;
    }
    return "";
}

UPDMGR_Mgr* TIRO_SmManagerOf(CFwkState* state) {
    if (state == nullptr) throw CNullPointerException();
    HFWKAPP hApp = state->FwkGetAppHandle();
    if (hApp == nullptr) throw CNullPointerException();
    UPDMGR_Mgr* manager = dynamic_cast<UPDMGR_Mgr*>(FwkGetStateMachine(hApp));
    if (manager == nullptr) throw CNullPointerException();
    return manager;
}

// ---- Entries -------------------------------------------------------------------------------------

// Resume checks and the wait for a medium.
eFwkStatus CsIdle::FwkOnEntry(FwkEventPtr /*event*/) {
    TIRO_LOG(kZoneTrace, "fwkOnEntry of sIdle +");
    const eFwkStatus result = GuardedEntry(this, [this](UPDMGR_Mgr& mgr, HFWKAPP) {
        if (mgr.m_waitForUsb) {
            // A resumed map or navigation-voice installation reads its packages from the stick.
            TIRO_LOG(kZoneInfo, "Resume case.Waiting for USB for Map and Nav_voice");
            if (mgr.m_mediumAvailability.usbAvailable) {
                PostResume(this, evCopiedInLastIgnition);
                mgr.m_waitForUsb = false;
            }
            return FWK_SUCCESS;
        }
        const bool resume = mgr.IsResumeUpdate() != 0;
        mgr.m_provisioningMedium = TIRO_MEDIUM_NONE;
        const bool transaction = mgr.HandleTransaction();
        TIRO_LOG(kZoneInfo, "Transaction Handling status =%d", transaction ? 1 : 0);
        const bool resumeProvisioning = mgr.IsResume_WifiProv() != 0;
        if (resume) {
            PostResume(this, evCopiedInLastIgnition);
        } else if (resumeProvisioning || (transaction && IsPresent(kProvManifest))) {
            if (TIRO_SendMessageToQueue(TIRO_APP_NAME, TIRO_APP_NAME, TIRO_WIFI_PROV_RESUME_DOWNLOAD, 0, nullptr) !=
                FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "Could not send the message %x [TIRO_WIFI_PROV_RESUME_DOWNLOAD] to %s",
                         static_cast<unsigned>(TIRO_WIFI_PROV_RESUME_DOWNLOAD), TIRO_APP_NAME);
            }
        } else {
            TIRO_LOG(kZoneTrace, "waiting for event evSwitchMedium ");
        }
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
        mgr.m_currentMedium = mgr.m_prioritizedMedium;
        const uint32_t medium = mgr.m_prioritizedMedium;
        if (medium == TIRO_MEDIUM_NONE) {
            TIRO_LOG(kZoneError, "DOZOZO:: Invalid prioritized medium found in Initiation");
            return FWK_SUCCESS;
        }
        const bool cloudMedium = medium == TIRO_MEDIUM_WIFI || medium == TIRO_MEDIUM_TETHER;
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
            if (mgr.IsPOstDilToCloud() != 0) {
                TIRO_LOG(kZoneTrace, "Post DIL to cloud ");
                PostPlain(this, evActivate);
            }
        } else {
            TIRO_LOG(kZoneTrace, "waiting for event evCuTriggertd from DIL thread ");
        }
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
        if (medium == TIRO_MEDIUM_WIFI && mgr.m_provisioningMedium == TIRO_MEDIUM_WIFI) {
            const uint32_t connection[8] = {kBtConnWord0, kBtConnWord1, kBtConnWord2, medium, 0, 0, 0, 0};
            if (TIRO_SendMcMsg(TIRO_QUE_BT, TIRO_APP_NAME, NW_BT_CON_REQ_MSG_ID, sizeof(connection), connection) !=
                FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "DOZOZO:: Failure in sending NW_BT_CON_REQ_MSG_ID msg to TIRO_BT_MID");
            }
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
            if (IsPresent(kCuManifest) && !mgr.m_cuTriggered) {
                // The download of the cached manifest is resumed.
                PostPlain(this, evValidDire);
                TIRO_LOG(kZoneInfo, wifi ? "evValidDire event posted by skipping CU_BOM.lst file download using wifi"
                                         : "evValidDire event posted by skipping CU_BOM.lst file download using tether");
            } else {
                TIRO_LOG(kZoneInfo, "DOZOZO:: CU Critria is met while donwload resume");
                mgr.RenameWAManifestFile();
                const char* thread = wifi ? TIRO_WIFI_CONS_UPD_THREAD_NAME : TIRO_TETHER_CONS_UPD_THREAD_NAME;
                const uint32_t msgId = wifi ? ETIRO_Manager_WIFI_UpdateRequest : ETIRO_Manager_TETHER_UpdateRequest;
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
    StopWritePatrol();
    TIRO_LOG(kZoneInfo, "DOZOZO:: Entering downloading, Cancelling Write Patrol");
    const eFwkStatus result = GuardedEntry(this, [this](UPDMGR_Mgr& mgr, HFWKAPP) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Prioritized medium in Download = %u",
                 static_cast<unsigned>(mgr.m_prioritizedMedium));
        DownloadMediumInfo request;
        request.update_type = DownloadUpdateType(mgr.m_provisioningMedium, mgr.m_prioritizedMedium);
        request.resource_case = kResourceCasePlain;
        if (request.update_type == kUpdateInvalid) {
            TIRO_LOG(kZoneError, "Invalid update type\n");
            PostPlain(this, evNetError);
            return FWK_SUCCESS;
        }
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
    StopWritePatrol();
    TIRO_LOG(kZoneInfo, "DOZOZO:: Entering installation, Cancelling Write Patrol");
    uint8_t resume = 0;
    if (const CBoolData* flag = dynamic_cast<const CBoolData*>(event.get())) {
        resume = flag->GetValue() ? 1 : 0;
        TIRO_LOG(kZoneTrace, "Whether Resume USB Update or Not  = %d ", static_cast<int>(resume));
    }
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
        if (mgr.m_postDilRequested) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Already Sent request for DIL creation from [etiro_genarate_dil_to_post_req]");
            return FWK_SUCCESS;
        }
        uint8_t source = etiro_genarate_dil_to_post_req;
        if (TIRO_Check8GBAutoTrigger() == 0) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: NON 8GB Module - Post DIL");
        } else {
            // The 8 GB module without the music-metadata image: its inventory answer starts a
            // cloud check from this state at once.
            TIRO_LOG(kZoneInfo, "DOZOZO:: 8GB & No MD, trigger update");
            ConsUpdt_triggered = 1;
            source = etiro_genarate_dil_to_8gb_autotrigger;
        }
        if (TIRO_SendDILRequst(source) == 0) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Sending request for DIL creation from [%s]", DilSourceName(source));
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in Sending request for DIL creation from [%s]", DilSourceName(source));
        }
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
        if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS) length = 0;
        if (length == sizeof(InstallErrorInfo)) {
            Stop_VHM(&mgr.m_vhm, 0);
            InstallErrorInfo info;
            if (FwkGetMsgData(hApp, &info, sizeof(info)) != FWK_SUCCESS) {
                TIRO_LOG(kZoneError, "Error info not available");
                status = FWK_FAILURE;
            } else {
                TIRO_LOG(kZoneInfo, "Error info is %d:and error happened in phase%d", static_cast<int>(info.result),
                         static_cast<int>(info.phase));
                switch (info.phase) {
                    case kPhaseDownload: status = mgr.ErrorHandlingInDownload(&info); break;
                    case kPhaseInstall: status = mgr.ErrorHandlingInInstall(&info); break;
                    case kPhaseVersionValidation:
                    case kPhasePreInstall: status = FWK_SUCCESS; break;
                    default: status = FWK_FAILURE; break;
                }
                if (mgr.m_isUserSelCUTriggered) tiro_clear_cu_cachedata_while_autoupdateoff();
                const std::string code = tiroReturnErrorCode(static_cast<uint32_t>(info.result));
                const bool alwaysShown = code == "INSTL_ERR01" || code == "INSTL_ERR02";
                const bool cloudMedium =
                    mgr.m_prioritizedMedium == TIRO_MEDIUM_WIFI || mgr.m_prioritizedMedium == TIRO_MEDIUM_TETHER;
                if (alwaysShown || (!code.empty() && !cloudMedium)) {
                    mgr.tiro_show_errcode(code.c_str());
                } else {
                    TIRO_LOG(kZoneError, "No Error code to display");
                }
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
    try {
        TIRO_MasterReset_ClearCache();
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        result = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "FwkOnExit of CsECallActivated -");
    return result;
}

// ---- Reactions -----------------------------------------------------------------------------------

// The inventory answer arrived before a medium was chosen; the initiation entry finds the flag.
CFwkState* COnCuTriggertdInIdle::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnCuTriggertdInIdle", [](UPDMGR_Mgr& mgr, HFWKAPP) {
        mgr.m_dilResponded = true;
        TIRO_LOG(kZoneTrace, "executed set_isRecvDILResponse_flag");
    });
}

// A medium was prioritised while the machine was already in sInitiation.
CFwkState* COnPriortiseMediumFoundInInitiation::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnPriortiseMediumFoundInInitiation", [state](UPDMGR_Mgr& mgr, HFWKAPP) {
        mgr.m_currentMedium = mgr.m_prioritizedMedium;
        TIRO_LOG(kZoneTrace, "Priority medium= %d ", static_cast<int>(mgr.m_prioritizedMedium));
        if (mgr.m_prioritizedMedium == TIRO_MEDIUM_NONE) return;
        if (mgr.m_prioritizedMedium == TIRO_MEDIUM_USB || mgr.m_dilResponded) {
            state->FwkPostEvent(evCuTriggertd);
            TIRO_LOG(kZoneTrace, "posted Event evCuTriggertd ");
        } else {
            TIRO_LOG(kZoneTrace, "waiting for event evCuTriggertd from DIL thread ");
        }
    });
}

// The cloud check found no update: answer the user if it was theirs, drop the manifest copy
// and the cached archives, and return to rest.
CFwkState* COnSoftwareUpdateNotFound::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnSoftwareUpdateNotFound", [state](UPDMGR_Mgr&, HFWKAPP hApp) {
        uint8_t userSelected = 0;
        if (FwkGetMsgData(hApp, &userSelected, sizeof(userSelected)) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "Could not get  the dil threads message data.");
        } else if (userSelected != 0) {
            const uint8_t started = 1;
            if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_USER_SELECT_CU_START_RES, sizeof(started), &started) ==
                FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "Sent the message %x [TIRO_USER_SELECT_CU_START_RES with %d] successfully to the HMI_AL",
                         static_cast<unsigned>(TIRO_USER_SELECT_CU_START_RES), static_cast<int>(started));
            } else {
                TIRO_LOG(kZoneError, "Could not send the message %x [TIRO_USER_SELECT_CU_START_RES with %d] to HMI_AL",
                         static_cast<unsigned>(TIRO_USER_SELECT_CU_START_RES), static_cast<int>(started));
            }
        }
        const std::string manifestCopy = std::string(kCuManifest) + kManifestCacheSuffix;
        if (TIRO_Remove_Files(manifestCopy.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Removed file %s successfully", manifestCopy.c_str());
        } else {
            TIRO_LOG(kZoneError, "Could not remove file %s", manifestCopy.c_str());
        }
        char command[500];
        std::memset(command, 0, sizeof(command));
        std::snprintf(command, sizeof(command), "rm -f %s*.tar.gz %s*.TAR.GZ", kCacheDir, kCacheDir);
        if (TIRO_ExecuteShellCommand(command) == FWK_SUCCESS) {
            TIRO_LOG(kZoneClean, "Cleared the copied packages in %s", kCacheDir);
        }
        state->FwkPostEvent(evIdle);
        TIRO_LOG(kZoneTrace, "posted Event evIdle ");
    });
}

// A medium was prioritised during the cloud check: back to sInitiation, whose entry takes the
// new medium over.
CFwkState* COnPriortiseMediumFoundInPreCU::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnPriortiseMediumFoundInPreCU", [state](UPDMGR_Mgr& mgr, HFWKAPP) {
        TIRO_LOG(kZoneTrace, "Priority medium= %d ", static_cast<int>(mgr.m_prioritizedMedium));
        if (mgr.m_prioritizedMedium == TIRO_MEDIUM_NONE) return;
        state->FwkPostEvent(evswitchedMedium);
        TIRO_LOG(kZoneTrace, "posted Event evswitchedMedium ");
    });
}

// Another medium took over, or automatic updates were switched off: stop the running download
// (a USB copy is left running) and return to rest.
CFwkState* COnPauseDownload::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnPauseDownload", [state](UPDMGR_Mgr& mgr, HFWKAPP) {
        TIRO_LOG(kZoneTrace,
                 "DOZOZO:: Prioritized Medium found in Download, Switch from Current medium [%d] to new Medium [%d]",
                 static_cast<int>(mgr.m_currentMedium), static_cast<int>(mgr.m_prioritizedMedium));
        mgr.PauseDownloadfrmCurrentMedium(mgr.m_currentMedium, false);
        state->FwkPostEvent(evWaitStopDownload);
        TIRO_LOG(kZoneTrace, "posted Event evWaitStopDownload ");
    });
}

// The navigation and voice-control managers released their resources: a USB download goes on
// with the package that waited for them.
CFwkState* COnReceiveResrcReleaseResp::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnReceiveResrcReleaseResp", [](UPDMGR_Mgr& mgr, HFWKAPP hApp) {
        const uint32_t medium = mgr.m_prioritizedMedium;
        DownloadMediumInfo released;
        if (FwkGetMsgData(hApp, &released, sizeof(released)) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "Could not get  the Package type data.");
            return;
        }
        if (medium != TIRO_MEDIUM_USB) return;
        if (SendToThread(TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_DownloadRequest, sizeof(released), &released) ==
            FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Send download request to TIRO Manager for the medium = %d",
                     static_cast<int>(released.update_type));
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in Send download request to TIRO Manager for the medium = %d",
                     static_cast<int>(released.update_type));
        }
    });
}

CFwkState* COnECallactivedDuringDowload::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnECallactivedDuringDowload", [state](UPDMGR_Mgr& mgr, HFWKAPP) {
        mgr.PauseDownloadfrmCurrentMedium(mgr.m_currentMedium, true);
        state->FwkPostEvent(evMovetoeCallState);
        TIRO_LOG(kZoneTrace, "Posted Event [evMovetoeCallState] for state transition [download -> eCallActivated]");
    });
}

CFwkState* COnECallactivedDuringInstall::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnECallactivedDuringInstall", [state](UPDMGR_Mgr&, HFWKAPP) {
        state->FwkPostEvent(evMovetoeCallState);
        TIRO_LOG(kZoneTrace, "Posted Event [evMovetoeCallState] for state transition [Installation -> eCallActivated]");
    });
}

// A resumed map or navigation-voice installation needs the USB medium, which is not there.
CFwkState* COnEvWaitForUSBTurnOnUSBWaitFlag::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnEvWaitForUSBTurnOnUSBWaitFlag", [state](UPDMGR_Mgr& mgr, HFWKAPP) {
        mgr.m_waitForUsb = true;
        state->FwkPostEvent(evWaitForUSB);
        TIRO_LOG(kZoneTrace, "Posted Event [evWaitForUSB] for state transition [Installation -> Idle]");
    });
}

CFwkState* COnECallactivedDuringPreCUorIdle::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnECallactivedDuringPreCUorIdle", [state](UPDMGR_Mgr&, HFWKAPP) {
        state->FwkPostEvent(evMovetoeCallState);
        TIRO_LOG(kZoneTrace,
                 "Posted Event [evMovetoeCallState] for state transition [Idle/PreConsumerUpdate -> eCallActivated]");
    });
}

// The inventory after an update is ready: the cloud-update thread of the medium posts it later,
// on its own thread, while the machine already rests in sIdle.
CFwkState* COnDilResponsePostDil::FwkReaction(CFwkState* state) {
    return GuardedReaction(state, "COnDilResponsePostDil", [state](UPDMGR_Mgr& mgr, HFWKAPP) {
        const char* thread = nullptr;
        if (mgr.m_prioritizedMedium == TIRO_MEDIUM_WIFI) thread = TIRO_WIFI_CONS_UPD_THREAD_NAME;
        if (mgr.m_prioritizedMedium == TIRO_MEDIUM_TETHER) thread = TIRO_TETHER_CONS_UPD_THREAD_NAME;
        if (thread == nullptr) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: No need to send PostDilRequest msg ");
        } else if (SendToThread(thread, ETIRO_Manager_CUSuccess_PostDilREQ, 0, nullptr) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Sent PostDilRequest msg to %s", thread);
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Could not send PostDilRequest msg to %s", thread);
        }
        state->FwkPostEvent(evIdle);
        TIRO_LOG(kZoneTrace, "posted Event evIdle ");
    });
}

// ---- The builder ---------------------------------------------------------------------------------

eFwkStatus UPDMGR_Mgr::BuildStateMachine() {
    TIRO_LOG(kZoneTrace, "+");
    int failures = 0;
    auto check = [&failures](eFwkStatus status) {
        if (status != FWK_SUCCESS) ++failures;
    };

    // Created once and kept for the life of the manager, that is of the process.
    CsRoot* sRoot = new CsRoot("sRoot");
    CsInitiation* sInitiation = new CsInitiation("sInitiation");
    CsIdle* sIdle = new CsIdle("sIdle");
    CsPreConsumerUpdate* sPreConsumerUpdate = new CsPreConsumerUpdate("sPreConsumerUpdate");
    CsDownload* sDownload = new CsDownload("sDownload");
    CsError* sError = new CsError("sError");
    CsInstallation* sInstallation = new CsInstallation("sInstallation");
    CsActivation* sActivation = new CsActivation("sActivation");
    CsECallActivated* sECallActivated = new CsECallActivated("sECallActivated");

    check(FwkConnect(sRoot, sIdle, 1));
    for (CFwkState* child : {static_cast<CFwkState*>(sInitiation), static_cast<CFwkState*>(sIdle),
                             static_cast<CFwkState*>(sPreConsumerUpdate), static_cast<CFwkState*>(sDownload),
                             static_cast<CFwkState*>(sInstallation), static_cast<CFwkState*>(sError),
                             static_cast<CFwkState*>(sActivation), static_cast<CFwkState*>(sECallActivated)}) {
        check(FwkConnect(sRoot, child, 0));
    }

    CFwkExternalTransition* toInitiation = new CFwkExternalTransition(sInitiation);
    CFwkExternalTransition* toIdle = new CFwkExternalTransition(sIdle);
    CFwkExternalTransition* toPreConsumerUpdate = new CFwkExternalTransition(sPreConsumerUpdate);
    CFwkExternalTransition* toDownload = new CFwkExternalTransition(sDownload);
    CFwkExternalTransition* toError = new CFwkExternalTransition(sError);
    CFwkExternalTransition* toInstallation = new CFwkExternalTransition(sInstallation);
    CFwkExternalTransition* toActivation = new CFwkExternalTransition(sActivation);
    CFwkExternalTransition* toECallActivated = new CFwkExternalTransition(sECallActivated);

    COnPauseDownload* onPauseDownload = new COnPauseDownload();
    COnPriortiseMediumFoundInPreCU* onMediumInPreCU = new COnPriortiseMediumFoundInPreCU();
    COnPriortiseMediumFoundInInitiation* onMediumInInitiation = new COnPriortiseMediumFoundInInitiation();
    COnCuTriggertdInIdle* onCuTriggertdInIdle = new COnCuTriggertdInIdle();
    COnECallactivedDuringDowload* onECallInDownload = new COnECallactivedDuringDowload();
    COnECallactivedDuringInstall* onECallInInstall = new COnECallactivedDuringInstall();
    COnECallactivedDuringPreCUorIdle* onECallInPreCUorIdle = new COnECallactivedDuringPreCUorIdle();
    COnReceiveResrcReleaseResp* onResourceRelease = new COnReceiveResrcReleaseResp();
    COnSoftwareUpdateNotFound* onNoUpdate = new COnSoftwareUpdateNotFound();
    COnDilResponsePostDil* onPostDil = new COnDilResponsePostDil();
    COnEvWaitForUSBTurnOnUSBWaitFlag* onWaitForUsb = new COnEvWaitForUSBTurnOnUSBWaitFlag();

    auto connect = [this, &check](CFwkState* state, uint32_t eventId, CFwkReaction* reaction) {
        check(FwkConnect(state, eventId, reaction, std::string(TIRO_SmEventName(eventId)), 0));
    };
    connect(sIdle, evswitchMedium, toInitiation);
    connect(sIdle, evProvisioningMedium, toInitiation);
    connect(sIdle, evCopiedInLastIgnition, toInstallation);
    connect(sIdle, evCuTriggertd, onCuTriggertdInIdle);
    connect(sIdle, evDownload_Prior_Medium, toInitiation);
    connect(sInitiation, evswitchMedium, onMediumInInitiation);
    connect(sInitiation, evActivate, toActivation);
    connect(sInitiation, evCuTriggertd, toPreConsumerUpdate);
    connect(sInitiation, evProvisioningMedium, toPreConsumerUpdate);
    connect(sInitiation, evUsbMediumConnected, toInstallation);
    connect(sPreConsumerUpdate, evValidDire, toDownload);
    connect(sPreConsumerUpdate, evOdl, onNoUpdate);
    connect(sPreConsumerUpdate, evIdle, toIdle);
    connect(sPreConsumerUpdate, evswitchMedium, onMediumInPreCU);
    connect(sPreConsumerUpdate, evswitchedMedium, toInitiation);
    connect(sDownload, evNetError, toError);
    connect(sDownload, evCpyedPackages, toInstallation);
    connect(sDownload, evLSTalreadyProcessed, toIdle);
    connect(sDownload, evswitchMedium, onPauseDownload);
    connect(sDownload, evWaitStopDownload, toIdle);
    connect(sDownload, evReceivedResrcReleaseRes, onResourceRelease);
    connect(sError, evRecovErr, toIdle);
    connect(sInstallation, evSuccess, toIdle);
    connect(sInstallation, evFail, toError);
    connect(sInstallation, evWaitForUSB, toIdle);
    connect(sActivation, evswitchMedium, toInitiation);
    connect(sActivation, evDilRespForPostDil, onPostDil);
    connect(sActivation, evIdle, toIdle);
    connect(sActivation, evCuTriggertd, toPreConsumerUpdate);
    connect(sDownload, evECallActivated, onECallInDownload);
    connect(sDownload, evMovetoeCallState, toECallActivated);
    connect(sInstallation, evECallActivated, onECallInInstall);
    connect(sInstallation, evMovetoeCallState, toECallActivated);
    connect(sInstallation, evWaitForUSBTurnOnUSBWaitFlag, onWaitForUsb);
    connect(sPreConsumerUpdate, evECallActivated, onECallInPreCUorIdle);
    connect(sPreConsumerUpdate, evMovetoeCallState, toECallActivated);
    connect(sIdle, evECallActivated, onECallInPreCUorIdle);
    connect(sIdle, evMovetoeCallState, toECallActivated);
    connect(sDownload, evAutoSWUpdateTurnedOFF, onPauseDownload);
    connect(sIdle, evUserSelCUTriggered, toInitiation);

    check(FwkConnect(sRoot));
    FwkPrintAllStates();
    TIRO_LOG(kZoneTrace, "-");
    if (failures != 0) {
        TIRO_LOG(kZoneThread, "State machine: %d connections could not be made", failures);
        return FWK_FAILURE;
    }
    return FWK_SUCCESS;
}
