// The update state machine: every event in every state against the connection table, the start,
// the frame of the actions when the manager is missing, and the order in which events posted by
// entries are handled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/sm_events.h"
#include "core/state_machine.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/hsm.h"
#include "platform/mc.h"
#include "tests/core/child_thread.h"
#include "tests/core/kept_manager.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::ChildThread;
using tiro_test::KeepManager;
using tiro_test::LogCapture;
using tiro_test::SandboxRoot;

UPDMGR_Mgr* StartedManager(HFWKAPP hApp) {
    UPDMGR_Mgr* mgr = KeepManager(new UPDMGR_Mgr(hApp));
    EXPECT_EQ(mgr->BuildStateMachine(), FWK_SUCCESS);
    if (hApp != nullptr) {
        EXPECT_EQ(FwkSetStateMachine(hApp, mgr), FWK_SUCCESS);
    }
    EXPECT_EQ(mgr->FwkStart(boost::make_shared<CEventData>(evStart)), FWK_SUCCESS);
    return mgr;
}

void Post(UPDMGR_Mgr* mgr, uint32_t eventId) {
    mgr->FwkPostEvent(boost::make_shared<CEventData>(eventId));
}

// What the connection table says: a target state, or a reaction class (state unchanged).
struct Expected {
    const char* state;
    uint32_t event;
    const char* target;    // null for a reaction
    const char* reaction;  // null for a transition
};

// The forty connections, written out from the design independently of the builder.
const Expected kConnections[] = {
    {"sIdle", 62, "sInitiation", nullptr},
    {"sIdle", 76, "sInitiation", nullptr},
    {"sIdle", 68, "sInstallation", nullptr},
    {"sIdle", 43, nullptr, "COnCuTriggertdInIdle"},
    {"sIdle", 72, "sInitiation", nullptr},
    {"sInitiation", 62, nullptr, "COnPriortiseMediumFoundInInitiation"},
    {"sInitiation", 55, "sActivation", nullptr},
    {"sInitiation", 43, "sPreConsumerUpdate", nullptr},
    {"sInitiation", 76, "sPreConsumerUpdate", nullptr},
    {"sInitiation", 85, "sInstallation", nullptr},
    {"sPreConsumerUpdate", 46, "sDownload", nullptr},
    {"sPreConsumerUpdate", 45, nullptr, "COnSoftwareUpdateNotFound"},
    {"sPreConsumerUpdate", 52, "sIdle", nullptr},
    {"sPreConsumerUpdate", 62, nullptr, "COnPriortiseMediumFoundInPreCU"},
    {"sPreConsumerUpdate", 70, "sInitiation", nullptr},
    {"sDownload", 47, "sError", nullptr},
    {"sDownload", 56, "sInstallation", nullptr},
    {"sDownload", 69, "sIdle", nullptr},
    {"sDownload", 62, nullptr, "COnPauseDownload"},
    {"sDownload", 73, "sIdle", nullptr},
    {"sDownload", 79, nullptr, "COnReceiveResrcReleaseResp"},
    {"sError", 48, "sIdle", nullptr},
    {"sInstallation", 49, "sIdle", nullptr},
    {"sInstallation", 59, "sError", nullptr},
    {"sInstallation", 83, "sIdle", nullptr},
    {"sActivation", 62, "sInitiation", nullptr},
    {"sActivation", 80, nullptr, "COnDilResponsePostDil"},
    {"sActivation", 52, "sIdle", nullptr},
    {"sActivation", 43, "sPreConsumerUpdate", nullptr},
    {"sDownload", 74, nullptr, "COnECallactivedDuringDowload"},
    {"sDownload", 75, "sECallActivated", nullptr},
    {"sInstallation", 74, nullptr, "COnECallactivedDuringInstall"},
    {"sInstallation", 75, "sECallActivated", nullptr},
    {"sInstallation", 84, nullptr, "COnEvWaitForUSBTurnOnUSBWaitFlag"},
    {"sPreConsumerUpdate", 74, nullptr, "COnECallactivedDuringPreCUorIdle"},
    {"sPreConsumerUpdate", 75, "sECallActivated", nullptr},
    {"sIdle", 74, nullptr, "COnECallactivedDuringPreCUorIdle"},
    {"sIdle", 75, "sECallActivated", nullptr},
    {"sDownload", 81, nullptr, "COnPauseDownload"},
    {"sIdle", 82, "sInitiation", nullptr},
};

