// The id advance before a frame: the pair it picks, the pair it hands back (the one published),
// and advances of one pair from several threads, each with an id of its own. The acknowledgement
// of a received frame: its payload, its ids and its tag, checked with OpenSSL's CMAC.
#include "channels/korap/korap_ids.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/persist.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/fwk.h"
#include "tests/support/korap_reference.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/sandbox.h"

namespace {

// Reads the persisted record itself, past TIRO_GetKoraPIDs, so a test can compare what was
// published with what the getter gives. The pair in out counts only when this returns true.
bool StoredPair(bool isStatus, TIRO_KoraPIDs* out) {
    return NPSynchronousReadPersistentData("ZURIDIZ_ORA", isStatus ? TIRO_NTFY_KORAP_SM_MIDSID : TIRO_NTFY_KORAP_MIDSID,
                                           out, sizeof *out, TIRO_PERSIST_CATEGORY_DEFAULT) == 0;
}

// Both pairs outlive a single test, so SetUp keeps them and TearDown puts them back: index 0 is
// the ordinary pair, index 1 the status pair. The sandbox is a member, so it is built before SetUp
// and destroyed after TearDown, and both run with it in place.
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
    // An advance adds 1 to the module id and leaves the server id alone: {41, 7} gives {42, 7}.
    // The two wraps differ. A stored 0xFFFFFFFF gives 1, even when 100 is passed in, while a
    // passed 0xFFFFFFFF gives 0.
    const struct {
        const char* name;
        // Kept as a number rather than a bool so that the row with 2 reaches the function
        // unchanged.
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
        {"a given id at its end wraps to 0", 0, {5, 6}, true, {0xFFFFFFFFu, 3}, {0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isStatus = c.isStatus != 0;
        // Values found in no row, so an advance that touched the wrong pair would show in the last
        // check.
        const TIRO_KoraPIDs other{77, 78};
        TIRO_SetKoraPIDs(!isStatus, other);
        TIRO_SetKoraPIDs(isStatus, c.stored);
        const TIRO_KoraPIDs got = c.given ? TIRO_Incrmnt_KoraP_ModID_SerVerID(c.values.moduleId, c.values.serverId, c.isStatus)
                                          : TIRO_Incrmnt_KoraP_ModID_SerVerID(c.isStatus);
        TIRO_KoraPIDs stored{};
        ASSERT_TRUE(StoredPair(isStatus, &stored));
        // The returned pair, the persisted record and the getter must agree; a caller may rely on
        // whichever it has.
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
    // Starting from 0, 4 threads with 50 advances each must hand out 1 to 200. A lost update would
    // repeat an id and leave the set smaller than 200, or the largest id below 200.
    TIRO_SetKoraPIDs(true, {0, 2});
    const int kThreads = 4, kEach = 50;
    std::vector<std::vector<uint32_t>> handed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends to its own inner list, and the outer vector has its full size before
        // the first thread starts, so no lock is needed. The index t is captured by value because
        // the loop goes on changing it.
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

// The key of raw-store record r.
tiro_test::RefKorapKey KeyOfRecord(uint32_t record) {
    // Record 1 starts at 0x10 and record 2 at 0x20, so a tag made with a neighbouring record's key
    // does not match.
    tiro_test::RefKorapKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(record * 16 + i);
    return key;
}

TEST_F(KorapIdsTest, TheAcknowledgementCarriesTheAcknowledgedFrameUnderTheNextStatusIds) {
    sandbox.MakeDir("/fs/images/tiro_cache");
    tiro_test::MakeKeyedRawStore(sandbox, KeyOfRecord);
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>("ESN42"), 5), 0);
    sandbox.WriteFile(TIRO_SRVTYPE1_KORAP_FILE, "old frame");
    // The two pairs share no number, so the 31 and 8 found in the frame can only come from the
    // status pair.
    TIRO_SetKoraPIDs(true, {30, 8});
    TIRO_SetKoraPIDs(false, {41, 7});

    // Four different values, so that swapped fields show in the payload bytes.
    korap_packet_info acknowledged{};
    acknowledged.service_type = 4;
    acknowledged.cmd_ver_type = 2;
    acknowledged.msg_id_module = 5;
    acknowledged.msg_id_server = 9;
    ASSERT_EQ(KorapEncodeServiceType1Msgs(nullptr, &acknowledged), FWK_SUCCESS);

    const std::string text = sandbox.ReadFile(TIRO_SRVTYPE1_BASE64_FILE);
    int length = 0;
    uint8_t* bytes = Base64Decoding(text.data(), static_cast<int>(text.size()), &length);
    ASSERT_NE(bytes, nullptr);
    const std::vector<uint8_t> frame(bytes, bytes + length);
    // The decoded buffer belongs to the caller and is released with free, once its bytes are
    // copied.
    free(bytes);
    // 24 header bytes, 12 payload bytes and a 16-byte tag make 52.
    ASSERT_EQ(frame.size(), 52u);
    EXPECT_EQ(frame[0], 0x1D);
    EXPECT_EQ(frame[1], 0x01) << "service type 1";
    EXPECT_EQ(frame[2] >> 4, 0) << "sub-command 0";
    // The low three bits carry the key index. The test doesn't fix which key is used; it takes the
    // index from the frame and derives the record from it.
    const uint32_t keyIndex = frame[2] & 0x07u;
    EXPECT_LE(keyIndex, 6u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 3, frame.begin() + 7), (std::vector<uint8_t>{0, 0, 0, 12}));
    // The explicit length 8 keeps the three padding zeros in the comparison; without it the string
    // would end after ESN42.
    EXPECT_EQ(std::string(frame.begin() + 7, frame.begin() + 15), std::string("ESN42\0\0\0", 8));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 15, frame.begin() + 24),
              (std::vector<uint8_t>{0, 0, 0, 31, 0, 0, 0, 8, 5})) << "the next status ids and status 5";
    // The payload holds the acknowledged ids low byte first (5 is 05 00 00 00), whereas the
    // header's length and ids are high byte first (31 is 00 00 00 1F).
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 24, frame.begin() + 36),
              (std::vector<uint8_t>{0x04, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}));
    // The tag covers header and payload, the first 36 bytes, and not itself.
    const std::vector<uint8_t> tag = tiro_test::RefCmac(KeyOfRecord(keyIndex + 1), frame.data(), 36);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 36, frame.end()), tag) << "signed with record key index + 1";

    TIRO_KoraPIDs stored{};
    ASSERT_TRUE(StoredPair(true, &stored));
    EXPECT_EQ(stored.moduleId, 31u);
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, 41u) << "the ordinary pair stays";
    // The frame file written before the call must be gone after a success.
    EXPECT_FALSE(sandbox.Exists(TIRO_SRVTYPE1_KORAP_FILE));

    // Without a readable key nothing is stored, and the id is used up all the same.
    sandbox.WriteFile(TIRO_SRVTYPE1_BASE64_FILE, "kept");
    ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0);
    EXPECT_EQ(KorapEncodeServiceType1Msgs(nullptr, &acknowledged), FWK_FAILURE);
    EXPECT_EQ(sandbox.ReadFile(TIRO_SRVTYPE1_BASE64_FILE), "kept");
    // The first call took the id from 30 to 31, and this failed one moves it on to 32.
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, 32u);
    EXPECT_EQ(KorapEncodeServiceType1Msgs(nullptr, nullptr), FWK_FAILURE);
}

}  // namespace
