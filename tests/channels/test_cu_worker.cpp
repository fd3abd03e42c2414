// The shared steps of the consumer-update workers in a sandbox module: the intermediate files
// that go and the two that stay, the HMI answer of a user-selected check only, the post flag of
// the persisted record, the "no update" clean-up, and the frame-header decode both workers' slot
// 7 make.
#include "channels/cu_worker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cache_cleanup.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "tests/support/cu_cache_files.h"
#include "tests/support/peer_queue.h"
#include "tests/support/recording_worker.h"
#include "tests/support/sandbox.h"

namespace {

constexpr char kCache[] = "/fs/images/tiro_cache/";

const std::vector<std::string>& kIntermediate = tiro_test::CuIntermediateFiles();
// CacheFilesLeft is compared with this list as a whole vector, so the order of the names counts as
// well as their presence.
const std::vector<std::string> kKept = {"CU_BOM.lst", "Encoded_Interrogator_Log.xml", "Interrogator_Log.xml"};

// Reads the record back from storage instead of looking at Obj_PersistData, so a test sees what
// the worker code published and not merely what it changed in memory. A result other than 0 gives
// false, and then the contents of out mean nothing.
bool StoredUpdateRecord(PersistData* out) {
    return NPSynchronousReadPersistentData(TIRO_APP_NAME, TIRO_NTFY_PERSIST_SW_UPDATE, out, sizeof *out,
                                           TIRO_PERSIST_CATEGORY_DEFAULT) == 0;
}

// The trigger flags are globals of the process, not of the sandbox, so they are reset before and
// after each test. The sandbox is a member: it exists before SetUp runs and is destroyed only
// after TearDown.
class CuWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CloseMcHandle();  // rows opened in an earlier sandbox point nowhere
        sandbox.MakeDir(kCache);
        gusersel_cu_triggered = 0;
        ConsUpdt_triggered = 0;
    }
    void TearDown() override {
        // Closed here while the sandbox the handle belongs to still exists.
        TIRO_CloseMcHandle();
        gusersel_cu_triggered = 0;
        ConsUpdt_triggered = 0;
        t_UserSelected_CUStatus = 0;
    }
    void WriteCacheFiles(const std::vector<std::string>& names) const { tiro_test::WriteCuCacheFiles(sandbox, names); }
    std::vector<std::string> CacheFilesLeft(const std::vector<std::string>& names) const {
        return tiro_test::CuCacheFilesLeft(sandbox, names);
    }

    tiro_test::SandboxRoot sandbox;
};

TEST_F(CuWorkerTest, RemoveFilesTakesTheTwelveIntermediateFilesOnly) {
    // A missing file is no failure: the clean-up may run on an empty cache and still reports
    // success.
    EXPECT_EQ(Remove_Files(), FWK_SUCCESS) << "none of them present";
    WriteCacheFiles(kIntermediate);
    WriteCacheFiles(kKept);
    EXPECT_EQ(Remove_Files(), FWK_SUCCESS);
    EXPECT_TRUE(CacheFilesLeft(kIntermediate).empty());
    EXPECT_EQ(CacheFilesLeft(kKept), kKept);
}

TEST_F(CuWorkerTest, TheHmiHearsTheResultOfAUserSelectedCheckOnly) {
    tiro_test::PeerQueue hmi("HMI_MID");
    // The queue has to exist before the call under test, or a message would have nowhere to
    // arrive.
    ASSERT_TRUE(hmi.ok());
    const struct {
        const char* name;
        uint8_t userSelected;
        bool heard;
    } cases[] = {
        {"a check the triggers started", 0, false},
        {"a check the user started", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gusersel_cu_triggered = c.userSelected;
        // 9 differs from the 0 passed below, so a status that was written can be told from one
        // left alone.
        t_UserSelected_CUStatus = 9;
        tiro_if_usersel_inform_hmi(0);
        const std::vector<tiro_test::PeerMessage> got = hmi.TakeQueued();
        if (c.heard) {
            // Stops the test here unless there is exactly one message, because the next lines
            // index got[0].
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].id, static_cast<uint32_t>(TIRO_USER_SELECT_CU_START_RES));
            EXPECT_EQ(got[0].src, TIRO_APP_NAME);
            // The braces make a vector of one byte with the value 0, the status passed in, not an
            // empty vector.
            EXPECT_EQ(got[0].payload, std::vector<uint8_t>{0});
            EXPECT_EQ(t_UserSelected_CUStatus.load(), 0);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(t_UserSelected_CUStatus.load(), 9) << "nothing changes";
        }
        EXPECT_EQ(gusersel_cu_triggered.load(), c.userSelected) << "the flag stays for its owner to clear";
    }
}