// Events that lead from the start into each state.
const std::map<std::string, std::vector<uint32_t>> kPathTo = {
    {"sIdle", {}},
    {"sInitiation", {62}},
    {"sPreConsumerUpdate", {62, 43}},
    {"sDownload", {62, 43, 46}},
    {"sInstallation", {68}},
    {"sActivation", {62, 55}},
    {"sError", {62, 43, 46, 47}},
    {"sECallActivated", {75}},
};

// Where the machine settles after a connection whose action posts the next event at once: the
// error entry posts evRecovErr, and these reactions post their follow-up event. Every other
// connection settles in its target (or, for a reaction, in its state).
const std::map<std::string, std::string> kSettlesIn = {
    {"sError", "sIdle"},
    {"COnSoftwareUpdateNotFound", "sIdle"},
    {"COnPauseDownload", "sIdle"},
    {"COnEvWaitForUSBTurnOnUSBWaitFlag", "sIdle"},
    {"COnDilResponsePostDil", "sIdle"},
    {"COnECallactivedDuringDowload", "sECallActivated"},
    {"COnECallactivedDuringInstall", "sECallActivated"},
    {"COnECallactivedDuringPreCUorIdle", "sECallActivated"},
};

std::string SettlesIn(const std::string& after, const std::string& otherwise) {
    auto it = kSettlesIn.find(after);
    return it != kSettlesIn.end() ? it->second : otherwise;
}

const char* EntryTrace(const std::string& state) {
    static const std::map<std::string, const char*> traces = {
        {"sIdle", "fwkOnEntry of sIdle +"},
        {"sInitiation", "fwkOnEntry of sInitiation +"},
        {"sPreConsumerUpdate", "FwkOnEntry of sPreConsumerUpdate +"},
        {"sDownload", "fwkOnEntry of sDownload +"},
        {"sInstallation", "fwkOnEntry of sInstallation +"},
        {"sActivation", "fwkOnEntry of sActivation +"},
        {"sError", "fwkOnEntry of sError +"},
        {"sECallActivated", "fwkOnEntry of CsECallActivated +"},
    };
    return traces.at(state);
}

const char* ExitTrace(const std::string& state) {
    static const std::map<std::string, const char*> traces = {
        {"sIdle", "FwkOnExit of sIdle +"},
        {"sInitiation", "FwkOnExit of sInitiation +"},
        {"sPreConsumerUpdate", "FwkOnExit of sPreConsumerUpdate +"},
        {"sDownload", "FwkOnExit of sDownload +"},
        {"sInstallation", "FwkOnExit of sInstallation +"},
        {"sActivation", "FwkOnExit of sActivation +"},
        {"sError", "FwkOnExit of sError +"},
        {"sECallActivated", "FwkOnExit of CsECallActivated +"},
    };
    return traces.at(state);
}

class StateMachineTest : public ::testing::Test {
protected:
    SandboxRoot m_sandbox;
    ChildThread m_thread{"SmTestThread"};  // only gives an application handle for the machine
};

TEST_F(StateMachineTest, StartRestsInIdleAfterExactlyOneIdleEntry) {
    ASSERT_NE(m_thread.app(), nullptr);
    LogCapture log;
    UPDMGR_Mgr* mgr = StartedManager(m_thread.app());
    EXPECT_EQ(mgr->FwkGetActiveStateName(), "sIdle");
    EXPECT_NE(mgr->FwkGetActiveState(), mgr->FwkGetRoot());
    EXPECT_EQ(mgr->FwkGetRoot()->FwkGetName(), "sRoot");
    EXPECT_EQ(log.Count("fwkOnEntry of sIdle +"), 1u);
    EXPECT_EQ(log.Count("fwkOnEntry of sIdle -"), 1u);
    EXPECT_FALSE(log.Contains("Exception"));
    // The root has the eight leaf states as children.
    auto* root = dynamic_cast<CFwkCompositeState*>(mgr->FwkGetRoot());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->FwkGetDefaultChild()->FwkGetName(), "sIdle");
}

