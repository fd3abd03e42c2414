// The id advance before a frame: the pair it picks, the pair it hands back (the one published),
// and advances of one pair from several threads, each with an id of its own.
#include "channels/korap/korap_ids.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/persist.h"
#include "platform/fwk.h"
#include "tests/support/sandbox.h"

namespace {

bool StoredPair(bool isStatus, TIRO_KoraPIDs* out) {
    return NPSynchronousReadPersistentData("ZURIDIZ_ORA", isStatus ? TIRO_NTFY_KORAP_SM_MIDSID : TIRO_NTFY_KORAP_MIDSID,
                                           out, sizeof *out, TIRO_PERSIST_CATEGORY_DEFAULT) == 0;
}

class KorapIdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_kept[0] = TIRO_GetKoraPIDs(false);
        m_kept[1] = TIRO_GetKoraPIDs(true);
    }
    void TearDown() override {
        TIRO_SetKoraPIDs(false, m_kept[0]);
        TIRO_SetKoraPIDs(true, m_kept[1]);
    }
    tiro_test::SandboxRoot sandbox;

private:
    TIRO_KoraPIDs m_kept[2] = {};
};

TEST_F(KorapIdsTest, TheChosenPairIsAdvancedPublishedAndHandedBack) {
    const struct {
        const char* name;
        uint32_t isStatus;
        TIRO_KoraPIDs stored;
        bool given;
        TIRO_KoraPIDs values;  // when given
        TIRO_KoraPIDs expected;
    } cases[] = {
        {"the next ordinary frame", 0, {41, 7}, false, {}, {42, 7}},
        {"the next status frame", 1, {5, 6}, false, {}, {6, 6}},
        {"any non-zero choice is the status pair", 2, {5, 6}, false, {}, {6, 6}},
        {"a stored id at its end starts again at 1", 1, {0xFFFFFFFFu, 6}, false, {}, {1, 6}},
        {"given values, whatever is stored", 0, {41, 7}, true, {100, 3}, {101, 3}},
        {"a stored id at its end wins over the given one", 1, {0xFFFFFFFFu, 6}, true, {100, 3}, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isStatus = c.isStatus != 0;
        const TIRO_KoraPIDs other{77, 78};
        TIRO_SetKoraPIDs(!isStatus, other);
        TIRO_SetKoraPIDs(isStatus, c.stored);
        const TIRO_KoraPIDs got = c.given ? TIRO_Incrmnt_KoraP_ModID_SerVerID(c.values.moduleId, c.values.serverId, c.isStatus)
                                          : TIRO_Incrmnt_KoraP_ModID_SerVerID(c.isStatus);
        TIRO_KoraPIDs stored{};
        ASSERT_TRUE(StoredPair(isStatus, &stored));
        for (const TIRO_KoraPIDs& pair : {got, stored, TIRO_GetKoraPIDs(isStatus)}) {
            EXPECT_EQ(pair.moduleId, c.expected.moduleId);
            EXPECT_EQ(pair.serverId, c.expected.serverId);
        }
        EXPECT_EQ(TIRO_GetKoraPIDs(!isStatus).moduleId, other.moduleId) << "the other pair stays";
    }
}

// The status pair is advanced by the install thread and by the consumer-update threads: every
// frame gets a module id of its own.
TEST_F(KorapIdsTest, AdvancesFromSeveralThreadsHandOutEachIdOnce) {
    TIRO_SetKoraPIDs(true, {0, 2});
    const int kThreads = 4, kEach = 50;
    std::vector<std::vector<uint32_t>> handed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &handed] {
            for (int i = 0; i < kEach; ++i) handed[t].push_back(TIRO_Incrmnt_KoraP_ModID_SerVerID(1u).moduleId);
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<uint32_t> ids;
    for (const auto& list : handed) ids.insert(list.begin(), list.end());
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach)) << "a module id was handed out twice";
    EXPECT_EQ(*ids.rbegin(), static_cast<uint32_t>(kThreads * kEach));
    TIRO_KoraPIDs stored{};
    ASSERT_TRUE(StoredPair(true, &stored));
    EXPECT_EQ(stored.moduleId, static_cast<uint32_t>(kThreads * kEach));
}

}  // namespace
