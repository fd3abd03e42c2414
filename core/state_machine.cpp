// The update state machine: the frame of the state actions and reactions, and the builder that
// creates the states, transitions and reactions and makes every connection.
//
// The entries and exits below carry the trace lines and the guarded frame that every action
// shares; the steps of each phase (requests to the worker threads, the choice of the next event)
// and the bodies of the reactions are added inside that frame. Until then an entry posts
// nothing and a reaction changes nothing, so the machine moves only on the events it is given.
#include <exception>
#include <functional>

#include "core/state_machine.h"
#include "core/update_manager.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 5;
const unsigned kZoneThread = 55;

// Runs the state's steps inside the guard: a missing handle or manager (or any other
// std::exception) is logged and makes the result -2.
eFwkStatus GuardedEntry(CFwkState* state, const std::function<eFwkStatus(UPDMGR_Mgr&)>& steps) {
    try {
        UPDMGR_Mgr* manager = TIRO_SmManagerOf(state);
        return steps(*manager);
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        return FWK_FAILURE;
    }
}

eFwkStatus NoSteps(UPDMGR_Mgr&) {
    return FWK_SUCCESS;
}

// The frame of every reaction: the state it arrived in, its trace line, the manager. Returns
// the state, or null after a caught exception.
CFwkState* GuardedReaction(CFwkState* state, const char* reaction,
                           const std::function<void(UPDMGR_Mgr&)>& steps) {
    try {
        if (state == nullptr) throw CNullPointerException();
        TIRO_LOG(kZoneThread, "%s::FwkReaction in %s", reaction, state->FwkGetName().c_str());
        UPDMGR_Mgr* manager = TIRO_SmManagerOf(state);
        steps(*manager);
        return state;
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneThread, "Exception %s", e.what());
        return nullptr;
    }
}

void NoReactionSteps(UPDMGR_Mgr&) {}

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

// ---- Entries and exits ---------------------------------------------------------------------------

#define TIRO_STATE_ACTIONS(Class, entryIn, entryOut, exitIn, exitOut)   \
    eFwkStatus Class::FwkOnEntry(FwkEventPtr /*event*/) {                \
        TIRO_LOG(kZoneTrace, entryIn);                                   \
        const eFwkStatus result = GuardedEntry(this, NoSteps);           \
        TIRO_LOG(kZoneTrace, entryOut);                                  \
        return result;                                                   \
    }                                                                    \
    eFwkStatus Class::FwkOnExit(FwkEventPtr /*event*/) {                 \
        TIRO_LOG(kZoneTrace, exitIn);                                    \
        TIRO_LOG(kZoneTrace, exitOut);                                   \
        return FWK_SUCCESS;                                              \
    }

TIRO_STATE_ACTIONS(CsIdle, "fwkOnEntry of sIdle +", "fwkOnEntry of sIdle -", "FwkOnExit of sIdle +",
                   "FwkOnExit of sIdle -")
TIRO_STATE_ACTIONS(CsInitiation, "fwkOnEntry of sInitiation +", "fwkOnEntry of sInitiation -",
                   "FwkOnExit of sInitiation +", "FwkOnExit of sInitiation -")
TIRO_STATE_ACTIONS(CsPreConsumerUpdate, "FwkOnEntry of sPreConsumerUpdate +",
                   "FwkOnEntry of sPreConsumerUpdate -", "FwkOnExit of sPreConsumerUpdate +",
                   "FwkOnExit of sPreConsumerUpdate +")
TIRO_STATE_ACTIONS(CsDownload, "fwkOnEntry of sDownload +", "fwkOnEntry of sDownload -",
                   "FwkOnExit of sDownload +", "FwkOnExit of sDownload -")
TIRO_STATE_ACTIONS(CsInstallation, "fwkOnEntry of sInstallation +", "fwkOnEntry of sInstallation -",
                   "FwkOnExit of sInstallation +", "FwkOnExit of sInstallation -")
TIRO_STATE_ACTIONS(CsActivation, "fwkOnEntry of sActivation +", "fwkOnEntry of sActivation -",
                   "FwkOnExit of sActivation +", "FwkOnExit of sActivation -")
TIRO_STATE_ACTIONS(CsError, "fwkOnEntry of sError +", "fwkOnEntry of sError -", "FwkOnExit of sError +",
                   "FwkOnExit of sError -")
TIRO_STATE_ACTIONS(CsECallActivated, "fwkOnEntry of CsECallActivated +", "fwkOnEntry of CsECallActivated -",
                   "FwkOnExit of CsECallActivated +", "FwkOnExit of CsECallActivated -")

#undef TIRO_STATE_ACTIONS

// ---- Reactions -----------------------------------------------------------------------------------

#define TIRO_REACTION_BODY(Class)                                          \
    CFwkState* Class::FwkReaction(CFwkState* state) {                      \
        return GuardedReaction(state, #Class, NoReactionSteps);            \
    }

TIRO_REACTION_BODY(COnCuTriggertdInIdle)
TIRO_REACTION_BODY(COnPriortiseMediumFoundInInitiation)
TIRO_REACTION_BODY(COnSoftwareUpdateNotFound)
TIRO_REACTION_BODY(COnPriortiseMediumFoundInPreCU)
TIRO_REACTION_BODY(COnPauseDownload)
TIRO_REACTION_BODY(COnReceiveResrcReleaseResp)
TIRO_REACTION_BODY(COnECallactivedDuringDowload)
TIRO_REACTION_BODY(COnECallactivedDuringInstall)
TIRO_REACTION_BODY(COnEvWaitForUSBTurnOnUSBWaitFlag)
TIRO_REACTION_BODY(COnECallactivedDuringPreCUorIdle)
TIRO_REACTION_BODY(COnDilResponsePostDil)

#undef TIRO_REACTION_BODY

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