TEST_F(CuWorkerTest, ClearingTheUserSelectionClearsTheTriggerToo) {
    ConsUpdt_triggered = 1;
    tiro_clear_usersel_cu_trigger();
    // With the user flag at 0 the call changes nothing, so the trigger keeps its 1. Only the
    // second call, made with the user flag at 1, takes both to 0.
    EXPECT_EQ(ConsUpdt_triggered.load(), 1) << "a triggered check that the user did not start";
    gusersel_cu_triggered = 1;
    tiro_clear_usersel_cu_trigger();
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
}

TEST_F(CuWorkerTest, ThePostFlagIsClearedAndPublished) {
    ASSERT_NE(TIRO_CreatePersistData(), nullptr);
    {
        // The inner scope ends the lock before the function under test is called, so that call
        // runs without the test holding it.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 1;
        // A second flag is set beside the post flag. Reading it back as 1 shows that the reset
        // clears one field and publishes the rest of the record as it stood in memory.
        Obj_PersistData->ObjSessionStatus.Post_DIL_Failure = 1;
    }
    tiro_cu_reset_postdil_flag();
    PersistData stored;
    ASSERT_TRUE(StoredUpdateRecord(&stored));
    EXPECT_EQ(stored.ObjSessionStatus.WCU_Success_Post_DIL, 0);
    EXPECT_EQ(stored.ObjSessionStatus.Post_DIL_Failure, 1) << "only the post flag";
    TIRO_ReleasePersistData();
}

TEST_F(CuWorkerTest, AnAnswerWithoutUpdateResetsTheRecordAndRemovesTheIntermediateFiles) {
    ASSERT_NE(TIRO_CreatePersistData(), nullptr);
    {
        // Three fields from different places in the record get values other than 0, so a reset
        // that covers only the session status, or only the outer fields, shows below.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        Obj_PersistData->Copy_to_cache_flag = 1;
        Obj_PersistData->ObjSessionStatus.Binary_Download_Failure = 1;
        Obj_PersistData->downloaded_size = 1234;
    }
    WriteCacheFiles(kIntermediate);
    WriteCacheFiles(kKept);
    // Both flags are set because tiro_clear_usersel_cu_trigger leaves the trigger alone while the
    // user flag is 0.
    gusersel_cu_triggered = 1;
    ConsUpdt_triggered = 1;
    EXPECT_EQ(tiro_cu_only_odl_case(), FWK_SUCCESS);
    PersistData stored;
    ASSERT_TRUE(StoredUpdateRecord(&stored));
    EXPECT_EQ(stored.Copy_to_cache_flag, 0);
    EXPECT_EQ(stored.ObjSessionStatus.Binary_Download_Failure, 0);
    EXPECT_EQ(stored.downloaded_size, 0u);
    EXPECT_TRUE(CacheFilesLeft(kIntermediate).empty());
    EXPECT_EQ(CacheFilesLeft(kKept), kKept);
    EXPECT_EQ(gusersel_cu_triggered.load(), 0);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    TIRO_ReleasePersistData();
}

// A header that does not decode: "no update" for the cloud's own kinds of frame only, and the
// frame released in every case, so nothing is ever sized from it.
TEST_F(CuWorkerTest, AFrameHeaderThatDoesNotDecodeReleasesTheFrame) {
    // flags 0x18 (4-byte length, ids), the service type, sub-command 0, a length of 0xFFFFFFF0.
    const auto frameOf = [](uint8_t serviceType) {
        std::vector<uint8_t> f = {0x18, serviceType, 0x00, 0xFF, 0xFF, 0xFF, 0xF0};
        // The frame is 40 bytes long while its header announces 4294967280, so the length cannot
        // fit the data that arrived.
        f.resize(40, 0x00);
        return f;
    };
    // The first three rows differ only in the service type: 4 and 1 count as "no update", 7 does
    // not. The last row announces a length of 1 and ends in the single byte 0xAB, so it decodes
    // and its frame stays.
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        eFwkStatus result;
        int noUpdates;
        bool kept;
    } cases[] = {
        {"an ODL or manifest frame", frameOf(4), FWK_FAILURE, 1, false},
        {"a status frame", frameOf(1), FWK_FAILURE, 1, false},
        {"a frame of another service", frameOf(7), FWK_FAILURE, 0, false},
        {"a frame whose header decodes", {0x18, 4, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB},
         FWK_SUCCESS, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new worker for each case, so that its counters tell of this case alone.
        tiro_test::RecordingWorker worker;
        // The decode may empty the vector it is given, and the table is const, so it works on a
        // copy.
        std::vector<uint8_t> frame = c.frame;
        korap_packet_info record{};
        EXPECT_EQ(worker.tiro_decode_header(frame, static_cast<uint32_t>(frame.size()), 0, &record), c.result);
        EXPECT_EQ(worker.noUpdates, c.noUpdates);
        EXPECT_EQ(worker.reposts, 0);
        // An emptied vector is how the release of a frame shows to the caller.
        EXPECT_EQ(frame.empty(), !c.kept);
    }
}

}  // namespace
