// Reactions of the update state machine, driven through the real machine on "TiroMgrThread":
// the inventory's answers, medium changes, the cloud check without an update, pauses, resource
// releases and emergency calls.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "inventory/dil_request.h"
#include "tests/core/mgr_machine_fixture.h"

namespace {

using tiro_test::LogCapture;
using tiro_test::PeerMessage;
using tiro_test::SandboxRoot;
using tiro_test::sm::MgrMachine;
using tiro_test::sm::Words;

const char* const kInstall = TIRO_INSTALL_THREAD_NAME;

// Each test gets a fresh fixture, so the cache directory and the pause hook never carry over. The
// machine is a local of the test body and is therefore gone before TearDown and before the sandbox
// is destroyed.
class StateReactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sandbox.MakeDir("/fs/images/tiro_cache");
        // With a hook that does nothing, pauses requested through it cost the tests no time.
        // TearDown puts a default-constructed hook back so that this one does not outlive the
        // test.
        TIRO_SetPauseHook([](unsigned) {});
    }
    void TearDown() override { TIRO_SetPauseHook(TiroPauseHook()); }

    SandboxRoot m_sandbox;
};

// Into sDownload with the prioritised medium: USB goes there by itself; a cloud medium takes
// the cached manifest.
void EnterDownload(SandboxRoot& sandbox, MgrMachine& machine, uint32_t medium) {
    // The manifest has to be there before the switch, because the single SwitchMedium call carries
    // the machine all the way to its resting state. Without it a WIFI switch ends earlier, as in
    // the tests below that rest in sPreConsumerUpdate.
    if (medium != TIRO_MEDIUM_USB) sandbox.WriteFile("/fs/images/tiro_cache/CU_BOM.lst", "manifest");
    machine.SwitchMedium(medium);
    // A failed ASSERT_EQ returns from this helper only; the calling test runs on, with the
    // messages of the way here still recorded.
    ASSERT_EQ(machine.ActiveState(), "sDownload");
    // Drops what was sent on the way into sDownload, so a caller that expects one message, or
    // none, judges the reaction under test alone.
    machine.ForgetReceived();
}

// ---- The inventory's answers ------------------------------------------------------------------------

TEST_F(StateReactionTest, InventoryAnswerInIdleIsNotedAndLetsTheNextCloudInitiationGoOnAtOnce) {
    // Declared before the machine, so it captures from the machine's construction on and is
    // destroyed after it.
    LogCapture log;
    MgrMachine machine;
    DILResponseData answer;
    machine.Deliver(TIRO_DIL_THREAD_NAME, TIRO_DIL_RESP, &answer, sizeof(answer));
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(log.Contains("executed set_isRecvDILResponse_flag"));
    // The answer is handled inside sIdle: the state is neither left nor entered again, which the
    // state name alone would not show.
    EXPECT_FALSE(log.Contains("FwkOnExit of sIdle +"));
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_TRUE(m.m_dilResponded); });

    // The answer noted above is what lets WIFI pass through sInitiation in one go. With
    // m_dilResponded false, the WIFI row of the initiation test further down stops there and
    // waits.
    machine.SwitchMedium(TIRO_MEDIUM_WIFI);
    EXPECT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
    // The whole list is compared, so a second request or any other message to this thread would
    // fail too.
    EXPECT_EQ(machine.ReceivedIds(TIRO_WIFI_CONS_UPD_THREAD_NAME),
              std::vector<uint32_t>{ETIRO_Manager_WIFI_UpdateRequest});
}

