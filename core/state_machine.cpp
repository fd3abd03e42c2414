// The update state machine: the builder that creates the states, transitions and reactions and
// makes every connection, the event names the connections print, and the manager lookup of the
// state actions. The entry and exit actions are in state_entries.cpp, the reactions in
// state_reactions.cpp.
#include <cstdint>
#include <memory>
#include <string>

#include "core/state_actions.h"
#include "core/state_machine.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

using namespace tiro_sm;

namespace {
// The name points at a string literal, so entries need no cleanup and the pointer stays valid for
// the whole run.
struct EventName {
    uint32_t id;
    const char* name;
};
// Lookup goes by id, so the order of the rows doesn't matter. An event that is connected in
// BuildStateMachine but has no row here still gets its connection, only with an empty printed
// name.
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

// Scans the table from the top and returns the first match. The result is never null, because the
// builder turns it straight into a std::string, which must not be constructed from a null pointer.
const char* TIRO_SmEventName(uint32_t eventId) {
    for (const EventName& e : kEventNames) {
        if (e.id == eventId) return e.name;
    }
    return "";
}

// Goes from the state to its application handle and from there to the registered machine, throwing
// at the first link that is missing. A null state throws too, so callers must be ready to catch
// CNullPointerException.
UPDMGR_Mgr* TIRO_SmManagerOf(CFwkState* state) {
    if (state == nullptr) throw CNullPointerException();
    HFWKAPP hApp = state->FwkGetAppHandle();
    if (hApp == nullptr) throw CNullPointerException();
    // The cast gives null both when no machine is registered and when the registered one is not a
    // UPDMGR_Mgr, so the single check below covers both cases.
    UPDMGR_Mgr* manager = dynamic_cast<UPDMGR_Mgr*>(FwkGetStateMachine(hApp));
    if (manager == nullptr) throw CNullPointerException();
    return manager;
}

// ---- The builder ---------------------------------------------------------------------------------

eFwkStatus UPDMGR_Mgr::BuildStateMachine() {
    TIRO_LOG(kZoneTrace, "+");
    int failures = 0;
    // Counts a failed connection and carries on, so one run attempts them all and the closing log
    // line gives the total.
    auto check = [&failures](eFwkStatus status) {
        if (status != FWK_SUCCESS) ++failures;
    };

    // Owned by the machine and freed with it. A second build adds a new set rather than freeing
    // the first, whose states may still be the active ones.
    CsRoot* sRoot = FwkAdopt(std::make_unique<CsRoot>("sRoot"));
    // FwkAdopt takes over the unique_ptr; the raw pointers kept here are for wiring only and must
    // not be deleted.
    CsInitiation* sInitiation = FwkAdopt(std::make_unique<CsInitiation>("sInitiation"));
    CsIdle* sIdle = FwkAdopt(std::make_unique<CsIdle>("sIdle"));
    CsPreConsumerUpdate* sPreConsumerUpdate = FwkAdopt(std::make_unique<CsPreConsumerUpdate>("sPreConsumerUpdate"));
    CsDownload* sDownload = FwkAdopt(std::make_unique<CsDownload>("sDownload"));
    CsError* sError = FwkAdopt(std::make_unique<CsError>("sError"));
    CsInstallation* sInstallation = FwkAdopt(std::make_unique<CsInstallation>("sInstallation"));
    CsActivation* sActivation = FwkAdopt(std::make_unique<CsActivation>("sActivation"));
    CsECallActivated* sECallActivated = FwkAdopt(std::make_unique<CsECallActivated>("sECallActivated"));

    check(FwkConnect(sRoot, sIdle, 1));
    // The casts give the braced list one element type; with eight different pointer types the loop
    // would not compile. sIdle appears here again although it was already connected above with 1.
    for (CFwkState* child : {static_cast<CFwkState*>(sInitiation), static_cast<CFwkState*>(sIdle),
                             static_cast<CFwkState*>(sPreConsumerUpdate), static_cast<CFwkState*>(sDownload),
                             static_cast<CFwkState*>(sInstallation), static_cast<CFwkState*>(sError),
                             static_cast<CFwkState*>(sActivation), static_cast<CFwkState*>(sECallActivated)}) {
        check(FwkConnect(sRoot, child, 0));
    }

    // A transition holds only its target, not its source, so one object per target is enough.
    // toIdle, for instance, serves connections from five different states.
    auto transitionTo = [this](CFwkState* target) {
        return FwkAdopt(std::make_unique<CFwkExternalTransition>(target));
    };
    CFwkExternalTransition* toInitiation = transitionTo(sInitiation);
    CFwkExternalTransition* toIdle = transitionTo(sIdle);
    CFwkExternalTransition* toPreConsumerUpdate = transitionTo(sPreConsumerUpdate);
    CFwkExternalTransition* toDownload = transitionTo(sDownload);
    CFwkExternalTransition* toError = transitionTo(sError);
    CFwkExternalTransition* toInstallation = transitionTo(sInstallation);
    CFwkExternalTransition* toActivation = transitionTo(sActivation);
    CFwkExternalTransition* toECallActivated = transitionTo(sECallActivated);

    // Reactions don't change the state themselves. Those that must move the machine post a
    // follow-up event, which needs its own connection from the same state below.
    COnPauseDownload* onPauseDownload = FwkAdopt(std::make_unique<COnPauseDownload>());
    COnPriortiseMediumFoundInPreCU* onMediumInPreCU = FwkAdopt(std::make_unique<COnPriortiseMediumFoundInPreCU>());
    COnPriortiseMediumFoundInInitiation* onMediumInInitiation =
        FwkAdopt(std::make_unique<COnPriortiseMediumFoundInInitiation>());
    COnCuTriggertdInIdle* onCuTriggertdInIdle = FwkAdopt(std::make_unique<COnCuTriggertdInIdle>());
    COnECallactivedDuringDowload* onECallInDownload = FwkAdopt(std::make_unique<COnECallactivedDuringDowload>());
    COnECallactivedDuringInstall* onECallInInstall = FwkAdopt(std::make_unique<COnECallactivedDuringInstall>());
    COnECallactivedDuringPreCUorIdle* onECallInPreCUorIdle =
        FwkAdopt(std::make_unique<COnECallactivedDuringPreCUorIdle>());
    COnReceiveResrcReleaseResp* onResourceRelease = FwkAdopt(std::make_unique<COnReceiveResrcReleaseResp>());
    COnSoftwareUpdateNotFound* onNoUpdate = FwkAdopt(std::make_unique<COnSoftwareUpdateNotFound>());
    COnDilResponsePostDil* onPostDil = FwkAdopt(std::make_unique<COnDilResponsePostDil>());
    COnEvWaitForUSBTurnOnUSBWaitFlag* onWaitForUsb = FwkAdopt(std::make_unique<COnEvWaitForUSBTurnOnUSBWaitFlag>());

    auto connect = [this, &check](CFwkState* state, uint32_t eventId, CFwkReaction* reaction) {
        check(FwkConnect(state, eventId, reaction, std::string(TIRO_SmEventName(eventId)), 0));
    };
    connect(sIdle, evswitchMedium, toInitiation);
    connect(sIdle, evProvisioningMedium, toInitiation);
    connect(sIdle, evCopiedInLastIgnition, toInstallation);
    // In sIdle this event only sets m_dilResponded and the machine stays put; in sInitiation the
    // same event leads on to sPreConsumerUpdate.
    connect(sIdle, evCuTriggertd, onCuTriggertdInIdle);
    connect(sIdle, evDownload_Prior_Medium, toInitiation);
    // The reaction posts evCuTriggertd for USB, or for another medium once m_dilResponded is set,
    // and the connection to toPreConsumerUpdate then moves the machine. With Wi-Fi and the flag
    // still false it posts nothing, and the machine waits here.
    connect(sInitiation, evswitchMedium, onMediumInInitiation);
    connect(sInitiation, evActivate, toActivation);
    connect(sInitiation, evCuTriggertd, toPreConsumerUpdate);
    connect(sInitiation, evProvisioningMedium, toPreConsumerUpdate);
    connect(sInitiation, evUsbMediumConnected, toInstallation);
    connect(sPreConsumerUpdate, evValidDire, toDownload);
    // This reaction ends by posting evIdle, so it depends on the evIdle connection of the same
    // state to get back to sIdle.
    connect(sPreConsumerUpdate, evOdl, onNoUpdate);
    connect(sPreConsumerUpdate, evIdle, toIdle);
    // Two similarly spelled events work in sequence: evswitchMedium runs the reaction, which posts
    // evswitchedMedium to go to sInitiation. If the prioritised medium is TIRO_MEDIUM_NONE,
    // nothing is posted and the state is kept.
    connect(sPreConsumerUpdate, evswitchMedium, onMediumInPreCU);
    connect(sPreConsumerUpdate, evswitchedMedium, toInitiation);
    connect(sDownload, evNetError, toError);
    connect(sDownload, evCpyedPackages, toInstallation);
    connect(sDownload, evLSTalreadyProcessed, toIdle);
    // The download is paused first, and the evWaitStopDownload posted by the reaction then leads
    // to sIdle.
    connect(sDownload, evswitchMedium, onPauseDownload);
    connect(sDownload, evWaitStopDownload, toIdle);
    // Posts no event, so the machine remains in sDownload while the request for the waiting
    // package is sent again.
    connect(sDownload, evReceivedResrcReleaseRes, onResourceRelease);
    connect(sError, evRecovErr, toIdle);
    connect(sInstallation, evSuccess, toIdle);
    connect(sInstallation, evFail, toError);
    connect(sInstallation, evWaitForUSB, toIdle);
    connect(sActivation, evswitchMedium, toInitiation);
    // Whether or not the inventory request could be sent, the reaction posts evIdle, which the
    // next connection takes to sIdle.
    connect(sActivation, evDilRespForPostDil, onPostDil);
    connect(sActivation, evIdle, toIdle);
    connect(sActivation, evCuTriggertd, toPreConsumerUpdate);
    // An emergency call takes two steps: evECallActivated runs the reaction, which pauses the
    // download, and the posted evMovetoeCallState makes the transition. Connecting
    // evECallActivated directly to toECallActivated would skip the pause.
    connect(sDownload, evECallActivated, onECallInDownload);
    connect(sDownload, evMovetoeCallState, toECallActivated);
    connect(sInstallation, evECallActivated, onECallInInstall);
    connect(sInstallation, evMovetoeCallState, toECallActivated);
    // Sets m_waitForUsb before posting evWaitForUSB, so the flag is already in place when the
    // machine reaches sIdle.
    connect(sInstallation, evWaitForUSBTurnOnUSBWaitFlag, onWaitForUsb);
    connect(sPreConsumerUpdate, evECallActivated, onECallInPreCUorIdle);
    connect(sPreConsumerUpdate, evMovetoeCallState, toECallActivated);
    connect(sIdle, evECallActivated, onECallInPreCUorIdle);
    connect(sIdle, evMovetoeCallState, toECallActivated);
    // Shares the reaction object used for evswitchMedium, so both events leave sDownload through
    // evWaitStopDownload.
    connect(sDownload, evAutoSWUpdateTurnedOFF, onPauseDownload);
    connect(sIdle, evUserSelCUTriggered, toInitiation);

    check(FwkConnect(sRoot));
    FwkPrintAllStates();
    TIRO_LOG(kZoneTrace, "-");
    // A failure does not undo the connections that succeeded; the caller gets FWK_FAILURE with a
    // partly wired machine. Two refused connections, for example, are logged as 2.
    if (failures != 0) {
        TIRO_LOG(kZoneThread, "State machine: %d connections could not be made", failures);
        return FWK_FAILURE;
    }
    return FWK_SUCCESS;
}
