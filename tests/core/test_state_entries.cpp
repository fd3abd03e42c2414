// Entry actions of the update states, driven through the real machine on "TiroMgrThread": the
// test posts the events (or sends the worker threads' messages), plays the peers the entries
// send to, and checks what each entry sent and where the machine came to rest.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cache_cleanup.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "common/vhm_notices.h"
#include "core/error_codes.h"
#include "inventory/dil_request.h"
#include "tests/core/mgr_machine_fixture.h"
#include "tests/support/kept_records.h"

namespace {

using tiro_test::LogCapture;
using tiro_test::PeerMessage;
using tiro_test::SandboxRoot;
using tiro_test::sm::MgrFn;
using tiro_test::sm::MgrMachine;
using tiro_test::sm::Words;

// The download and install requests land in this peer's queue, and the tests also use the name as
// the sender when they deliver the worker's results to the manager.
const char* const kInstall = TIRO_INSTALL_THREAD_NAME;
// The tests put this file into the sandbox with arbitrary text, so its presence is what steers the
// entries, not what it holds.
const char* const kCuManifest = "/fs/images/tiro_cache/CU_BOM.lst";
const char* const kProvManifest = "/fs/images/tiro_cache/Prov_BOM.lst";

// The only message the peer received, or a failure.
PeerMessage Only(MgrMachine& machine, const std::string& peer) {
    // Received hands over what has come since the last call. A test can therefore call Only for
    // the same peer after each phase and still expect exactly one message, as the USB test does
    // for the copy and then the installation.
    std::vector<PeerMessage> got = machine.Received(peer);
    EXPECT_EQ(got.size(), 1u) << peer;
    // On an empty queue front() would be undefined, so an empty message goes back. The test then
    // runs on, with the size check above already recorded as failed.
    return got.empty() ? PeerMessage() : got.front();
}

// Turns the raw payload bytes into the record. The size is checked before the copy. On a mismatch
// nothing is copied and the caller gets the record as it was constructed, with the failure already
// noted.
DownloadMediumInfo AsDownloadRequest(const PeerMessage& m) {
    DownloadMediumInfo info;
    EXPECT_EQ(m.id, static_cast<uint32_t>(ETIRO_Manager_DownloadRequest));
    EXPECT_EQ(m.payload.size(), sizeof(info));
    if (m.payload.size() == sizeof(info)) memcpy(&info, m.payload.data(), sizeof(info));
    return info;
}

// Gives each test a sandboxed file system, no-op pauses and persisted records it may change
// freely. Tests set the records up through m_persist and m_installSession, then pass WithRecords()
// to the machine if its entries are to see them.
class StateEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sandbox.MakeDir("/fs/images/tiro_cache");
        TIRO_SetPauseHook([](unsigned) {});  // the cache clean-ups pause between steps
        TIRO_CreatePersistRecord(PERSIST_SW_UPDATE);
        TIRO_CreatePersistRecord(PERSIST_INSTALL_SESSION);
    }
    void TearDown() override {
        // The hook and the two flags belong to the process, not to the fixture, so a value left by
        // one test would steer the entries in the next.
        TIRO_SetPauseHook(TiroPauseHook());
        g_is8gbautotrigger = 0;
        ConsUpdt_triggered = 0;
    }

    // Members are built in this order and destroyed in reverse, so the sandbox is there before the
    // records are kept and still there when they are put back.
    SandboxRoot m_sandbox;
    // Persisted records handed to the manager (as the start record would), fresh for each test
    // and put back after it. Set before the manager's thread starts.
    tiro_test::KeptRecords m_kept;
    // Both references are bound while the fixture is built, before SetUp runs. WithRecords reads
    // the global pointers again later, so these must keep pointing to the same records. Otherwise
    // a test would write one record and the manager would read another.
    PersistData& m_persist = *Obj_PersistData;
    InstallSessionData& m_installSession = *ObjInstall_session;
    // The returned function captures the fixture and reads the globals when it is called. It is
    // meant for the constructor of MgrMachine: the first entry of sIdle already consults the
    // records, so handing them over with Run afterwards would be too late for the resume checks.
    MgrFn WithRecords() {
        return [this](UPDMGR_Mgr& m) {
            m.m_Obj_PersistData = Obj_PersistData;
            m.m_ObjInstall_session = ObjInstall_session;
        };
    }
};

// ---- The USB road ---------------------------------------------------------------------------------