TEST_F(StateReactionTest, PostUpdateInventoryIsHandedToTheCloudThreadOfTheMediumAndTheMachineRests) {
    struct Case {
        uint32_t medium;
        const char* thread;  // null: nothing to send
    };
    const Case cases[] = {
        {TIRO_MEDIUM_WIFI, TIRO_WIFI_CONS_UPD_THREAD_NAME},
        {TIRO_MEDIUM_TETHER, TIRO_TETHER_CONS_UPD_THREAD_NAME},
        {TIRO_MEDIUM_USB, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("medium " + std::to_string(c.medium));
        LogCapture log;
        MgrMachine machine;
        machine.Post(evswitchMedium);  // no medium yet: rests in sInitiation
        machine.Post(evActivate);
        ASSERT_EQ(machine.ActiveState(), "sActivation");
        // Written straight into the field instead of calling SwitchMedium, so no medium change is
        // processed and the machine is still in sActivation when the answer arrives.
        machine.Run([&c](UPDMGR_Mgr& m) { m.m_prioritizedMedium = c.medium; });
        machine.ForgetReceived();
        DILResponseData answer;
        answer.source = etiro_genarate_dil_to_post_req;
        answer.status = 1;  // not looked at
        machine.Deliver(TIRO_DIL_THREAD_NAME, TIRO_POST_DIL_RESP, &answer, sizeof(answer));
        EXPECT_EQ(machine.ActiveState(), "sIdle");
        EXPECT_TRUE(log.Contains("posted Event evIdle "));
        // Both cloud threads are read in every case, so a request handed to the wrong one is
        // noticed as well as a missing one.
        const std::vector<PeerMessage> wifi = machine.Received(TIRO_WIFI_CONS_UPD_THREAD_NAME);
        const std::vector<PeerMessage> tether = machine.Received(TIRO_TETHER_CONS_UPD_THREAD_NAME);
        if (c.thread == nullptr) {
            EXPECT_TRUE(wifi.empty());
            EXPECT_TRUE(tether.empty());
            EXPECT_TRUE(log.Contains("DOZOZO:: No need to send PostDilRequest msg "));
        } else {
            const std::vector<PeerMessage>& got = c.medium == TIRO_MEDIUM_WIFI ? wifi : tether;
            EXPECT_TRUE((c.medium == TIRO_MEDIUM_WIFI ? tether : wifi).empty());
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].id, static_cast<uint32_t>(ETIRO_Manager_CUSuccess_PostDilREQ));
            EXPECT_EQ(got[0].src, TIRO_MGR_THREAD_NAME);
            EXPECT_TRUE(got[0].payload.empty());
        }
    }
}

// ---- Medium changes -----------------------------------------------------------------------------

TEST_F(StateReactionTest, MediumPrioritisedDuringInitiationIsTakenOverInPlace) {
    struct Case {
        uint32_t medium;
        bool dilResponded;
        const char* restsIn;
    };
    // USB goes on without the inventory, while a cloud medium needs its answer: WIFI without it
    // stays in sInitiation, TETHER with it reaches sPreConsumerUpdate. NONE is taken over but
    // starts nothing.
    const Case cases[] = {
        {TIRO_MEDIUM_NONE, false, "sInitiation"},
        {TIRO_MEDIUM_USB, false, "sDownload"},
        {TIRO_MEDIUM_WIFI, false, "sInitiation"},
        {TIRO_MEDIUM_TETHER, true, "sPreConsumerUpdate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("medium " + std::to_string(c.medium));
        LogCapture log;
        MgrMachine machine;
        // Brings the machine to sInitiation before any medium is known. A switch made from sIdle
        // would enter the state with the medium already set and miss the reaction tested here.
        machine.Post(evswitchMedium);
        ASSERT_EQ(machine.ActiveState(), "sInitiation");
        // Must come before the switch, since the reaction decides on this flag whether a cloud
        // medium may go on.
        machine.Run([&c](UPDMGR_Mgr& m) { m.m_dilResponded = c.dilResponded; });
        machine.SwitchMedium(c.medium);
        EXPECT_TRUE(log.Contains("COnPriortiseMediumFoundInInitiation::FwkReaction in sInitiation"));
        EXPECT_EQ(machine.ActiveState(), c.restsIn);
        // Compares two truth values, so it fails both when the event is missing and when it is
        // posted needlessly. For NONE both sides are false, for USB both are true.
        EXPECT_EQ(log.Contains("posted Event evCuTriggertd "), std::string(c.restsIn) != "sInitiation");
        // The medium alone can stand for "waiting" only because WIFI is the one cloud row without
        // an inventory answer. A TETHER row with dilResponded false would need a different
        // condition here.
        EXPECT_EQ(log.Contains("waiting for event evCuTriggertd from DIL thread "), c.medium == TIRO_MEDIUM_WIFI);
        machine.Run([&c](UPDMGR_Mgr& m) { EXPECT_EQ(m.m_currentMedium, c.medium); });
    }
}

TEST_F(StateReactionTest, MediumPrioritisedDuringTheCloudCheckStartsInitiationOver) {
    LogCapture log;
    MgrMachine machine;
    machine.Post(evswitchMedium);
    machine.Post(evCuTriggertd);
    ASSERT_EQ(machine.ActiveState(), "sPreConsumerUpdate");

    // Losing the medium does not interrupt a running cloud check; only the switch to a real medium
    // further down starts initiation over.
    machine.SwitchMedium(TIRO_MEDIUM_NONE);
    EXPECT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
    EXPECT_FALSE(log.Contains("posted Event evswitchedMedium "));

    // Gives the check a current medium other than USB, so the last expectation proves a change
    // from TETHER to USB.
    machine.Run([](UPDMGR_Mgr& m) { m.m_currentMedium = TIRO_MEDIUM_TETHER; });
    machine.SwitchMedium(TIRO_MEDIUM_USB);
    EXPECT_TRUE(log.Contains("posted Event evswitchedMedium "));
    // Back in sInitiation, whose entry takes USB over and runs the USB road.
    EXPECT_TRUE(log.Contains("FwkOnExit of sPreConsumerUpdate +"));
    EXPECT_EQ(machine.ActiveState(), "sDownload");
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_EQ(m.m_currentMedium, static_cast<uint32_t>(TIRO_MEDIUM_USB)); });
}

