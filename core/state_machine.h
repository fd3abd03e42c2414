// The update state machine of UPDMGR_Mgr: the root "sRoot" with its eight leaf states, the
// eleven reactions (internal transitions) and the exception the state actions use for a missing
// state, application handle or manager. The machine itself is built by
// UPDMGR_Mgr::BuildStateMachine (state_machine.cpp), which leaves the states and reactions it
// makes to the machine to own; the entries and exits are in state_entries.cpp, the reactions in
// state_reactions.cpp. Everything here runs on "TiroMgrThread".
#pragma once

#include <exception>
#include <string>

#include "core/sm_events.h"
#include "platform/hsm.h"

class UPDMGR_Mgr;

// Thrown by the state actions and reactions when the state, its application handle or the
// manager is missing, and caught by the same action.
class CNullPointerException : public std::exception {
public:
    ~CNullPointerException() override = default;
    const char* what() const noexcept override { return "Null pointer exception"; }
};

// The manager behind a state: its application handle and the machine registered for it. Throws
// CNullPointerException when either is missing.
UPDMGR_Mgr* TIRO_SmManagerOf(CFwkState* state);

// ---- States --------------------------------------------------------------------------------------

class CsRoot : public CFwkCompositeState {
public:
    explicit CsRoot(const std::string& name) : CFwkCompositeState(name) {}
    ~CsRoot() override = default;
};

#define TIRO_LEAF_STATE(Class)                                         \
    class Class : public CFwkLeafState {                               \
    public:                                                            \
        explicit Class(const std::string& name) : CFwkLeafState(name) {} \
        ~Class() override = default;                                   \
        eFwkStatus FwkOnEntry(FwkEventPtr event) override;             \
        eFwkStatus FwkOnExit(FwkEventPtr event) override;              \
    }

TIRO_LEAF_STATE(CsIdle);
TIRO_LEAF_STATE(CsInitiation);
TIRO_LEAF_STATE(CsPreConsumerUpdate);
TIRO_LEAF_STATE(CsDownload);
TIRO_LEAF_STATE(CsInstallation);
TIRO_LEAF_STATE(CsActivation);
TIRO_LEAF_STATE(CsError);
TIRO_LEAF_STATE(CsECallActivated);

#undef TIRO_LEAF_STATE

// ---- Reactions -----------------------------------------------------------------------------------

#define TIRO_REACTION(Class)                                  \
    class Class : public CFwkInternalTransition {             \
    public:                                                   \
        CFwkState* FwkReaction(CFwkState* state) override;    \
        ~Class() override = default;                          \
    }

TIRO_REACTION(COnCuTriggertdInIdle);
TIRO_REACTION(COnPriortiseMediumFoundInInitiation);
TIRO_REACTION(COnSoftwareUpdateNotFound);
TIRO_REACTION(COnPriortiseMediumFoundInPreCU);
TIRO_REACTION(COnPauseDownload);
TIRO_REACTION(COnReceiveResrcReleaseResp);
TIRO_REACTION(COnECallactivedDuringDowload);
TIRO_REACTION(COnECallactivedDuringInstall);
TIRO_REACTION(COnEvWaitForUSBTurnOnUSBWaitFlag);
TIRO_REACTION(COnECallactivedDuringPreCUorIdle);
TIRO_REACTION(COnDilResponsePostDil);

#undef TIRO_REACTION