TEST_F(StateEntryTest, UsbUpdateRunsFromIdleToInstallationAndBackWithTheRequestsOfEachPhase) {
    // Declared before the machine, because the first entry of sIdle happens while the machine
    // starts and its log line is checked right below.
    LogCapture log;
    MgrMachine machine;
    ASSERT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(log.Contains("waiting for event evSwitchMedium "));

    // One switch carries the machine through three entries, sInitiation, sPreConsumerUpdate and
    // sDownload. The log lines below show that the first two were passed, since only the resting
    // state can be asked for.
    machine.SwitchMedium(TIRO_MEDIUM_USB);
    // sInitiation and sPreConsumerUpdate post their events at once; sDownload asks for the copy.
    EXPECT_EQ(machine.ActiveState(), "sDownload");
    EXPECT_TRUE(log.Contains("evCuTriggertd event posted"));
    EXPECT_TRUE(log.Contains("evValidDire event posted"));
    EXPECT_TRUE(log.Contains("DOZOZO:: Entering downloading, Cancelling Write Patrol"));
    const PeerMessage request = Only(machine, kInstall);
    EXPECT_EQ(request.src, TIRO_MGR_THREAD_NAME);
    const DownloadMediumInfo info = AsDownloadRequest(request);
    // Type 0 follows from no provisioning medium and prioritized medium 1, the row {0, 1, 0} of
    // the table in the next test.
    EXPECT_EQ(info.update_type, 0u);
    EXPECT_EQ(info.resource_case, 10u);
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_EQ(m.m_currentMedium, static_cast<uint32_t>(TIRO_MEDIUM_USB)); });

    // The copy is done: the install thread's message moves the machine to sInstallation, which
    // asks to install what was just copied.
    machine.Deliver(kInstall, ETIRO_Manager_DownloadSuccess);
    EXPECT_EQ(machine.ActiveState(), "sInstallation");
    const PeerMessage install = Only(machine, kInstall);
    EXPECT_EQ(install.id, static_cast<uint32_t>(ETIRO_Manager_InstallRequest));
    // The single byte tells a fresh installation from a resumed one: 0 here, after a copy in this
    // run, and 1 in the tests that resume.
    EXPECT_EQ(install.payload, std::vector<uint8_t>{0});
    EXPECT_TRUE(log.Contains("DOZOZO:: Entering installation, Cancelling Write Patrol"));

    // The queues read above are empty by now, so the loop below catches anything that the return
    // to sIdle might send, such as a second install request.
    machine.Post(evSuccess);
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    for (const std::string& peer : tiro_test::sm::PlayedPeers()) {
        EXPECT_TRUE(machine.Received(peer).empty()) << peer;
    }
    EXPECT_FALSE(log.Contains("Exception"));
}

// ---- sDownload: the update type of the request -----------------------------------------------------

