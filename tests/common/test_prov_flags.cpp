// Provisioning flag, state and ESN over the raw store on a sandbox "/dev/hd0"; the message-id
// pairs (defaults, advances from several threads), the packet key index and the 8 GB trigger test.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "common/prov_flags.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/fwk.h"
#include "tests/support/sandbox.h"

namespace {

// The store occupies the last 0x100000 bytes of the device, so the file must be larger than that;
// DeviceByte counts its offsets from there.
constexpr off_t kDeviceSize = 64LL * 1024 * 1024;

// Gives each test a zero-filled device file of its own. Values are checked through the accessors
// and also straight from the file, so a write and a read that share the same wrong offset cannot
// hide each other.
class ProvFlagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // O_TRUNC drops any old content and ftruncate then extends the file with zeros. This is
        // why the flag and the state read 0 before anything is written.
        int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kDeviceSize), 0);
        close(fd);
    }

    // Takes the device away in the middle of a test, so that later opens of the store fail.
    void RemoveDevice() { ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0); }

    // The byte at a store offset, read straight from the device file.
    uint8_t DeviceByte(off_t storeOffset) {
        uint8_t b = 0xEE;
        int fd = open(sandbox.Host("/dev/hd0").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        // For store offset 2186 this is 67108864 - 1048576 + 2186 = 66062474 in the file.
        EXPECT_EQ(pread(fd, &b, 1, kDeviceSize - 0x100000 + storeOffset), 1);
        close(fd);
        return b;
    }

    void WriteEsnBytes(const std::string& bytes) {
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())),
                  0);
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(ProvFlagsTest, FlagAndStateRoundTripInTheirOwnRecords) {
    EXPECT_EQ(TIRO_Get_ProvFlag(), 0);
    EXPECT_EQ(TIRO_Get_ProvState(), 0);

    EXPECT_EQ(TIRO_Set_ProvFlag(0xA5), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Prov flag is written successfully"));
    EXPECT_EQ(TIRO_Set_ProvState(3), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Prov status is written successfully"));

    // The flag lies at store offset 0 and the state at 2186. Reading both after both writes shows
    // that neither overwrote the other. The value 0xA5 appears as 165 in the log.
    EXPECT_EQ(DeviceByte(0), 0xA5);
    EXPECT_EQ(DeviceByte(2186), 3);
    EXPECT_EQ(TIRO_Get_ProvFlag(), 0xA5);
    EXPECT_TRUE(log.Contains("Prov flag 165 is read successfully"));
    EXPECT_EQ(TIRO_Get_ProvState(), 3);
    EXPECT_TRUE(log.Contains("Prov status 3 is read successfully"));
}

TEST_F(ProvFlagsTest, UnusableStoreReadsZeroAndRefusesWrites) {
    // The successful write proves that the store worked before, so the zeros below come from the
    // missing device and not from a flag that was never set.
    ASSERT_EQ(TIRO_Set_ProvFlag(1), FWK_SUCCESS);
    RemoveDevice();
    log.Clear();
    // A failed read returns 0, the same value as an unset flag; only the log tells the two apart.
    EXPECT_EQ(TIRO_Get_ProvFlag(), 0);
    EXPECT_TRUE(log.Contains("Error in reading prov flag 0"));
    EXPECT_EQ(TIRO_Get_ProvState(), 0);
    EXPECT_TRUE(log.Contains("Error in reading prov state 0"));
    EXPECT_EQ(TIRO_Set_ProvFlag(1), FWK_FAILURE);
    EXPECT_TRUE(log.Contains("Error in writing prov flag"));
    EXPECT_EQ(TIRO_Set_ProvState(1), FWK_FAILURE);
    EXPECT_TRUE(log.Contains("Error in writing prov state"));
    EXPECT_EQ(TIRO_Get_ESN_DPS(), "");
    EXPECT_TRUE(log.Contains("Error in reading ESN"));
}

// A state of 0 counts as not set and becomes 1. The second call finds 1 and writes nothing, so the
// success message stays at one entry.
TEST_F(ProvFlagsTest, CheckAndSetWritesTheStateOnce) {
    TIRO_CheckAndSet_ProvState();
    EXPECT_EQ(DeviceByte(2186), 1);
    EXPECT_EQ(log.Count("After checking for CU: Success Prov state is set to 1"), 1u);
    TIRO_CheckAndSet_ProvState();
    EXPECT_EQ(log.Count("Prov status is written successfully"), 1u);
    EXPECT_EQ(log.Count("After checking for CU: Success Prov state is set to 1"), 1u);

    // A state already set to another value is left as it is.
    ASSERT_EQ(TIRO_Set_ProvState(7), FWK_SUCCESS);
    TIRO_CheckAndSet_ProvState();
    EXPECT_EQ(DeviceByte(2186), 7);
}

TEST_F(ProvFlagsTest, CheckAndSetOnUnusableStoreTriesAndLogsTheFailure) {
    RemoveDevice();
    // The state cannot be read, which gives 0 and looks like an unset state. The call therefore
    // goes on to the write, and that fails too.
    TIRO_CheckAndSet_ProvState();
    EXPECT_TRUE(log.Contains("Error in writing prov state"));
    EXPECT_TRUE(log.Contains("After checking for CU: Error in setting the prov state"));
}

TEST_F(ProvFlagsTest, EsnIsTheRecordTextUpToTheFirstZero) {
    struct Case {
        // A std::string rather than a C string, because some records contain zero bytes and their
        // full length has to reach the write.
        std::string record;
        std::string esn;
    };
    // The text ends at the first zero byte even if more data follows: "AB", a zero and "CDEFG"
    // give "AB". A record of zeros gives an empty text.
    const Case cases[] = {
        {"ZR004217", "ZR004217"},
        {std::string("AB1234\0\0", 8), "AB1234"},
        {std::string("AB\0CDEFG", 8), "AB"},
        {std::string(8, '\0'), ""},
        {"XY9", "XY9"},  // a short write is padded with zeros
    };
    for (const Case& c : cases) {
        WriteEsnBytes(c.record);
        EXPECT_EQ(TIRO_Get_ESN_DPS(), c.esn) << "record " << c.record.size();
    }
    // The ESN record is followed by nothing that leaks into the text: the key bytes before it and
    // the bytes after it are set too.
    std::string block(136, 'K');
    // The ESN takes the last 8 of the 136 bytes, offsets 128 to 135. It fills its record with no
    // zero at the end, so the reader has to stop at the record length by itself.
    block.replace(128, 8, "Q7Q7Q7Q7");
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_BLOCK, reinterpret_cast<const uint8_t*>(block.data()), 136), 0);
    log.Clear();
    EXPECT_EQ(TIRO_Get_ESN_DPS(), "Q7Q7Q7Q7");
    EXPECT_TRUE(log.Contains("ESN Q7Q7Q7Q7 is read successfully"));
}