TEST_F(StateMachineTest, EveryEventInEveryStateFollowsTheConnectionTable) {
    ASSERT_NE(m_thread.app(), nullptr);
    ASSERT_EQ(sizeof(kConnections) / sizeof(kConnections[0]), 40u);
    std::set<std::string> reactionClasses;
    for (const Expected& e : kConnections) {
        if (e.reaction != nullptr) reactionClasses.insert(e.reaction);
    }
    ASSERT_EQ(reactionClasses.size(), 11u);

    // Every id of the machine's range and a few outside it, in every state.
    std::vector<uint32_t> events;
    for (uint32_t id = 40; id <= 88; ++id) events.push_back(id);
    events.push_back(0);
    events.push_back(1804);

    int transitions = 0, reactions = 0;
    for (const auto& path : kPathTo) {
        const std::string& state = path.first;
        for (uint32_t event : events) {
            UPDMGR_Mgr* mgr = StartedManager(m_thread.app());
            // A provisioning medium gives the download entry a valid update type: it sends its
            // request (to no one here) instead of posting evNetError.
            mgr->m_provisioningMedium = TIRO_MEDIUM_USB;
            for (size_t i = 0; i < path.second.size(); ++i) {
                // The error entry posts evRecovErr at once; without a manager to reach it
                // catches its exception and the machine rests in sError.
                const bool last = i + 1 == path.second.size();
                if (state == "sError" && last) FwkSetStateMachine(m_thread.app(), nullptr);
                Post(mgr, path.second[i]);
                if (state == "sError" && last) FwkSetStateMachine(m_thread.app(), mgr);
            }
            ASSERT_EQ(mgr->FwkGetActiveStateName(), state) << "path to " << state;

            const Expected* row = nullptr;
            for (const Expected& e : kConnections) {
                if (state == e.state && e.event == event) row = &e;
            }
            LogCapture log;
            Post(mgr, event);
            const std::string where = state + " / event " + std::to_string(event);
            EXPECT_FALSE(log.Contains("Exception")) << where;
            if (row != nullptr && row->target != nullptr) {
                ++transitions;
                EXPECT_EQ(mgr->FwkGetActiveStateName(), SettlesIn(row->target, row->target)) << where;
                // The exit of sPreConsumerUpdate writes its opening line for both traces.
                EXPECT_EQ(log.Count(ExitTrace(state)), state == "sPreConsumerUpdate" ? 2u : 1u) << where;
                EXPECT_EQ(log.Count(EntryTrace(row->target)), 1u) << where;
            } else if (row != nullptr) {
                ++reactions;
                const std::string settled = SettlesIn(row->reaction, state);
                EXPECT_EQ(mgr->FwkGetActiveStateName(), settled) << where;
                EXPECT_EQ(log.Count(std::string(row->reaction) + "::FwkReaction in " + state), 1u) << where;
                // The state is left only by the event the reaction posted, never re-entered.
                EXPECT_EQ(log.Contains(ExitTrace(state)), settled != state) << where;
                EXPECT_FALSE(log.Contains(EntryTrace(state))) << where;
            } else {
                EXPECT_EQ(mgr->FwkGetActiveStateName(), state) << where;
                EXPECT_FALSE(log.Contains("::FwkReaction")) << where;
                EXPECT_FALSE(log.Contains("FwkOnExit of")) << where;
                EXPECT_FALSE(log.Contains("nEntry of")) << where;
            }
        }
    }
    EXPECT_EQ(transitions + reactions, 40);
    EXPECT_EQ(reactions, 13);  // eleven reaction objects, two of them on two connections
}

TEST_F(StateMachineTest, EmergencyCallStateIsFinal) {
    ASSERT_NE(m_thread.app(), nullptr);
    UPDMGR_Mgr* mgr = StartedManager(m_thread.app());
    Post(mgr, evMovetoeCallState);
    ASSERT_EQ(mgr->FwkGetActiveStateName(), "sECallActivated");
    LogCapture log;
    for (uint32_t id = 0; id < 100; ++id) Post(mgr, id);
    mgr->FwkPostEvent(boost::make_shared<CIntegerData>(evswitchMedium, 1, 2));
    EXPECT_EQ(mgr->FwkGetActiveStateName(), "sECallActivated");
    EXPECT_FALSE(log.Contains("FwkOnExit of CsECallActivated +"));
}

