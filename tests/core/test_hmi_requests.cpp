// HMI requests and version reports, driven through a real dispatcher with a fixture
// installed-version store, the persisted update record and the queues the test plays.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cache_cleanup.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/globals.h"
#include "core/hmi_requests.h"
#include "inventory/dil_request.h"
#include "packages/version_store.h"
#include "platform/mmcfg.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/packages/version_test_util.h"
#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::main_thread::HandlerDispatcher;
using PeerQueue = tiro_test::main_thread::PlayedQueue;

// Exercises the handlers that answer HMI requests by calling them through a dispatcher and reading
// what arrives in queues played by the test. A fixture test prepares version records, trigger
// flags or the update record, calls the dispatcher with a sender name and a message id, then
// drains the queues and compares ids and payload bytes. The version store, the trigger flags and
// the update record are globals that outlive a test, so the fixture resets them around it. The
// last test works differently: it runs the daemon in a simulator and inspects the files left
// behind.
const char* const kHmi = "HMI_MID";

// Byte(0) is a string of length one that holds a zero, not an empty string, so comparing a payload
// with it checks the length too.
std::string Byte(uint8_t v) { return std::string(1, static_cast<char>(v)); }

// Ties together a private file tree, the played queues and the dispatcher. Tests file records with
// Record, bring them into the store with Load, and then send requests through the dispatcher.
class HmiRequestTest : public ::testing::Test {
protected:
    // The folders must exist before the store is read from them, and the globals get known values
    // because an earlier test may have changed them.
    void SetUp() override {
        TIRO_CloseMcHandle();
        sandbox.MakeDir("/fs/rwdata/.Version");
        sandbox.MakeDir("/fs/images/tiro_cache");
        // The folder is still empty here, so this read drops records that an earlier test left in
        // memory.
        TIRO_read_InfFiles();
        TIRO_CreatePersistData();
        trigger_CU = 0;
        ConsUpdt_triggered = 0;
        gusersel_cu_triggered = 0;
        t_UserSelected_CUStatus = 0;
        APP_MPN.Set("");
        APP_OS_VERSION.Set("");
    }
    void TearDown() override {
        TIRO_CloseMcHandle();
        tiro_test::Shell("rm -f " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version")) + "/*");
        TIRO_read_InfFiles();  // leave an empty store behind
        trigger_CU = 0;
        ConsUpdt_triggered = 0;
        gusersel_cu_triggered = 0;
    }

    // Files one record into the store folder; Load() reads the folder into the store.
    void Record(const std::string& mpn, const std::string& type, const std::string& version,
                const std::string& hash = std::string(64, 'a')) {
        // The file name is built from the part number, so a second record with the same number
        // replaces the first. The store does not see the record until the folder is read again.
        sandbox.WriteFile("/fs/rwdata/.Version/" + mpn + "_Version.inf",
                          tiro_test::InfText({{"Orvo Part Number", mpn},
                                              {"Version Number", version},
                                              {"Type", type},
                                              {"Save Location", "/fs/images/"}},
                                             {{"data.img", hash, "10"}}));
    }
    // ASSERT_EQ in a helper leaves only the helper: if the read fails, the test is marked as
    // failed but its remaining lines still run.
    void Load() { ASSERT_EQ(TIRO_read_InfFiles(), 0); }
    // Deleting the files is not enough, since the store keeps its records in memory until the
    // folder is read again.
    void ClearStore() {
        tiro_test::Shell("rm -f " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version")) + "/*");
        TIRO_read_InfFiles();
    }

    // Reads the stored copy instead of Obj_PersistData, so a handler that changes the flag in
    // memory but does not save it is caught.
    static uint32_t PersistedAutomaticUpdateFlag() {
        PersistData stored;
        EXPECT_EQ(NPSynchronousReadPersistentData(TIRO_APP_NAME, TIRO_NTFY_PERSIST_SW_UPDATE, &stored,
                                                  sizeof(stored), TIRO_PERSIST_CATEGORY_DEFAULT),
                  FWK_SUCCESS);
        return stored.automatic_update_flag;
    }

    // Declared first, so it is built before the queues and the dispatcher and destroyed after
    // them. TearDown runs before members are destroyed and can still use its paths.
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    PeerQueue hmi{kHmi};
    PeerQueue mgr{TIRO_MGR_THREAD_NAME};
    // Held by pointer so that a test can destroy this one queue with reset() and make the
    // inventory request fail while the other queues keep working.
    std::unique_ptr<PeerQueue> dil{new PeerQueue(TIRO_DIL_THREAD_NAME)};
    // The first list ties a message id to the handler that serves it, and the second names the
    // senders the tests speak as. A new request needs its row here before Call can reach its
    // handler.
    HandlerDispatcher dispatcher{
        {
            {TIRO_MSG_CCPU_VERSION_REQ, HandlerDispatcher::Recorded<TIRO_Get_CCPU_VerReq_Handler>},
            {TIRO_MSG_CCPU_ABOUT_REQ, HandlerDispatcher::Recorded<TIRO_GET_CCPU_AboutReq_Handler>},
            {TIRO_MSG_AUTO_UPDATE_ON_REQ, HandlerDispatcher::Recorded<TIRO_TurnOnAuomaticUpdateFlag>},
            {TIRO_MSG_AUTO_UPDATE_OFF_REQ, HandlerDispatcher::Recorded<TIRO_TurnOffAuomaticUpdateFlag>},
            {TIRO_MSG_SW_DETAILS_REQ, HandlerDispatcher::Recorded<TIRO_Get_SW_DetailsReq_Handler>},
            {TIRO_MSG_VERSION_DATA_REQ, HandlerDispatcher::Recorded<TIRO_HMI_SendVersionData>},
            {TIRO_MSG_ACTIVATED_NO_DISPLAY, HandlerDispatcher::Recorded<TIRO_HMI_KORAActivated_NoDisplay>},
            {TIRO_MSG_USER_SELECT_CU_REQ, HandlerDispatcher::Recorded<tiro_usersel_cu_CB>},
        },
        {kHmi, "TetherService", "PAL Application"}};
};

// The answer is the text after the first underscore, cut to 29 characters: ABC_1_2 gives 1_2. An
// underscore with nothing after it still gets an answer with an empty payload, while a version
// without an underscore gets none.
TEST_F(HmiRequestTest, ApplicationVersionAnswerIsTheShortVersionText) {
    struct Case {
        const char* name;
        std::string version;
        bool answered;
        std::string payload;
    } cases[] = {
        {"plain", "ABC_1.2.3", true, "1.2.3"},
        {"cut to 29", "ABC_" + std::string(40, '7'), true, std::string(29, '7')},
        {"only the first underscore", "ABC_1_2", true, "1_2"},
        {"nothing after the underscore", "ABC_", true, ""},
        {"no underscore", "1.2.3", false, ""},
    };
    for (const Case& c : cases) {
        // Starting from an empty store keeps the previous case's version from answering for this
        // one.
        ClearStore();
        Record("APP-1", "Application", c.version);
        Load();
        EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_CCPU_VERSION_REQ), FWK_SUCCESS) << c.name;
        const std::vector<PeerQueue::Msg> answer = hmi.Drain();
        // The handler returns FWK_SUCCESS whether or not it answers, so only the queue shows the
        // difference.
        if (!c.answered) {
            EXPECT_TRUE(answer.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(answer.size(), 1u) << c.name;
        EXPECT_EQ(answer[0].id, static_cast<uint32_t>(TIRO_MSG_CCPU_VERSION_RES)) << c.name;
        EXPECT_EQ(answer[0].src, TIRO_APP_NAME);
        EXPECT_EQ(answer[0].payload, c.payload) << c.name;  // no terminator
    }
}

// The answer follows the sender of the request, not a fixed HMI queue, which is why the HMI queue
// must stay empty here.
TEST_F(HmiRequestTest, ApplicationVersionGoesBackToEachRequester) {
    PeerQueue tether("TetherService");
    PeerQueue pal("PAL Application");
    Record("APP-1", "Application", "ABC_4.5");
    Load();
    EXPECT_EQ(dispatcher.Call("TetherService", TIRO_MSG_CCPU_VERSION_REQ), FWK_SUCCESS);
    EXPECT_EQ(dispatcher.Call("PAL Application", TIRO_MSG_CCPU_VERSION_REQ), FWK_SUCCESS);
    for (PeerQueue* q : {&tether, &pal}) {
        const std::vector<PeerQueue::Msg> answer = q->Drain();
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].payload, "4.5");
    }
    EXPECT_TRUE(hmi.Drain().empty());
}

// A missing record counts as success and silence, unlike the about request, which still answers
// with zeroed fields.
TEST_F(HmiRequestTest, ApplicationVersionWithoutRecordSendsNothing) {
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_CCPU_VERSION_REQ), FWK_SUCCESS);
    EXPECT_TRUE(hmi.Drain().empty());
}

// The short version text is split at its last dot into two fields: X_1.2.3 becomes 1.2.3, then
// version 1.2 and build 3. Without a dot the whole text lands in both fields, so X_abc gives abc
// twice.
TEST_F(HmiRequestTest, AboutAnswerSplitsAtTheLastDot) {
    struct Case {
        const char* name;
        std::string version;
        std::string expectVersion;
        std::string expectBuild;
    } cases[] = {
        {"three parts", "X_1.2.3", "1.2", "3"},
        {"no dot", "X_abc", "abc", "abc"},
        {"empty text", "X_", "", ""},
        {"trailing dot", "X_7.", "7", ""},
    };
    for (const Case& c : cases) {
        ClearStore();
        Record("APP-1", "Application", c.version);
        Load();
        EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_CCPU_ABOUT_REQ), FWK_SUCCESS) << c.name;
        const std::vector<PeerQueue::Msg> answer = hmi.Drain();
        ASSERT_EQ(answer.size(), 1u) << c.name;
        EXPECT_EQ(answer[0].id, static_cast<uint32_t>(TIRO_MSG_CCPU_ABOUT_RES));
        // Two fields of 31 bytes make 62, with the build starting at byte 31. The size is asserted
        // first because the pointer reads below rely on it.
        ASSERT_EQ(answer[0].payload.size(), 62u) << c.name;
        const char* p = answer[0].payload.data();
        EXPECT_EQ(std::string(p, strnlen(p, 31)), c.expectVersion) << c.name;
        EXPECT_EQ(std::string(p + 31, strnlen(p + 31, 31)), c.expectBuild) << c.name;
        // A length below 31 proves that a zero byte lies inside the field, so a receiver can read
        // it as a C string.
        EXPECT_LT(strnlen(p, 31), 31u);
        EXPECT_LT(strnlen(p + 31, 31), 31u);
    }
}

TEST_F(HmiRequestTest, AboutAnswerWithoutApplicationVersionHasEmptyFields) {
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_CCPU_ABOUT_REQ), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("APP OS VERSION is not available"));
    const std::vector<PeerQueue::Msg> answer = hmi.Drain();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].payload, std::string(62, '\0'));
}

// The 1150-byte report built from the expected (part number, version, hash) rows.
std::string ExpectedReport(const std::vector<std::vector<std::string>>& rows) {
    // The report has room for ten rows of 115 bytes: part number at 0, version at 25 and hash at
    // 50. A 64-character hash ends at byte 113 of its row, which leaves byte 114 zero. The second
    // row starts at 115, with its version at 140 and its hash at 165.
    std::string report(1150, '\0');
    for (size_t i = 0; i < rows.size(); ++i) {
        // Replacing a range with text of the same length keeps the report at 1150 bytes and leaves
        // the zero padding after the text untouched.
        report.replace(115 * i, rows[i][0].size(), rows[i][0]);
        report.replace(115 * i + 25, rows[i][1].size(), rows[i][1]);
        report.replace(115 * i + 50, rows[i][2].size(), rows[i][2]);
    }
    return report;
}

// The application row is expected first although the map is filed first, so the report does not
// follow the order of the Record calls. The utility record takes no row.
TEST_F(HmiRequestTest, VersionReportLayoutFromTheStore) {
    const std::string appHash(64, 'a');
    const std::string mapHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    Record("MAP-7", "Map", "M_2.0", mapHash);
    Record("APP-1", "Application", "ABC_1.2.3", appHash);
    Record("UTIL-1", "Utility", "U_9");  // not a reported type
    Load();
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_VERSION_DATA_REQ), FWK_SUCCESS);
    const std::vector<PeerQueue::Msg> answer = hmi.Drain();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].id, static_cast<uint32_t>(TIRO_MSG_VERSION_DATA_RES));
    ASSERT_EQ(answer[0].payload.size(), 1150u);
    EXPECT_EQ(answer[0].payload, ExpectedReport({{"APP-1", "1.2.3", appHash}, {"MAP-7", "2.0", mapHash}}));
    EXPECT_TRUE(log.Contains("Sent the message f8 successfully to HMI"));
}

// A skipped type leaves no gap: without the voice row, the music row moves up to byte 115. Part
// number and version are cut to 24 characters so that their 25-byte fields keep a closing zero;
// the 33-character part number shrinks to PN- and 21 Z.
TEST_F(HmiRequestTest, VersionReportSkipsTypesWithoutShortVersionAndCutsFields) {
    const std::string longMpn = "PN-" + std::string(30, 'Z');
    const std::string longVersion = std::string(30, '9');
    Record("APP-1", "Application", "A_1");
    Record("VOICE-1", "Voice", "1.0");  // no underscore: left out
    Record("MUSIC-1", "Musicdata", "MD_" + longVersion, std::string(64, 'c'));
    Record(longMpn, "Nav_Voice", "NV_3", std::string(64, 'd'));
    Load();
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_VERSION_DATA_REQ), FWK_SUCCESS);
    const std::vector<PeerQueue::Msg> answer = hmi.Drain();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].payload,
              ExpectedReport({{"APP-1", "1", std::string(64, 'a')},
                              {"MUSIC-1", longVersion.substr(0, 24), std::string(64, 'c')},
                              {longMpn.substr(0, 24), "3", std::string(64, 'd')}}));
}

// The report keeps its full length with no rows, so a receiver can rely on the size and recognise
// unused rows by their zeros.
TEST_F(HmiRequestTest, VersionReportOfAnEmptyStoreIsAllZero) {
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_VERSION_DATA_REQ), FWK_SUCCESS);
    const std::vector<PeerQueue::Msg> answer = hmi.Drain();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].payload, std::string(1150, '\0'));
}

// Switching on only saves the flag and answers when no trigger is pending; neither the manager nor
// the inventory queue hears of it.
TEST_F(HmiRequestTest, AutomaticUpdateOnWithoutPendingTrigger) {
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_ON_REQ), FWK_SUCCESS);
    // The copy in memory and the stored copy are checked separately, because either could be
    // updated without the other.
    EXPECT_EQ(Obj_PersistData->automatic_update_flag, 1u);
    EXPECT_EQ(PersistedAutomaticUpdateFlag(), 1u);
    EXPECT_EQ(hmi.DrainIds(), std::vector<uint32_t>{TIRO_MSG_AUTO_UPDATE_ON_RES});
    EXPECT_TRUE(mgr.Drain().empty());
    EXPECT_TRUE(dil->Drain().empty());
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
}

TEST_F(HmiRequestTest, AutomaticUpdateOnWithPendingTriggerStartsTheCloudUpdate) {
    trigger_CU = 1;
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_ON_REQ), FWK_SUCCESS);
    EXPECT_EQ(PersistedAutomaticUpdateFlag(), 1u);
    EXPECT_EQ(hmi.DrainIds(), std::vector<uint32_t>{TIRO_MSG_AUTO_UPDATE_ON_RES});
    EXPECT_EQ(ConsUpdt_triggered.load(), 1);
    EXPECT_EQ(trigger_CU.load(), 1);  // left set
    EXPECT_TRUE(log.Contains("Automatic update is ON.Hence Trigerring CU"));
    EXPECT_EQ(mgr.DrainIds(), std::vector<uint32_t>{ETIRO_ManagerCU_Triggered});
    const std::vector<PeerQueue::Msg> req = dil->Drain();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].id, static_cast<uint32_t>(TIRO_DIL_REQ));
    // The payload is a 32-bit source number, so source 0 is four zero bytes and not an empty
    // payload.
    EXPECT_EQ(req[0].payload, std::string(4, '\0'));  // source 0

    // A failed inventory request is only logged.
    dil.reset();
    // The result stays FWK_SUCCESS without the inventory queue, whereas the user-selected request
    // returns FWK_FAILURE in the same situation.
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_ON_REQ), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("DOZOZO:: CU Automatic update on triggered - Error in Sending request for DIL creation"));
}

TEST_F(HmiRequestTest, AutomaticUpdateOffAfterUserSelectedUpdate) {
    Obj_PersistData->automatic_update_flag = 1;
    ConsUpdt_triggered = 1;
    gusersel_cu_triggered = 1;
    // Starts as something other than zero, so the zero byte expected in the end notice cannot
    // simply be this old value.
    t_UserSelected_CUStatus = 7;
    trigger_CU = 1;
    // Gives the cache clean-up something to delete; without the file, the check that it is gone
    // would prove nothing.
    sandbox.WriteFile("/fs/images/tiro_cache/EncodedDIL.json", "{}");
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_OFF_REQ), FWK_SUCCESS);
    EXPECT_EQ(PersistedAutomaticUpdateFlag(), 0u);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);       // by the cache clean-up
    EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache/EncodedDIL.json"));
    EXPECT_EQ(gusersel_cu_triggered.load(), 1);    // not cleared here
    EXPECT_EQ(trigger_CU.load(), 1);
    const std::vector<PeerQueue::Msg> toHmi = hmi.Drain();
    std::vector<uint32_t> ids;
    for (const auto& m : toHmi) ids.push_back(m.id);
    // The clean-up's progress notice (100 %), the answer, then the user-selected update's end.
    ASSERT_EQ(ids, (std::vector<uint32_t>{TIRO_HMI_CU_PROGRESS, TIRO_MSG_AUTO_UPDATE_OFF_RES,
                                          TIRO_USER_SELECT_CU_START_RES}));
    EXPECT_TRUE(toHmi[1].payload.empty());
    EXPECT_EQ(toHmi[2].payload, Byte(0));
    const std::vector<PeerQueue::Msg> toMgr = mgr.Drain();
    ASSERT_EQ(toMgr.size(), 1u);
    EXPECT_EQ(toMgr[0].id, static_cast<uint32_t>(ETIRO_Manager_AutoUpdateTurnedOFF));
    EXPECT_EQ(toMgr[0].src, TIRO_APP_NAME);
    EXPECT_TRUE(toMgr[0].payload.empty());
}

// With gusersel_cu_triggered at 0 the HMI gets no end notice for a user-selected update, but the
// progress notice, the answer and the message to the manager still go out.
TEST_F(HmiRequestTest, AutomaticUpdateOffWithoutUserSelectedUpdate) {
    Obj_PersistData->automatic_update_flag = 1;
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_OFF_REQ), FWK_SUCCESS);
    EXPECT_EQ(PersistedAutomaticUpdateFlag(), 0u);
    EXPECT_EQ(hmi.DrainIds(), (std::vector<uint32_t>{TIRO_HMI_CU_PROGRESS, TIRO_MSG_AUTO_UPDATE_OFF_RES}));
    EXPECT_EQ(mgr.DrainIds(), std::vector<uint32_t>{ETIRO_Manager_AutoUpdateTurnedOFF});
    EXPECT_TRUE(log.Contains("value of gusersel_cu_triggered = 0"));
}

// Switching off resets ConsUpdt_triggered but leaves trigger_CU set, so the next switch-on starts
// another update. On, off, on therefore takes ConsUpdt_triggered through 1, 0 and 1 and yields two
// inventory requests.
TEST_F(HmiRequestTest, PendingTriggerSurvivesOffAndStartsAgainAtOn) {
    trigger_CU = 1;
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_ON_REQ), FWK_SUCCESS);
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_OFF_REQ), FWK_SUCCESS);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_ON_REQ), FWK_SUCCESS);
    EXPECT_EQ(ConsUpdt_triggered.load(), 1);
    EXPECT_EQ(dil->Drain().size(), 2u);
    EXPECT_EQ(mgr.DrainIds(), (std::vector<uint32_t>{ETIRO_ManagerCU_Triggered, ETIRO_Manager_AutoUpdateTurnedOFF,
                                                     ETIRO_ManagerCU_Triggered}));
}

// Without the record both handlers must fail before they send or change anything. Saving the flag
// is part of their work, so an answer would report a switch that was not stored.
TEST_F(HmiRequestTest, AutomaticUpdateSwitchesNeedTheUpdateRecord) {
    TIRO_ReleasePersistData();
    trigger_CU = 1;
    gusersel_cu_triggered = 1;
    // Set to 1 because the clean-up behind switching off would reset it to 0; finding it still 1
    // shows that the clean-up did not run.
    ConsUpdt_triggered = 1;
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_ON_REQ), FWK_FAILURE);
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_AUTO_UPDATE_OFF_REQ), FWK_FAILURE);
    EXPECT_TRUE(hmi.Drain().empty());
    EXPECT_TRUE(mgr.Drain().empty());
    EXPECT_TRUE(dil->Drain().empty());
    EXPECT_EQ(ConsUpdt_triggered.load(), 1);  // nothing changed
    // The record is a global, so it is put back before the fixture ends.
    TIRO_CreatePersistData();
}

// The answer is 201 bytes: one presence byte, then 200 bytes for the path. Without the file all of
// them are zero.
TEST_F(HmiRequestTest, SoftwareDetailsAnswer) {
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_SW_DETAILS_REQ), FWK_SUCCESS);
    std::vector<PeerQueue::Msg> answer = hmi.Drain();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].id, static_cast<uint32_t>(TIRO_MSG_SW_DETAILS_RES));
    EXPECT_EQ(answer[0].payload, std::string(201, '\0'));
    EXPECT_TRUE(log.Contains("File /fs/rwdata/.Version/TIRO_UpdateDetails.txt is not present"));

    // The content does not matter to the answer, which carries the path of the file and not its
    // text.
    sandbox.WriteFile(TIRO_UPDATE_DETAILS_FILE, "details");
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_SW_DETAILS_REQ), FWK_SUCCESS);
    answer = hmi.Drain();
    ASSERT_EQ(answer.size(), 1u);
    std::string expected(201, '\0');
    expected[0] = 1;
    expected.replace(1, std::strlen(TIRO_UPDATE_DETAILS_FILE), TIRO_UPDATE_DETAILS_FILE);
    EXPECT_EQ(answer[0].payload, expected);
}

// Flag 1 means an image is waiting: it stays 1 and nothing is sent. The values 0, 2 and 3 all end
// at 0 and send the activated notice with a zero byte.
TEST_F(HmiRequestTest, ActivatedWithoutDisplayEndsTheNoticesUnlessAnImageWaits) {
    struct Case {
        int flag;
        bool sends;
        int after;
    } cases[] = {{1, false, 1}, {0, true, 0}, {2, true, 0}, {3, true, 0}};
    for (const Case& c : cases) {
        // The flag carries over from one case to the next, so it is set anew and a failed write
        // stops the test.
        ASSERT_EQ(mmc_set_image_update(c.flag), 0);
        EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_ACTIVATED_NO_DISPLAY), FWK_SUCCESS) << c.flag;
        EXPECT_EQ(mmc_get_image_update(), c.after) << c.flag;
        const std::vector<PeerQueue::Msg> sent = hmi.Drain();
        if (!c.sends) {
            EXPECT_TRUE(sent.empty()) << c.flag;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.flag;
        EXPECT_EQ(sent[0].id, static_cast<uint32_t>(TIRO_HMI_SYSTEM_ACTIVATED));
        EXPECT_EQ(sent[0].payload, Byte(0));
    }
    EXPECT_TRUE(log.Contains("HMI Display for KORA update is selected, No need to display System Updated"));
}

TEST_F(HmiRequestTest, ActivatedWithoutDisplaySendsAlsoWhenTheFlagCannotBeSet) {
    sandbox.MakeDir("/var/mmcfg/image_update/blocked");  // neither readable nor replaceable
    // Confirms that the folder really blocks the write; otherwise the test would pass through the
    // ordinary path without touching the error branch.
    ASSERT_NE(mmc_set_image_update(0), 0);
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_ACTIVATED_NO_DISPLAY), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Error in updating flag for IMG_UPDATE_NOT_PENDING"));
    const std::vector<PeerQueue::Msg> sent = hmi.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, static_cast<uint32_t>(TIRO_HMI_SYSTEM_ACTIVATED));
    EXPECT_EQ(sent[0].payload, Byte(0));
}

// The user's choice starts an update although trigger_CU is 0, so it does not depend on a pending
// trigger. It also sets gusersel_cu_triggered, which switching automatic updates off later checks
// to decide on the end notice.
TEST_F(HmiRequestTest, UserSelectedCloudUpdate) {
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_USER_SELECT_CU_REQ), FWK_SUCCESS);
    EXPECT_EQ(ConsUpdt_triggered.load(), 1);
    EXPECT_EQ(gusersel_cu_triggered.load(), 1);
    EXPECT_EQ(hmi.DrainIds(), std::vector<uint32_t>{TIRO_USER_SELECT_CU_START_ACK});
    EXPECT_EQ(mgr.DrainIds(), std::vector<uint32_t>{ETIRO_ManagerUserSelCU_Triggered});
    const std::vector<PeerQueue::Msg> req = dil->Drain();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].src, TIRO_APP_NAME);
    // Copied into a 32-bit variable so that its four bytes can be compared with the payload in
    // memory order.
    const uint32_t source = etiro_user_sel_cu_dil_req;
    EXPECT_EQ(req[0].payload, std::string(reinterpret_cast<const char*>(&source), 4));
}

// The acknowledgement goes out even when the inventory request fails, so it confirms that the
// request was received and not that an update is running.
TEST_F(HmiRequestTest, UserSelectedCloudUpdateResultFollowsTheInventoryRequest) {
    dil.reset();
    EXPECT_EQ(dispatcher.Call(kHmi, TIRO_MSG_USER_SELECT_CU_REQ), FWK_FAILURE);
    EXPECT_EQ(hmi.DrainIds(), std::vector<uint32_t>{TIRO_USER_SELECT_CU_START_ACK});
    EXPECT_TRUE(log.Contains("DOZOZO:: Error in Sending request for DIL creation from [etiro_user_sel_cu_dil_req]"));
}

// The scenario that makes the daemon run its shell lines (switching automatic update off clears
// the cloud files of the cache), in a module root whose name holds a blank, quotes and
// "$(touch PWNED)": every expectation is met and nothing appears or goes beside the root.
TEST(HmiRequestsSimulated, AnOddModuleRootReachesTheShellAsPlainText) {
    tiro_test::SandboxRoot sandbox;
    // Short: the queue sockets lie under the root, and a socket path holds 107 characters.
    const std::string inRoot = "/beside 'q' $(touch PWNED)";
    // The name equals the module root cut at its first blank. A shell line that split the path
    // there would act on this file, and its loss would show in the list below.
    sandbox.WriteFile("/beside", "next to the module root");
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", sandbox.host() + inRoot, "--daemon", tiro_test::DaemonPath(), "--scenario", "hmi_requests",
                  "--seconds", "40"},
        90000);
    tiro_test::ExpectCleanEnd(run, {"scenario hmi_requests: every expectation met"});
    EXPECT_NE(sandbox.ReadFile(inRoot + "/tmp/zuridiz_ora.log")
                  .find("Command(rm -f /fs/images/tiro_cache/[0-9]*KORA) Execution Success"),
              std::string::npos)
        << "no shell line ran: the check proves nothing";
    std::vector<std::string> outside;
    for (const std::string& file : sandbox.ListFiles()) {
        // A file is reported if it lies outside the root or is named PWNED anywhere. rfind with
        // position 0 tests for a prefix only. The length test must come before compare, since
        // size() - 6 would wrap around for a shorter name and compare would throw.
        if (file.rfind(inRoot + "/", 0) != 0 || file.size() < 6 || file.compare(file.size() - 6, 6, "/PWNED") == 0)
            outside.push_back(file);
    }
    // Exactly two files may lie outside: the one written above, which must have survived, and the
    // simulator's own output.
    EXPECT_EQ(outside, (std::vector<std::string>{"/beside", "/simulator.out"})) << run.printed;
}

}  // namespace
