// Provisioning flag, state and ESN over the raw store on a sandbox "/dev/hd0"; the message-id
// defaults, the packet key index and the 8 GB trigger test.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/prov_flags.h"
#include "inventory/raw_store/raw_store.h"
#include "tests/support/sandbox.h"

namespace {

constexpr off_t kDeviceSize = 64LL * 1024 * 1024;

class ProvFlagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kDeviceSize), 0);
        close(fd);
    }

    void RemoveDevice() { ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0); }

    // The byte at a store offset, read straight from the device file.
    uint8_t DeviceByte(off_t storeOffset) {
        uint8_t b = 0xEE;
        int fd = open(sandbox.Host("/dev/hd0").c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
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

    EXPECT_EQ(DeviceByte(0), 0xA5);
    EXPECT_EQ(DeviceByte(2186), 3);
    EXPECT_EQ(TIRO_Get_ProvFlag(), 0xA5);
    EXPECT_TRUE(log.Contains("Prov flag 165 is read successfully"));
    EXPECT_EQ(TIRO_Get_ProvState(), 3);
    EXPECT_TRUE(log.Contains("Prov status 3 is read successfully"));
}

TEST_F(ProvFlagsTest, UnusableStoreReadsZeroAndRefusesWrites) {
    ASSERT_EQ(TIRO_Set_ProvFlag(1), FWK_SUCCESS);
    RemoveDevice();
    log.Clear();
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
    TIRO_CheckAndSet_ProvState();
    EXPECT_TRUE(log.Contains("Error in writing prov state"));
    EXPECT_TRUE(log.Contains("After checking for CU: Error in setting the prov state"));
}

TEST_F(ProvFlagsTest, EsnIsTheRecordTextUpToTheFirstZero) {
    struct Case {
        std::string record;
        std::string esn;
    };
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
    block.replace(128, 8, "Q7Q7Q7Q7");
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_BLOCK, reinterpret_cast<const uint8_t*>(block.data()), 136), 0);
    log.Clear();
    EXPECT_EQ(TIRO_Get_ESN_DPS(), "Q7Q7Q7Q7");
    EXPECT_TRUE(log.Contains("ESN Q7Q7Q7Q7 is read successfully"));
}

TEST(KoraPIds, DefaultsResetOnlyTheChosenPair) {
    tiro_test::LogCapture log;
    g_KorpIDs = {41, 7};
    g_KorpStatusIDs = {5, 6};
    TIRO_SetDefaultKoraPMIDSID(true);
    EXPECT_EQ(g_KorpStatusIDs.moduleId, 0u);
    EXPECT_EQ(g_KorpStatusIDs.serverId, 2u);
    EXPECT_EQ(g_KorpIDs.moduleId, 41u);
    EXPECT_EQ(g_KorpIDs.serverId, 7u);
    EXPECT_TRUE(log.Contains("Default Values: Module ID = 0\t Server ID = 2"));

    g_KorpStatusIDs = {5, 6};
    TIRO_SetDefaultKoraPMIDSID(false);
    EXPECT_EQ(g_KorpIDs.moduleId, 0u);
    EXPECT_EQ(g_KorpIDs.serverId, 2u);
    EXPECT_EQ(g_KorpStatusIDs.moduleId, 5u);
    EXPECT_EQ(g_KorpStatusIDs.serverId, 6u);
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
    EXPECT_EQ(seen.size(), 7u);
    // Not stuck on one value from one second to the next.
    int changes = 0;
    for (time_t s = base; s < base + 100; ++s) {
        changes += TIRO_CCPUKeyIndexForTime(s) != TIRO_CCPUKeyIndexForTime(s + 1);
    }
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
    const uint8_t saved = g_is8gbautotrigger;

    g_is8gbautotrigger = 0;
    EXPECT_EQ(TIRO_Check8GBAutoTrigger(), 0);
    EXPECT_FALSE(log.Contains("File not present")) << "the image is not tested on other modules";

    g_is8gbautotrigger = 1;
    EXPECT_EQ(TIRO_Check8GBAutoTrigger(), 1);
    sandbox.WriteFile("/fs/images/musicdata.img", "img");
    EXPECT_EQ(TIRO_Check8GBAutoTrigger(), 0);

    g_is8gbautotrigger = saved;
}

}  // namespace