TEST_F(StateEntryTest, DownloadRequestCarriesTheUpdateTypeOfTheMediaOrTurnsIntoAnError) {
    // A provisioning medium other than 0 decides alone: 1 gives type 1 and 2 gives type 4,
    // whatever is prioritized. With 0 the prioritized medium decides: 1, 2 and 3 give 0, 5 and 3.
    // In the row {2, 3, 4} medium 3 by itself would give type 3, but provisioning medium 2 wins
    // and the type is 4.
    struct Case {
        uint32_t provisioning;
        uint32_t prioritized;
        int updateType;  // -1: invalid
    };
    const Case cases[] = {
        {0, 1, 0}, {0, 2, 5}, {0, 3, 3}, {0, 0, -1}, {0, 4, -1},
        {1, 0, 1}, {1, 2, 1}, {1, 3, 1}, {2, 1, 4}, {2, 3, 4}, {3, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("provisioning " + std::to_string(c.provisioning) + ", prioritized " +
                     std::to_string(c.prioritized));
        LogCapture log;
        MgrMachine machine;
        // With no medium the initiation and cloud-check entries post nothing, so the fields
        // can be set right before the download entry reads them.
        machine.Post(evswitchMedium);
        // The trigger is posted by hand because sInitiation found no medium and rests. The next
        // state rests for the same reason, which leaves a quiet point to set the fields.
        machine.Post(evCuTriggertd);
        ASSERT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
        machine.Run([&c](UPDMGR_Mgr& m) {
            m.m_provisioningMedium = c.provisioning;
            m.m_prioritizedMedium = c.prioritized;
        });
        machine.Post(evValidDire);
        // Only would record a failure for an empty queue, and an empty queue is the right result
        // in the rows with an invalid type.
        const std::vector<PeerMessage> sent = machine.Received(kInstall);
        if (c.updateType < 0) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(log.Contains("Invalid update type\n"));
            // evNetError without an error record: sError reports the size and still recovers.
            EXPECT_TRUE(log.Contains("fwkOnEntry of sError +"));
            EXPECT_TRUE(log.Contains("Can't read data Invalid Message size received."));
            EXPECT_EQ(machine.ActiveState(), "sIdle");
            // Without a readable error record sError tells the display nothing, not even that an
            // error was handled.
            EXPECT_TRUE(machine.Received("HMI_MID").empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            const DownloadMediumInfo info = AsDownloadRequest(sent[0]);
            EXPECT_EQ(info.update_type, static_cast<uint32_t>(c.updateType));
            EXPECT_EQ(info.resource_case, 10u);
            EXPECT_EQ(machine.ActiveState(), "sDownload");
        }
    }
}

// ---- sInitiation --------------------------------------------------------------------------------

TEST_F(StateEntryTest, InitiationChoosesTheNextPhaseFromTheMediumAndTheManagersFacts) {
    // Each row gives the facts sInitiation looks at and the state the machine rests in once the
    // follow-up events have run. That may be more than one step away from sInitiation.
    struct Case {
        const char* name;
        uint32_t medium;
        bool dilResponded;
        uint32_t provisioning;
        bool cuManifest;
        bool cuTriggered;
        bool postDilPending;
        const char* restsIn;
        const char* log;  // a line the entry writes, or null
    };
    // The rows are best read in pairs. A cached manifest leads to sDownload, but with an update
    // triggered as well the machine stays in sInitiation and waits for the inventory. Likewise
    // medium 3 with nothing else set just rests, while the trigger makes it wait with a log line.
    const Case cases[] = {
        {"no medium", 0, false, 0, false, false, false, "sInitiation", nullptr},
        {"cloud, inventory answered", 2, true, 0, false, false, false, "sPreConsumerUpdate",
         "evCuTriggertd event posted"},
        {"provisioning medium", 2, false, 2, false, false, false, "sPreConsumerUpdate", nullptr},
        {"cached manifest", 3, false, 0, true, false, false, "sDownload", nullptr},
        {"cached manifest, update triggered", 2, false, 0, true, true, false, "sInitiation",
         "waiting for event evCuTriggertd from DIL thread "},
        {"inventory to post", 2, false, 0, false, false, true, "sActivation", "Post DIL to cloud "},
        {"nothing to do", 3, false, 0, false, false, false, "sInitiation", nullptr},
        {"waiting for the inventory", 3, false, 0, false, true, false, "sInitiation",
         "waiting for event evCuTriggertd from DIL thread "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sandbox for each row, so that a manifest written for one row is not found by the next,
        // for instance by "inventory to post", which expects none.
        SandboxRoot sandbox;
        sandbox.MakeDir("/fs/images/tiro_cache");
        if (c.cuManifest) sandbox.WriteFile(kCuManifest, "manifest");
        // The record outlives the row, so the flag is written both ways. Setting it only when
        // pending would leave it at 1 for the rows after "inventory to post".
        m_persist.ObjSessionStatus.WCU_Success_Post_DIL = c.postDilPending ? 1 : 0;
        LogCapture log;
        MgrMachine machine(WithRecords());
        // Set once the machine rests in sIdle. An ordinary entry of sIdle clears the provisioning
        // medium, so a value given before the start would be gone by the time sInitiation looks.
        machine.Run([&c](UPDMGR_Mgr& m) {
            m.m_dilResponded = c.dilResponded;
            m.m_provisioningMedium = c.provisioning;
            m.m_cuTriggered = c.cuTriggered;
            m.m_waitForUsb = true;  // cleared by every entry that found a medium
        });
        machine.SwitchMedium(c.medium);
        EXPECT_EQ(machine.ActiveState(), c.restsIn);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(c.log));
        }
        if (std::string(c.restsIn) == "sInitiation") {
            // The resting state alone could not tell staying from leaving and coming back. No exit
            // line means the machine never left.
            EXPECT_FALSE(log.Contains("FwkOnExit of sInitiation +"));
            // Checks both directions: a row without a log text must not show the waiting line, and
            // a row with one must. "nothing to do" thus fails if the entry claims to wait for the
            // inventory.
            EXPECT_EQ(c.log == nullptr, !log.Contains("waiting for event evCuTriggertd"));
        }
        machine.Run([&c](UPDMGR_Mgr& m) {
            EXPECT_EQ(m.m_currentMedium, c.medium);
            // With no medium the entry stops before it clears the wait for USB.
            EXPECT_EQ(m.m_waitForUsb, c.medium == 0);
        });
        EXPECT_FALSE(log.Contains("Exception"));
    }
}

// The same switch to USB that leads to sDownload in the first test goes to sInstallation here,
// because the wait flag marks an installation that was interrupted for lack of the stick.
TEST_F(StateEntryTest, ResumedInstallationWaitingForUsbContinuesWhenUsbIsPrioritised) {
    MgrMachine machine;
    // Set after the start, so this test covers the check in sInitiation. The check that sIdle
    // makes for the same flag has its own tests below.
    machine.Run([](UPDMGR_Mgr& m) { m.m_waitForUsb = true; });
    LogCapture log;
    machine.SwitchMedium(TIRO_MEDIUM_USB);
    EXPECT_EQ(machine.ActiveState(), "sInstallation");
    EXPECT_TRUE(log.Contains("evUsbMediumConnected for Map and Nav voice in resume case"));
    EXPECT_TRUE(log.Contains("Whether Resume USB Update or Not  = 1 "));
    const PeerMessage install = Only(machine, kInstall);
    EXPECT_EQ(install.id, static_cast<uint32_t>(ETIRO_Manager_InstallRequest));
    EXPECT_EQ(install.payload, std::vector<uint8_t>{1});
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_FALSE(m.m_waitForUsb); });
}

// ---- sPreConsumerUpdate --------------------------------------------------------------------------