// The default pair is module id 0 and server id 2. Resetting one pair must leave the other as it
// was, so the test does it once in each direction.
TEST(KoraPIds, DefaultsResetOnlyTheChosenPair) {
    tiro_test::LogCapture log;
    TIRO_SetKoraPIDs(false, {41, 7});
    TIRO_SetKoraPIDs(true, {5, 6});
    TIRO_SetDefaultKoraPMIDSID(true);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, 0u);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).serverId, 2u);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 41u);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).serverId, 7u);
    EXPECT_TRUE(log.Contains("Default Values: Module ID = 0\t Server ID = 2"));

    TIRO_SetKoraPIDs(true, {5, 6});
    TIRO_SetDefaultKoraPMIDSID(false);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 0u);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).serverId, 2u);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, 5u);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).serverId, 6u);
}

// The pair as the persistence service keeps it.
bool StoredPair(bool isStatus, TIRO_KoraPIDs* out) {
    // Ordinary and status pairs have separate record names; isStatus selects between them. The
    // content of out counts only when this returns true.
    return NPSynchronousReadPersistentData("ZURIDIZ_ORA", isStatus ? TIRO_NTFY_KORAP_SM_MIDSID : TIRO_NTFY_KORAP_MIDSID,
                                           out, sizeof *out, TIRO_PERSIST_CATEGORY_DEFAULT) == 0;
}