// ---- The cloud check found no update -----------------------------------------------------------

TEST_F(StateReactionTest, NoUpdateFoundClearsTheManifestCopyAndArchivesAndAnswersTheUserOnly) {
    for (const uint8_t userSelected : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(userSelected ? "asked for by the user" : "automatic check");
        // Each pass needs its own cache. CU_BOM.lst survives a pass, and a cached manifest is what
        // EnterDownload uses to bring a cloud medium to sDownload, so a shared cache could change
        // where the second pass starts.
        SandboxRoot sandbox;
        sandbox.MakeDir("/fs/images/tiro_cache");
        LogCapture log;
        MgrMachine machine;
        machine.Run([](UPDMGR_Mgr& m) { m.m_dilResponded = true; });
        machine.SwitchMedium(TIRO_MEDIUM_WIFI);
        ASSERT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
        machine.ForgetReceived();
        // What the cloud check left in the cache (written after the manifests were rotated).
        sandbox.WriteFile("/fs/images/tiro_cache/CU_BOM.lst", "manifest");
        sandbox.WriteFile("/fs/images/tiro_cache/CU_BOM.lst.cache", "copy");
        // One archive name is in lower case and one in upper case, and both must disappear, so the
        // clean-up may not depend on the case of the suffix.
        sandbox.WriteFile("/fs/images/tiro_cache/app.tar.gz", "package");
        sandbox.WriteFile("/fs/images/tiro_cache/MAP.TAR.GZ", "package");
        // The counterpart to the archives: a file that is neither an archive nor the manifest copy
        // has to survive, which shows that the directory is not simply emptied.
        sandbox.WriteFile("/fs/images/tiro_cache/notes.txt", "other");

        // The payload is the single byte userSelected. With 1 the user interface gets an answer,
        // with 0 the same clean-up runs silently.
        machine.Deliver(TIRO_WIFI_CONS_UPD_THREAD_NAME, ETIRO_Manager_NoSWUpdateAvailable, &userSelected, 1);
        EXPECT_EQ(machine.ActiveState(), "sIdle");
        const std::vector<PeerMessage> hmi = machine.Received("HMI_MID");
        if (userSelected) {
            ASSERT_EQ(hmi.size(), 1u);
            EXPECT_EQ(hmi[0].id, static_cast<uint32_t>(TIRO_USER_SELECT_CU_START_RES));
            EXPECT_EQ(hmi[0].src, TIRO_APP_NAME);
            EXPECT_EQ(hmi[0].payload, std::vector<uint8_t>{1});
        } else {
            EXPECT_TRUE(hmi.empty());
        }
        EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache/CU_BOM.lst.cache"));
        EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache/app.tar.gz"));
        EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache/MAP.TAR.GZ"));
        EXPECT_TRUE(sandbox.Exists("/fs/images/tiro_cache/CU_BOM.lst"));
        EXPECT_TRUE(sandbox.Exists("/fs/images/tiro_cache/notes.txt"));
        EXPECT_TRUE(log.Contains("Removed file /fs/images/tiro_cache/CU_BOM.lst.cache successfully"));
    }
}