TEST_F(StateEntryTest, CloudCheckAsksTheThreadOfTheMediumOrResumesACachedManifest) {
    // Where no thread is named, msgId is not looked at, and updateType is compared with the
    // request to the install thread instead of the one to the cloud thread.
    struct Case {
        const char* name;
        uint32_t medium;
        bool cuManifest;
        bool cuTriggered;
        const char* thread;  // the cloud thread asked, or null when the cached manifest is taken
        uint32_t msgId;
        uint32_t updateType;
    };
    // The third and fifth rows differ only in the trigger: with the same manifest in the cache, a
    // new trigger makes the entry ask the cloud again instead of downloading from the old list.
    const Case cases[] = {
        {"Wi-Fi", 2, false, false, TIRO_WIFI_CONS_UPD_THREAD_NAME, ETIRO_Manager_WIFI_UpdateRequest, 5},
        {"phone link", 3, false, false, TIRO_TETHER_CONS_UPD_THREAD_NAME, ETIRO_Manager_TETHER_UpdateRequest, 3},
        {"Wi-Fi, cached manifest", 2, true, false, nullptr, 0, 5},
        {"phone link, cached manifest", 3, true, false, nullptr, 0, 3},
        {"Wi-Fi, cached manifest, new trigger", 2, true, true, TIRO_WIFI_CONS_UPD_THREAD_NAME,
         ETIRO_Manager_WIFI_UpdateRequest, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SandboxRoot sandbox;
        sandbox.MakeDir("/fs/images/tiro_cache");
        if (c.cuManifest) sandbox.WriteFile(kCuManifest, "manifest");
        LogCapture log;
        MgrMachine machine;
        // The answered inventory lets sInitiation go on to the cloud check. Without it the last
        // row, with both a manifest and a trigger, would rest in sInitiation as the table of the
        // previous section shows.
        machine.Run([&c](UPDMGR_Mgr& m) {
            m.m_dilResponded = true;
            m.m_cuTriggered = c.cuTriggered;
        });
        machine.SwitchMedium(c.medium);
        if (c.thread != nullptr) {
            EXPECT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
            EXPECT_TRUE(log.Contains("DOZOZO:: CU Critria is met while donwload resume"));
            const PeerMessage request = Only(machine, c.thread);
            EXPECT_EQ(request.id, c.msgId);
            EXPECT_EQ(request.src, TIRO_MGR_THREAD_NAME);
            EXPECT_EQ(Words(request), std::vector<uint32_t>{c.updateType});
            // Nothing may be downloaded yet: the cloud thread has been asked but has not answered.
            EXPECT_TRUE(machine.Received(kInstall).empty());
        } else {
            EXPECT_EQ(machine.ActiveState(), "sDownload");
            EXPECT_TRUE(log.Contains(c.medium == 2 ? "skipping CU_BOM.lst file download using wifi"
                                                   : "skipping CU_BOM.lst file download using tether"));
            EXPECT_TRUE(machine.Received(TIRO_WIFI_CONS_UPD_THREAD_NAME).empty());
            EXPECT_TRUE(machine.Received(TIRO_TETHER_CONS_UPD_THREAD_NAME).empty());
            EXPECT_EQ(AsDownloadRequest(Only(machine, kInstall)).update_type, c.updateType);
        }
    }
}

// The Bluetooth request is expected in both runs. A cached manifest saves the question to the
// provisioning thread, not the one to BT_MID.
TEST_F(StateEntryTest, WifiProvisioningAsksBluetoothFirstThenTheProvisioningThreadOrTheCachedManifest) {
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached Prov_BOM.lst" : "no manifest");
        SandboxRoot sandbox;
        sandbox.MakeDir("/fs/images/tiro_cache");
        if (cached) sandbox.WriteFile(kProvManifest, "manifest");
        MgrMachine machine;
        // The fields and the event are set in one function on the manager's thread, so the entries
        // that the event causes find both mediums in place.
        machine.Run([](UPDMGR_Mgr& m) {
            m.m_provisioningMedium = TIRO_MEDIUM_WIFI;
            m.m_prioritizedMedium = TIRO_MEDIUM_WIFI;
            m.FwkPostEvent(boost::make_shared<CIntegerData>(evProvisioningMedium, 2, 2));
        });
        // sIdle -> sInitiation (a provisioning medium needs no inventory) -> sPreConsumerUpdate.
        const PeerMessage bt = Only(machine, "BT_MID");
        EXPECT_EQ(bt.id, static_cast<uint32_t>(NW_BT_CON_REQ_MSG_ID));
        // This request goes out under the application's name, while those to the manager's worker
        // threads carry the manager thread's name.
        EXPECT_EQ(bt.src, TIRO_APP_NAME);
        EXPECT_EQ(Words(bt), (std::vector<uint32_t>{4, 1, 0, 2, 0, 0, 0, 0}));
        if (cached) {
            EXPECT_EQ(machine.ActiveState(), "sDownload");
            EXPECT_TRUE(machine.Received(TIRO_WIFI_PROV_THREAD_NAME).empty());
            // Type 4 is what provisioning medium 2 gives, whether the manifest was cached or found
            // by the server as below.
            EXPECT_EQ(AsDownloadRequest(Only(machine, kInstall)).update_type, 4u);
        } else {
            EXPECT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
            const PeerMessage request = Only(machine, TIRO_WIFI_PROV_THREAD_NAME);
            EXPECT_EQ(request.id, static_cast<uint32_t>(ETIRO_Manager_WIFI_ProvisioningRequest));
            EXPECT_EQ(Words(request), std::vector<uint32_t>{4});
            // The provisioning server found a manifest: the event table moves on to the download.
            machine.Deliver(TIRO_WIFI_PROV_THREAD_NAME, ETIRO_Manager_Found_BOM);
            EXPECT_EQ(machine.ActiveState(), "sDownload");
            EXPECT_EQ(AsDownloadRequest(Only(machine, kInstall)).update_type, 4u);
        }
    }
}