TEST(KoraPIds, AnAdvanceIsStoredPublishedAndReturnedAsOnePair) {
    // An advance adds 1 to the pair's own module id, or to the given one, and takes the server id
    // from the same source. If the stored id is 0xFFFFFFFF, the result is 1 whatever was given. A
    // given 0xFFFFFFFF has no such rule and simply wraps to 0.
    const struct Case {
        const char* name;
        bool isStatus;
        TIRO_KoraPIDs stored;
        bool fromOwnValues;
        TIRO_KoraPIDs given;  // when not from its own values
        TIRO_KoraPIDs expected;
    } cases[] = {
        {"the next ordinary frame", false, {41, 7}, true, {}, {42, 7}},
        {"a module id at its end starts again at 1", false, {0xFFFFFFFFu, 7}, true, {}, {1, 7}},
        {"a notice entry for status messages", true, {5, 6}, false, {100, 3}, {101, 3}},
        {"a stored id at its end wins over the given one", true, {0xFFFFFFFFu, 6}, false, {100, 3}, {1, 3}},
        {"a given id at its end wraps to 0", true, {5, 6}, false, {0xFFFFFFFFu, 3}, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case: a pair published by an earlier case would otherwise break
        // the check that the other pair is not stored.
        tiro_test::SandboxRoot sandbox;
        tiro_test::LogCapture log;
        const TIRO_KoraPIDs other{77, 78};
        TIRO_SetKoraPIDs(!c.isStatus, other);
        TIRO_SetKoraPIDs(c.isStatus, c.stored);
        // The two overloads differ in where the ids come from: the first uses the pair's own
        // values, the second the ones passed in.
        const TIRO_KoraPIDs got = c.fromOwnValues ? TIRO_AdvanceKoraPIDs(c.isStatus)
                                                  : TIRO_AdvanceKoraPIDs(c.isStatus, c.given.moduleId, c.given.serverId);
        TIRO_KoraPIDs stored{};
        ASSERT_TRUE(StoredPair(c.isStatus, &stored));
        // The returned pair, the pair in memory and the stored pair must all agree after one
        // advance.
        for (const TIRO_KoraPIDs& pair : {got, TIRO_GetKoraPIDs(c.isStatus), stored}) {
            EXPECT_EQ(pair.moduleId, c.expected.moduleId);
            EXPECT_EQ(pair.serverId, c.expected.serverId);
        }
        EXPECT_EQ(TIRO_GetKoraPIDs(!c.isStatus).moduleId, other.moduleId) << "the other pair stays";
        EXPECT_FALSE(StoredPair(!c.isStatus, &stored)) << "the other pair is not published";
        EXPECT_TRUE(log.Contains(c.isStatus ? "DOZOZO:: Incremented [Status Message] Module ID = "
                                            : "DOZOZO:: Incremented Module ID = "));
    }
    // The pairs are global to the process, so both go back to their defaults for the tests that
    // follow.
    TIRO_SetDefaultKoraPMIDSID(false);
    TIRO_SetDefaultKoraPMIDSID(true);
}

// Several channel threads advance the same pair: every advance gives out an id of its own, and
// storage ends with the newest pair.
TEST(KoraPIds, AdvancesFromSeveralThreadsGiveEachIdOnce) {
    tiro_test::SandboxRoot sandbox;
    TIRO_SetKoraPIDs(false, {0, 2});
    const int kThreads = 4, kEach = 50;
    // Each thread appends only to its own list, and the outer vector is sized before the threads
    // start, so the lists need no lock.
    std::vector<std::vector<uint32_t>> given(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &given] {
            for (int i = 0; i < kEach; ++i) given[t].push_back(TIRO_AdvanceKoraPIDs(false).moduleId);
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<uint32_t> ids;
    for (const auto& list : given) ids.insert(list.begin(), list.end());
    // A set drops duplicates, so it reaches 4 * 50 = 200 entries only if no id was given out
    // twice. With 1 as the smallest and 200 as the largest, no id was skipped either.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach)) << "an id was given out twice";
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), static_cast<uint32_t>(kThreads * kEach));
    TIRO_KoraPIDs stored{};
    ASSERT_TRUE(StoredPair(false, &stored));
    // Storage must end at 200. If a thread could publish after a later advance had already done
    // so, an older id might remain here.
    EXPECT_EQ(stored.moduleId, static_cast<uint32_t>(kThreads * kEach));
    EXPECT_EQ(stored.serverId, 2u);
    TIRO_SetDefaultKoraPMIDSID(false);
}