TEST_F(StateReactionTest, NoUpdateFoundWithNothingCachedStillReturnsToIdle) {
    LogCapture log;
    MgrMachine machine;
    machine.Run([](UPDMGR_Mgr& m) { m.m_dilResponded = true; });
    machine.SwitchMedium(TIRO_MEDIUM_TETHER);
    ASSERT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
    // Sent without a payload, so there is no byte saying that the user asked; the empty HMI_MID
    // queue below shows that this counts as an automatic check.
    machine.Deliver(TIRO_TETHER_CONS_UPD_THREAD_NAME, ETIRO_Manager_NoSWUpdateAvailable);
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    // A removal that fails is logged and does not keep the machine from returning to sIdle.
    EXPECT_TRUE(log.Contains("Could not remove file /fs/images/tiro_cache/CU_BOM.lst.cache"));
    EXPECT_TRUE(machine.Received("HMI_MID").empty());
}

// ---- Pausing the download ------------------------------------------------------------------------

TEST_F(StateReactionTest, SwitchingAutomaticUpdatesOffDuringAUsbCopyReturnsToIdleAndLeavesTheCopy) {
    LogCapture log;
    MgrMachine machine;
    EnterDownload(m_sandbox, machine, TIRO_MEDIUM_USB);
    machine.Deliver(TIRO_APP_NAME, ETIRO_Manager_AutoUpdateTurnedOFF);
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    // No medium has changed here, so the line names the current one twice: 1 is USB. In the next
    // test the same text reads 2 to 1, from WIFI to USB.
    EXPECT_TRUE(log.Contains(
        "DOZOZO:: Prioritized Medium found in Download, Switch from Current medium [1] to new Medium [1]"));
    EXPECT_TRUE(log.Contains("posted Event evWaitStopDownload "));
    // The install thread is not told anything, so pausing on this side does not by itself stop a
    // USB copy.
    EXPECT_TRUE(machine.Received(kInstall).empty());
}

TEST_F(StateReactionTest, NewMediumDuringADownloadPausesItAndReturnsToIdle) {
    LogCapture log;
    MgrMachine machine;
    EnterDownload(m_sandbox, machine, TIRO_MEDIUM_WIFI);
    machine.SwitchMedium(TIRO_MEDIUM_USB);
    // The new medium is not started from here: the machine stops in sIdle, although a switch to
    // USB made from sIdle leads straight to sDownload.
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(log.Contains(
        "DOZOZO:: Prioritized Medium found in Download, Switch from Current medium [2] to new Medium [1]"));
    EXPECT_TRUE(log.Contains("COnPauseDownload::FwkReaction in sDownload"));
}

// ---- Resource release --------------------------------------------------------------------------

TEST_F(StateReactionTest, ReleasedResourcesResumeAUsbDownloadWithTheReleasedCase) {
    // Two different cases, so a request carrying a fixed number would fail one of the passes.
    for (const uint32_t resourceCase : {6u, 7u}) {
        SCOPED_TRACE("resource case " + std::to_string(resourceCase));
        MgrMachine machine;
        EnterDownload(m_sandbox, machine, TIRO_MEDIUM_USB);
        DownloadMediumInfo released;
        released.update_type = 0;
        released.resource_case = resourceCase;
        machine.Deliver(kInstall, ETIRO_Manager_ResourceReleaseResponse_Go_to_Download, &released, sizeof(released));
        EXPECT_EQ(machine.ActiveState(), "sDownload");
        const std::vector<PeerMessage> sent = machine.Received(kInstall);
        // An ASSERT, because sent[0] is read next and would be out of bounds on an empty list.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, static_cast<uint32_t>(ETIRO_Manager_DownloadRequest));
        EXPECT_EQ(sent[0].src, TIRO_MGR_THREAD_NAME);
        // The request carries two words: with case 6 released they are 0 and 6, with case 7 they
        // are 0 and 7.
        EXPECT_EQ(Words(sent[0]), (std::vector<uint32_t>{0, resourceCase}));
    }
}

TEST_F(StateReactionTest, ReleasedResourcesDuringACloudDownloadSendNothing) {
    MgrMachine machine;
    EnterDownload(m_sandbox, machine, TIRO_MEDIUM_WIFI);
    DownloadMediumInfo released;
    released.update_type = 5;
    released.resource_case = 6;
    machine.Deliver(kInstall, ETIRO_Manager_ResourceReleaseResponse_Go_to_Download, &released, sizeof(released));
    EXPECT_EQ(machine.ActiveState(), "sDownload");
    // The release is accepted without leaving sDownload, but unlike with USB no new download
    // request follows.
    EXPECT_TRUE(machine.Received(kInstall).empty());
}