// Pins down the resting point that the update-type test relies on: with no medium, the cloud check
// asks nobody and posts no event, so the machine waits there.
TEST_F(StateEntryTest, CloudCheckWithoutAMediumPostsNothing) {
    LogCapture log;
    MgrMachine machine;
    machine.Post(evswitchMedium);
    machine.Post(evCuTriggertd);
    EXPECT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
    EXPECT_TRUE(log.Contains("DOZOZO:: Invalid Medium found in preConsumerUpdate"));
    for (const std::string& peer : tiro_test::sm::PlayedPeers()) EXPECT_TRUE(machine.Received(peer).empty()) << peer;
}

// ---- sIdle ---------------------------------------------------------------------------------------

TEST_F(StateEntryTest, FirstIdleEntryResumesAnUpdateCopiedInTheLastIgnitionOnlyOnce) {
    // Copied to the cache but not yet installed. Both flags are written before the machine is
    // built, because the first entry of sIdle reads them during the start.
    m_persist.Copy_to_cache_flag = 1;
    m_installSession.install_status_flag = 0;
    LogCapture log;
    MgrMachine machine(WithRecords());
    // No event was posted by the test: the start alone leads here, through sIdle.
    EXPECT_EQ(machine.ActiveState(), "sInstallation");
    const PeerMessage install = Only(machine, kInstall);
    EXPECT_EQ(install.id, static_cast<uint32_t>(ETIRO_Manager_InstallRequest));
    EXPECT_EQ(install.payload, std::vector<uint8_t>{1});
    EXPECT_TRUE(log.Contains("Transaction Handling status =0"));
    // The check is spent at the first entry. The test leaves Copy_to_cache_flag alone, and the
    // second entry of sIdle below must still not start another installation.
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_FALSE(m.m_startupResumeCheck); });

    // The installation failed to finish; the next rest in sIdle does not resume again.
    machine.Post(evSuccess);
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(machine.Received(kInstall).empty());
}

// Three facts together describe the interrupted download: the provisioning manifest, the update
// mode and the recorded failure. Unlike a finished copy, this does not move the machine; sIdle
// sends one message and stays.
TEST_F(StateEntryTest, IdleEntryAsksTheMainThreadToResumeAnInterruptedWifiProvisioning) {
    m_sandbox.WriteFile(kProvManifest, "manifest");
    m_installSession.update_mode = 2;  // Wi-Fi provisioning
    m_persist.ObjSessionStatus.Binary_Download_Failure = 1;
    MgrMachine machine(WithRecords());
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    const PeerMessage resume = Only(machine, TIRO_APP_NAME);
    EXPECT_EQ(resume.id, static_cast<uint32_t>(TIRO_WIFI_PROV_RESUME_DOWNLOAD));
    EXPECT_EQ(resume.src, TIRO_APP_NAME);
    EXPECT_TRUE(resume.payload.empty());
    EXPECT_TRUE(machine.Received(kInstall).empty());
}

TEST_F(StateEntryTest, IdleEntryWaitingForUsbSkipsTheResumeChecksUntilUsbIsThere) {
    m_persist.Copy_to_cache_flag = 1;  // would resume, were the checks run
    LogCapture log;
    // The flag has to be set before the first entry of sIdle, so it goes into the start function.
    // WithRecords() only returns a function, hence the second pair of parentheses that applies it
    // to this manager.
    MgrMachine machine([this](UPDMGR_Mgr& m) {
        WithRecords()(m);
        m.m_waitForUsb = true;
        m.m_provisioningMedium = TIRO_MEDIUM_USB;
    });
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(log.Contains("Resume case.Waiting for USB for Map and Nav_voice"));
    EXPECT_FALSE(log.Contains("Transaction Handling status"));
    EXPECT_TRUE(machine.Received(kInstall).empty());
    // The startup check is put off, not used up, so it can still run later. The provisioning
    // medium is kept too, though an ordinary entry of sIdle would clear it.
    machine.Run([](UPDMGR_Mgr& m) {
        EXPECT_TRUE(m.m_startupResumeCheck);
        EXPECT_TRUE(m.m_waitForUsb);
        EXPECT_EQ(m.m_provisioningMedium, static_cast<uint32_t>(TIRO_MEDIUM_USB));
    });
}

