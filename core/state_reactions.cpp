// Reactions of the update state machine (internal transitions).
//
// Every reaction runs on "TiroMgrThread". The reactions record facts in the manager, pause or
// re-request a download and post the event that then moves the machine. Events posted here are
// handled after the reaction has returned (the machine runs to completion), so the message behind
// the event stays readable with FwkGetMsgData meanwhile.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "channels/cu_worker.h"
#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "core/state_actions.h"
#include "core/state_machine.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

using namespace tiro_sm;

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
            tiro_send_usersel_cu_result(1);
        }
        const std::string manifestCopy = std::string(kCuManifest) + kManifestCacheSuffix;
        if (TIRO_Remove_Files(manifestCopy.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Removed file %s successfully", manifestCopy.c_str());
        } else {
            TIRO_LOG(kZoneError, "Could not remove file %s", manifestCopy.c_str());
        }
        if (TIRO_RemovePackageArchives(kCacheDir) == FWK_SUCCESS) {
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