// ---- Emergency calls -----------------------------------------------------------------------------

TEST_F(StateReactionTest, EmergencyCallMovesEveryBusyOrRestingStateToTheEmergencyState) {
    struct Case {
        const char* state;
        const char* logLine;  // null: the event is not connected there
    };
    const Case cases[] = {
        {"sIdle", "[Idle/PreConsumerUpdate -> eCallActivated]"},
        {"sPreConsumerUpdate", "[Idle/PreConsumerUpdate -> eCallActivated]"},
        {"sDownload", "[download -> eCallActivated]"},
        {"sInstallation", "[Installation -> eCallActivated]"},
        {"sInitiation", nullptr},
        {"sActivation", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SandboxRoot sandbox;
        sandbox.MakeDir("/fs/images/tiro_cache");
        MgrMachine machine;
        const std::string state = c.state;
        // These three states share the first step. evswitchMedium without a medium rests in
        // sInitiation, and one more event leads on to sPreConsumerUpdate or sActivation. sIdle
        // needs no branch, being where a new machine rests.
        if (state == "sPreConsumerUpdate" || state == "sInitiation" || state == "sActivation") {
            machine.Post(evswitchMedium);
            if (state == "sPreConsumerUpdate") machine.Post(evCuTriggertd);
            if (state == "sActivation") machine.Post(evActivate);
        } else if (state == "sDownload") {
            EnterDownload(sandbox, machine, TIRO_MEDIUM_USB);
        } else if (state == "sInstallation") {
            machine.Post(evCopiedInLastIgnition);
        }
        ASSERT_EQ(machine.ActiveState(), c.state);
        // Gives the emergency state a vehicle-health mode to end. It is set for the unconnected
        // states too, where the empty PowerManager queue then shows that the emergency state was
        // never entered.
        machine.Run([](UPDMGR_Mgr& m) { m.m_vhm.bvhm_enabled = 1; });
        machine.ForgetReceived();

        // Created only now, so that the lines checked below come from the emergency call and not
        // from the way into the starting state.
        LogCapture log;
        machine.Deliver(TIRO_APP_NAME, ETIRO_Manager_eCALL_Activated);
        if (c.logLine == nullptr) {
            EXPECT_EQ(machine.ActiveState(), c.state);
            EXPECT_TRUE(machine.Received("PowerManager").empty());
            continue;
        }
        EXPECT_EQ(machine.ActiveState(), "sECallActivated");
        EXPECT_TRUE(log.Contains(std::string("Posted Event [evMovetoeCallState] for state transition ") + c.logLine));
        // The emergency state ends vehicle-health mode; nothing goes to the install thread.
        EXPECT_EQ(machine.ReceivedIds("PowerManager"), std::vector<uint32_t>{VHMMODE_COMPLETE_CMD});
        EXPECT_TRUE(machine.Received(kInstall).empty());
        // Nothing moves the machine out again.
        machine.SwitchMedium(TIRO_MEDIUM_USB);
        machine.Post(evRecovErr);
        EXPECT_EQ(machine.ActiveState(), "sECallActivated");
    }
}

// ---- Waiting for the USB medium ------------------------------------------------------------------

TEST_F(StateReactionTest, ResumedInstallationWithoutItsStickWaitsInIdle) {
    LogCapture log;
    MgrMachine machine;
    machine.Post(evCopiedInLastIgnition);
    ASSERT_EQ(machine.ActiveState(), "sInstallation");
    machine.ForgetReceived();
    machine.Deliver(kInstall, ETIRO_Manager_WaitForUSBConnection);
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(log.Contains("Posted Event [evWaitForUSB] for state transition [Installation -> Idle]"));
    EXPECT_TRUE(log.Contains("Resume case.Waiting for USB for Map and Nav_voice"));
    EXPECT_TRUE(machine.Received(kInstall).empty());
    // The flag sets this apart from an ordinary rest in sIdle: the machine remembers that an
    // installation is waiting for its stick.
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_TRUE(m.m_waitForUsb); });
}

}  // namespace