TEST_F(StateMachineTest, PayloadEventsMoveTheMachineLikePlainOnes) {
    ASSERT_NE(m_thread.app(), nullptr);
    UPDMGR_Mgr* mgr = StartedManager(m_thread.app());
    mgr->FwkPostEvent(boost::make_shared<CIntegerData>(evProvisioningMedium, 2, 2));
    EXPECT_EQ(mgr->FwkGetActiveStateName(), "sInitiation");
    mgr->FwkPostEvent(boost::make_shared<CBoolData>(evUsbMediumConnected, true));
    EXPECT_EQ(mgr->FwkGetActiveStateName(), "sInstallation");

    const CBoolData flag(evCopiedInLastIgnition, true);
    EXPECT_EQ(flag.FwkGetEventId(), static_cast<uint32_t>(evCopiedInLastIgnition));
    EXPECT_TRUE(flag.GetValue());
    const CIntegerData media(evswitchMedium, 3, 1);
    EXPECT_EQ(media.GetFirst(), 3);
    EXPECT_EQ(media.GetSecond(), 1);
    EXPECT_STREQ(TIRO_SmEventName(evWaitForUSBTurnOnUSBWaitFlag), "evWaitForUSBTurnOnUSBWaitFlag");
    EXPECT_STREQ(TIRO_SmEventName(44), "");
}

// The machine owns what its builds make: a manager destroyed after one build, or after a second
// one whose root replaced the first, takes every state, transition and reaction with it (the
// sanitizer build's leak check fails the test on anything left behind), runs no exit on the way
// (the emergency-call exit would clear the caches) and is no longer registered.
TEST_F(StateMachineTest, AManagerTakesEveryBuiltStateAndReactionWithIt) {
    ASSERT_NE(m_thread.app(), nullptr);
    for (int builds = 1; builds <= 2; ++builds) {
        auto mgr = std::make_unique<UPDMGR_Mgr>(m_thread.app());
        for (int i = 0; i < builds; ++i) ASSERT_EQ(mgr->BuildStateMachine(), FWK_SUCCESS) << builds;
        ASSERT_EQ(FwkSetStateMachine(m_thread.app(), mgr.get()), FWK_SUCCESS);
        ASSERT_EQ(mgr->FwkStart(boost::make_shared<CEventData>(evStart)), FWK_SUCCESS);
        Post(mgr.get(), evCuTriggertd);  // a reaction
        Post(mgr.get(), evMovetoeCallState);
        ASSERT_EQ(mgr->FwkGetActiveStateName(), "sECallActivated") << builds;
        LogCapture log;
        mgr.reset();
        EXPECT_FALSE(log.Contains("FwkOnExit of")) << builds;
        EXPECT_EQ(FwkGetStateMachine(m_thread.app()), nullptr) << builds;
    }
}

// Without a registered manager every action catches its own CNullPointerException: entries
// report -2, reactions a null state, and the machine still follows its connections.
TEST_F(StateMachineTest, ActionsWithoutManagerCatchTheirOwnNullPointerException) {
    LogCapture log;
    UPDMGR_Mgr* mgr = StartedManager(nullptr);
    EXPECT_EQ(mgr->FwkGetActiveStateName(), "sIdle");
    EXPECT_EQ(log.Count("Exception Null pointer exception"), 1u);
    EXPECT_EQ(log.Count("fwkOnEntry of sIdle -"), 1u);  // the closing trace still runs

    log.Clear();
    Post(mgr, evCuTriggertd);  // reaction
    EXPECT_EQ(mgr->FwkGetActiveStateName(), "sIdle");
    EXPECT_TRUE(log.Contains("Exception Null pointer exception"));
    EXPECT_TRUE(log.Contains("returned no state"));

    Post(mgr, evswitchMedium);  // transition
    EXPECT_EQ(mgr->FwkGetActiveStateName(), "sInitiation");

    CsIdle idle("sIdle");
    EXPECT_EQ(idle.FwkOnEntry(boost::make_shared<CEventData>(0)), FWK_FAILURE);
    COnPauseDownload reaction;
    EXPECT_EQ(reaction.FwkReaction(nullptr), nullptr);
    EXPECT_STREQ(CNullPointerException().what(), "Null pointer exception");
}

// ---- Events posted inside entries ---------------------------------------------------------------

// The road of a USB update in miniature: the initiation entry posts evCuTriggertd and then
// evValidDire (which only sPreConsumerUpdate connects), the download entry notes the message
// behind the events.
std::atomic<uint32_t> g_msgSeenInDownload{0};
std::string g_srcSeenInDownload;

class PostingInitiation : public CsInitiation {
public:
    using CsInitiation::CsInitiation;
    eFwkStatus FwkOnEntry(FwkEventPtr event) override {
        const eFwkStatus result = CsInitiation::FwkOnEntry(event);
        FwkPostEvent(boost::make_shared<CEventData>(evCuTriggertd));
        FwkPostEvent(evValidDire);
        return result;
    }
};