TEST_F(StateEntryTest, IdleEntryWithUsbPresentResumesTheWaitingInstallation) {
    MgrMachine machine;
    // USB must be both present and prioritized before the wait begins, since sIdle decides as soon
    // as it is entered.
    machine.Run([](UPDMGR_Mgr& m) {
        m.m_mediumAvailability.usbAvailable = true;
        m.m_prioritizedMedium = TIRO_MEDIUM_USB;
    });
    // The install thread reports that the resumed map installation needs its stick.
    machine.Post(evCopiedInLastIgnition);
    ASSERT_EQ(machine.ActiveState(), "sInstallation");
    // Drops the install request of the first entry, so that Only below counts just the one sent
    // after the detour through sIdle.
    machine.ForgetReceived();
    LogCapture log;
    machine.Deliver(kInstall, ETIRO_Manager_WaitForUSBConnection);
    // evWaitForUSB leads to sIdle, whose entry finds the stick and goes straight back.
    EXPECT_EQ(machine.ActiveState(), "sInstallation");
    // The state has the same name before and after the detour, so this line and the new install
    // request are the evidence that sIdle was really entered.
    EXPECT_TRUE(log.Contains("Resume case.Waiting for USB for Map and Nav_voice"));
    const PeerMessage install = Only(machine, kInstall);
    EXPECT_EQ(install.id, static_cast<uint32_t>(ETIRO_Manager_InstallRequest));
    EXPECT_EQ(install.payload, std::vector<uint8_t>{1});
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_FALSE(m.m_waitForUsb); });
}

// The medium is set after the start, so it is the second entry of sIdle that clears it. This shows
// that the clearing does not belong to the check that runs once at startup.
TEST_F(StateEntryTest, EveryIdleEntryForgetsTheProvisioningMedium) {
    MgrMachine machine;
    machine.Run([](UPDMGR_Mgr& m) { m.m_provisioningMedium = TIRO_MEDIUM_USB; });
    machine.Post(evCopiedInLastIgnition);
    machine.Post(evSuccess);
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_EQ(m.m_provisioningMedium, 0u); });
}

// ---- sActivation ---------------------------------------------------------------------------------

TEST_F(StateEntryTest, ActivationRequestsThePostUpdateInventoryOncePerRun) {
    MgrMachine machine;
    machine.Run([](UPDMGR_Mgr& m) { m.m_prioritizedMedium = TIRO_MEDIUM_WIFI; });
    machine.Post(evswitchMedium);  // medium 2, nothing cached: rests in sInitiation
    machine.Post(evActivate);
    EXPECT_EQ(machine.ActiveState(), "sActivation");
    const PeerMessage request = Only(machine, TIRO_DIL_THREAD_NAME);
    EXPECT_EQ(request.id, static_cast<uint32_t>(TIRO_DIL_REQ));
    EXPECT_EQ(request.src, TIRO_MGR_THREAD_NAME);
    // The word tells the inventory thread what the request is for: 3 for the inventory after an
    // update, and 4 for the 8 GB trigger in the next test.
    EXPECT_EQ(Words(request), std::vector<uint32_t>{3});
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_TRUE(m.m_postDilRequested); });
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);

    // A second walk from sIdle to sActivation with the same manager. m_postDilRequested is still
    // set from the first, so the entry logs that it has asked already and sends nothing.
    LogCapture log;
    machine.Post(evIdle);
    machine.Post(evswitchMedium);
    machine.Post(evActivate);
    EXPECT_EQ(machine.ActiveState(), "sActivation");
    EXPECT_TRUE(log.Contains("DOZOZO:: Already Sent request for DIL creation from [etiro_genarate_dil_to_post_req]"));
    EXPECT_TRUE(machine.Received(TIRO_DIL_THREAD_NAME).empty());
}

TEST_F(StateEntryTest, ActivationOnThe8GbModuleWithoutMusicDataTriggersACloudCheck) {
    g_is8gbautotrigger = 1;  // and "/fs/images/musicdata.img" is missing
    LogCapture log;
    MgrMachine machine;
    machine.Run([](UPDMGR_Mgr& m) { m.m_prioritizedMedium = TIRO_MEDIUM_WIFI; });
    machine.Post(evswitchMedium);
    machine.Post(evActivate);
    EXPECT_TRUE(log.Contains("DOZOZO:: 8GB & No MD, trigger update"));
    EXPECT_EQ(ConsUpdt_triggered.load(), 1);
    const PeerMessage request = Only(machine, TIRO_DIL_THREAD_NAME);
    EXPECT_EQ(Words(request), std::vector<uint32_t>{4});
    EXPECT_TRUE(
        log.Contains("DOZOZO:: Success in Sending request for DIL creation from [etiro_genarate_dil_to_8gb_autotrigger]"));
    // The same flag is set as for the ordinary request after an update.
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_TRUE(m.m_postDilRequested); });

    // The inventory's answer is the cloud-check event: sActivation -> sPreConsumerUpdate.
    DILResponseData answer;
    // The answer names the request it belongs to, and the source of the 8 GB trigger is what turns
    // it into a cloud check.
    answer.source = etiro_genarate_dil_to_8gb_autotrigger;
    machine.Deliver(TIRO_DIL_THREAD_NAME, TIRO_DIL_RESP, &answer, sizeof(answer));
    EXPECT_EQ(machine.ActiveState(), "sPreConsumerUpdate");
    EXPECT_EQ(Only(machine, TIRO_WIFI_CONS_UPD_THREAD_NAME).id, static_cast<uint32_t>(ETIRO_Manager_WIFI_UpdateRequest));
}

// ---- sError --------------------------------------------------------------------------------------