TEST(CcpuKeyIndex, RangeZeroToSixOverManySeconds) {
    std::set<int> seen;
    const time_t base = 1700000000;
    for (time_t s = base; s < base + 5000; ++s) {
        const int k = TIRO_CCPUKeyIndexForTime(s);
        ASSERT_GE(k, 0);
        ASSERT_LE(k, 6);
        seen.insert(k);
    }
    // All seven values from 0 to 6 must turn up within the 5000 seconds, so no index is out of
    // reach.
    EXPECT_EQ(seen.size(), 7u);
    // Not stuck on one value from one second to the next.
    int changes = 0;
    for (time_t s = base; s < base + 100; ++s) {
        changes += TIRO_CCPUKeyIndexForTime(s) != TIRO_CCPUKeyIndexForTime(s + 1);
    }
    // More than half of the 100 steps from one second to the next must change the index. A choice
    // that merely switched now and then would pass the range check above but fail here.
    EXPECT_GT(changes, 50);
}

TEST(CcpuKeyIndex, SameSecondSameIndexAndProcessRandUntouched) {
    tiro_test::LogCapture log;
    for (time_t s : {time_t{0}, time_t{1}, time_t{1700000000}, time_t{0x7FFFFFFF}}) {
        EXPECT_EQ(TIRO_CCPUKeyIndexForTime(s), TIRO_CCPUKeyIndexForTime(s));
    }
    // Retry across a second boundary: both calls must fall within one second to compare.
    bool compared = false;
    for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
        const time_t before = time(nullptr);
        const int a = TIRO_GenRandCCPUKey();
        const int b = TIRO_GenRandCCPUKey();
        // The clock may move on between the two calls, and then their indexes may differ. The pair
        // is compared only if the second is still the same afterwards; otherwise the loop tries
        // again, up to five times.
        if (time(nullptr) == before) {
            EXPECT_EQ(a, b);
            EXPECT_EQ(a, TIRO_CCPUKeyIndexForTime(before));
            compared = true;
        }
    }
    EXPECT_TRUE(compared);
    EXPECT_TRUE(log.Contains("DOZOZO:: CCPU Key index generated = "));

    // The process-wide generator keeps its sequence across a key choice.
    srand(12345);
    // Records the first two values for this seed. Seeding again restarts the sequence, so the key
    // choice made between the two draws may neither take a value from rand nor reseed it.
    const int first = rand();
    const int second = rand();
    srand(12345);
    EXPECT_EQ(rand(), first);
    TIRO_GenRandCCPUKey();
    EXPECT_EQ(rand(), second);
}

TEST(EightGbTrigger, DueOnlyOnTheEightGbModuleWithoutTheMusicImage) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    // The flag is a global, so its value is kept here and put back at the end.
    const uint8_t saved = g_is8gbautotrigger;

    // With the flag at 0 the answer is 0 although the image is missing too. The absent log message
    // shows that the file was not even looked for.
    g_is8gbautotrigger = 0;
    EXPECT_EQ(TIRO_Check8GBAutoTrigger(), 0);
    EXPECT_FALSE(log.Contains("File not present")) << "the image is not tested on other modules";

    g_is8gbautotrigger = 1;
    // With the flag at 1 the image decides: the trigger is due while the file is missing and no
    // longer due once it exists.
    EXPECT_EQ(TIRO_Check8GBAutoTrigger(), 1);
    sandbox.WriteFile("/fs/images/musicdata.img", "img");
    EXPECT_EQ(TIRO_Check8GBAutoTrigger(), 0);

    g_is8gbautotrigger = saved;
}

}  // namespace