class RecordingDownload : public CsDownload {
public:
    using CsDownload::CsDownload;
    eFwkStatus FwkOnEntry(FwkEventPtr event) override {
        g_srcSeenInDownload = FwkGetMsgSrc(FwkGetAppHandle());
        g_msgSeenInDownload = FwkGetMsgProtocol(FwkGetAppHandle());
        return CsDownload::FwkOnEntry(event);
    }
};

class OrderingManager : public UPDMGR_Mgr {
public:
    using UPDMGR_Mgr::UPDMGR_Mgr;
    eFwkStatus BuildStateMachine() override {
        auto* root = new CsRoot("sRoot");
        auto* idle = new CsIdle("sIdle");
        auto* initiation = new PostingInitiation("sInitiation");
        auto* pre = new CsPreConsumerUpdate("sPreConsumerUpdate");
        auto* download = new RecordingDownload("sDownload");
        FwkConnect(root, idle, 1);
        for (CFwkState* s : {static_cast<CFwkState*>(initiation), static_cast<CFwkState*>(pre),
                             static_cast<CFwkState*>(download)})
            FwkConnect(root, s, 0);
        FwkConnect(idle, evswitchMedium, new CFwkExternalTransition(initiation), "evswitchMedium", 0);
        FwkConnect(initiation, evCuTriggertd, new CFwkExternalTransition(pre), "evCuTriggertd", 0);
        FwkConnect(pre, evValidDire, new CFwkExternalTransition(download), "evValidDire", 0);
        return FwkConnect(root);
    }
};

const uint32_t kOrderingMessage = 0x4242;
const _FwkProtocolEvent kOrderingEvents[] = {{kOrderingMessage, evswitchMedium}};

eFwkStatus OrderingThreadStart(HFWKAPP hApp) {
    auto* mgr = new OrderingManager(hApp);
    KeepManager(mgr);
    if (mgr->BuildStateMachine() != FWK_SUCCESS) return FWK_FAILURE;
    FwkSetStateMachine(hApp, mgr);
    mgr->FwkStart(boost::make_shared<CEventData>(evStart));
    return FwkAttachHSMEventsToDispatcher(hApp, "OrderingPeer", kOrderingEvents, 1, nullptr);
}

TEST_F(StateMachineTest, EventsPostedInAnEntryRunAfterItInOrderWhileTheMessageStaysCurrent) {
    LogCapture log;
    HFWKTHREAD thread = FwkCreateChildThread(nullptr, "SmOrderThread", OrderingThreadStart, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(FwkStartChildThread(nullptr, thread, 0, nullptr), FWK_SUCCESS);

    HMCSENDER sender = nullptr;
    for (int i = 0; i < 500 && sender == nullptr; ++i) {
        sender = McOpenSender("SmOrderThread");
        if (sender == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(sender, nullptr);
    // The start hook runs before the thread reads its queue: the event table is attached by then.
    ASSERT_EQ(McSend(sender, "OrderingPeer", kOrderingMessage, 0, nullptr), 0);
    McClose(sender);
    for (int i = 0; i < 500 && !log.Contains("fwkOnEntry of sDownload -"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FwkStopChildThread(nullptr, thread, 0, nullptr);
    FwkDestroyChildThread(nullptr, thread);

    EXPECT_EQ(g_msgSeenInDownload.load(), kOrderingMessage);
    EXPECT_EQ(g_srcSeenInDownload, "OrderingPeer");
    std::vector<std::string> order;
    for (const auto& line : log.Lines()) {
        if (line.text.find("ntry of s") != std::string::npos || line.text.find("Exit of s") != std::string::npos)
            order.push_back(line.text);
    }
    const std::vector<std::string> expected = {
        "fwkOnEntry of sIdle +",          "fwkOnEntry of sIdle -",
        "FwkOnExit of sIdle +",           "FwkOnExit of sIdle -",
        "fwkOnEntry of sInitiation +",    "fwkOnEntry of sInitiation -",
        "FwkOnExit of sInitiation +",     "FwkOnExit of sInitiation -",
        "FwkOnEntry of sPreConsumerUpdate +", "FwkOnEntry of sPreConsumerUpdate -",
        "FwkOnExit of sPreConsumerUpdate +",  "FwkOnExit of sPreConsumerUpdate +",
        "fwkOnEntry of sDownload +",      "fwkOnEntry of sDownload -",
    };
    EXPECT_EQ(order, expected);
}

}  // namespace