// Reaches sInstallation or sDownload for the error to come.
void EnterPhase(MgrMachine& machine, uint32_t medium, bool installation) {
    // The medium and the vehicle-health flag are set before any event is posted. The flag starts
    // at 1 so that a test can tell whether sError ended the mode or left it on.
    machine.Run([medium](UPDMGR_Mgr& m) {
        m.m_prioritizedMedium = medium;
        m.m_vhm.bvhm_enabled = 1;  // vehicle-health mode was granted for the update
    });
    if (installation) {
        machine.Post(evCopiedInLastIgnition);
    } else {
        machine.Post(evswitchMedium);
        machine.Post(evCuTriggertd);
        // Provisioning medium 1 gives a valid update type with any prioritized medium, so
        // sDownload sends its request and stays. It is set this late because sInitiation looks at
        // the field too and would choose its next phase by it.
        machine.Run([](UPDMGR_Mgr& m) { m.m_provisioningMedium = TIRO_MEDIUM_USB; });
        machine.Post(evValidDire);
        // ASSERT leaves just this helper, not the test that called it, which is also why the
        // helper must return void.
        ASSERT_EQ(machine.ActiveState(), "sDownload");
    }
    // Removes the requests sent on the way, so the tests see only what the error brings about.
    machine.ForgetReceived();
}

// Collects the codes in the order they came. Messages with another id or size are passed over. The
// text is read up to its first NUL, so it must end within the record.
std::vector<std::string> ErrorCodesShown(const std::vector<PeerMessage>& hmi) {
    std::vector<std::string> codes;
    for (const PeerMessage& m : hmi) {
        if (m.id == TIRO_MSG_ERROR_CODE && m.payload.size() == sizeof(TiroErrorCodeMsg)) {
            codes.push_back(reinterpret_cast<const char*>(m.payload.data()));
        }
    }
    return codes;
}

size_t CountId(const std::vector<PeerMessage>& messages, uint32_t id) {
    size_t n = 0;
    for (const PeerMessage& m : messages) n += m.id == id ? 1 : 0;
    return n;
}

// Follows one failure through sError: the error is logged, the vehicle-health mode is ended, the
// code is sent if it is to be shown, the error is reported handled, and the machine returns to
// sIdle.
TEST_F(StateEntryTest, ErrorStateEndsVhmReportsTheErrorAndReturnsToIdle) {
    struct Case {
        const char* name;
        uint32_t medium;
        bool installation;  // the failure comes as InstallFail (else DownloadFail)
        InstallErrorInfo error;
        bool shown;
    };
    // Result 22 appears twice: with USB it is shown, with medium 3 in the download phase it is
    // not. Result 25 is shown although it came over the cloud, because it happened during
    // installation. Result 36 has no code, so even USB shows nothing.
    const Case cases[] = {
        {"USB installation error", 1, true, {24, 2, 0}, true},
        {"USB download error", 1, false, {22, 1, 0}, true},
        {"USB version-validation error", 1, true, {8, 3, 0}, true},
        {"cloud installation error always shown", 2, true, {25, 2, 5}, true},
        {"other cloud error not shown", 3, false, {22, 1, 3}, false},
        {"error without display code", 1, true, {36, 2, 0}, false},
    };
    // Result 24 serves as a probe. If it has no code, the rows that expect one on the display
    // could not be checked.
    if (tiroReturnErrorCode(24).empty()) GTEST_SKIP() << "the display codes are not part of this build";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        MgrMachine machine;
        EnterPhase(machine, c.medium, c.installation);
        machine.Deliver(kInstall, c.installation ? ETIRO_Manager_InstallFail : ETIRO_Manager_DownloadFail, &c.error,
                        sizeof(c.error));
        EXPECT_EQ(machine.ActiveState(), "sIdle");
        EXPECT_TRUE(log.Contains("fwkOnEntry of sError +"));
        EXPECT_TRUE(log.Contains("Error info is " + std::to_string(c.error.result) + ":and error happened in phase" +
                                 std::to_string(c.error.phase)));

        const std::vector<PeerMessage> pm = machine.Received("PowerManager");
        ASSERT_EQ(CountId(pm, VHMMODE_COMPLETE_CMD), 1u);
        // The assertion above guarantees at least one message, so the first element exists.
        EXPECT_EQ(Words(pm[0]), std::vector<uint32_t>{0});

        const std::vector<PeerMessage> hmi = machine.Received("HMI_MID");
        const std::vector<std::string> codes = ErrorCodesShown(hmi);
        if (c.shown) {
            // The expected code comes from the same function the build provides, so this checks
            // that the right result was translated and sent once, not the wording of the code.
            EXPECT_EQ(codes, std::vector<std::string>{tiroReturnErrorCode(static_cast<uint32_t>(c.error.result))});
        } else {
            EXPECT_TRUE(codes.empty());
            EXPECT_TRUE(log.Contains("No Error code to display"));
        }
        // The error is reported handled in every case, after the code.
        ASSERT_FALSE(hmi.empty());
        EXPECT_EQ(CountId(hmi, TIRO_MSG_ERROR_HANDLED), 1u);
        // The handled message must be the last one, so that a code shown before it is not left
        // without its closing report. The assertion that the list is not empty makes back() valid.
        EXPECT_EQ(hmi.back().id, static_cast<uint32_t>(TIRO_MSG_ERROR_HANDLED));
        EXPECT_EQ(hmi.back().src, TIRO_APP_NAME);
        machine.Run([](UPDMGR_Mgr& m) { EXPECT_FALSE(m.m_vhm.bvhm_enabled); });
    }
}

TEST_F(StateEntryTest, UserSelectedCloudErrorClearsTheCloudCacheData) {
    ConsUpdt_triggered = 1;
    LogCapture log;
    MgrMachine machine;
    EnterPhase(machine, TIRO_MEDIUM_WIFI, true);
    // Set after EnterPhase, right before the failure, so the entries on the way to sInstallation
    // do not see it.
    machine.Run([](UPDMGR_Mgr& m) { m.m_isUserSelCUTriggered = true; });
    const InstallErrorInfo error{24, 2, 5};
    machine.Deliver(kInstall, ETIRO_Manager_InstallFail, &error, sizeof(error));
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    // The automatic-update clean-up clears the trigger.
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_FALSE(m.m_isUserSelCUTriggered); });
}

TEST_F(StateEntryTest, ErrorWithAnUnknownPhaseFailsTheEntryButStillRecovers) {
    LogCapture log;
    MgrMachine machine;
    EnterPhase(machine, TIRO_MEDIUM_USB, true);
    // Phase 9 is outside the phases 1 to 3 used in the table above. The entry still logs it, ends
    // the vehicle-health mode and reports the error handled before the machine goes back to sIdle.
    const InstallErrorInfo error{24, 9, 0};
    machine.Deliver(kInstall, ETIRO_Manager_InstallFail, &error, sizeof(error));
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(log.Contains("Error info is 24:and error happened in phase9"));
    EXPECT_EQ(CountId(machine.Received("HMI_MID"), TIRO_MSG_ERROR_HANDLED), 1u);
    EXPECT_EQ(CountId(machine.Received("PowerManager"), VHMMODE_COMPLETE_CMD), 1u);
}

TEST_F(StateEntryTest, ErrorRecordOfTheWrongSizeIsNotReportedAndLeavesVhmOn) {
    LogCapture log;
    MgrMachine machine;
    EnterPhase(machine, TIRO_MEDIUM_USB, true);
    // The bytes hold 24 and 2 as little-endian 32-bit numbers, a plausible result and phase, but
    // the third field is absent. The size alone has to make the entry refuse the record.
    const uint8_t shortRecord[8] = {24, 0, 0, 0, 2, 0, 0, 0};
    machine.Deliver(kInstall, ETIRO_Manager_InstallFail, shortRecord, sizeof(shortRecord));
    EXPECT_EQ(machine.ActiveState(), "sIdle");
    EXPECT_TRUE(log.Contains("Can't read data Invalid Message size received."));
    // The refused record stops the entry before it sends anything, so neither peer hears of the
    // error, yet the machine still recovers.
    EXPECT_TRUE(machine.Received("HMI_MID").empty());
    EXPECT_TRUE(machine.Received("PowerManager").empty());
    machine.Run([](UPDMGR_Mgr& m) { EXPECT_TRUE(m.m_vhm.bvhm_enabled); });
}

// ---- sECallActivated -----------------------------------------------------------------------------

TEST_F(StateEntryTest, EmergencyCallStateEndsVhm) {
    MgrMachine machine;
    machine.Run([](UPDMGR_Mgr& m) { m.m_vhm.bvhm_enabled = 1; });
    machine.Post(evMovetoeCallState);
    EXPECT_EQ(machine.ActiveState(), "sECallActivated");
    const PeerMessage release = Only(machine, "PowerManager");
    EXPECT_EQ(release.id, static_cast<uint32_t>(VHMMODE_COMPLETE_CMD));
    // The same command with the same word 0 that sError sends to end the mode.
    EXPECT_EQ(Words(release), std::vector<uint32_t>{0});
}

TEST_F(StateEntryTest, EmergencyCallStateExitClearsTheCachesAsAMasterReset) {
    // One file in each cache, so the checks at the end show that both folders were cleared and not
    // just the one with the manifest.
    m_sandbox.WriteFile("/fs/images/tiro_cache/CU_BOM.lst", "manifest");
    m_sandbox.WriteFile("/fs/images/tiro_installcache/app.tar.gz", "package");
    LogCapture log;
    // The state is used by itself, with no machine or manager thread: the exit action runs on the
    // test's own thread and is finished when the call returns. The no-op pause hook from SetUp
    // keeps the clean-up from really waiting.
    CsECallActivated state("sECallActivated");
    EXPECT_EQ(state.FwkOnExit(boost::make_shared<CEventData>(0)), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("FwkOnExit of CsECallActivated +"));
    EXPECT_TRUE(log.Contains("FwkOnExit of CsECallActivated -"));
    EXPECT_FALSE(m_sandbox.Exists("/fs/images/tiro_cache/CU_BOM.lst"));
    EXPECT_FALSE(m_sandbox.Exists("/fs/images/tiro_installcache/app.tar.gz"));
}

}  // namespace
