#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/linux/sandbox.h"
#include "platform/mmcfg.h"
#include "tests/support/sandbox.h"

namespace {

class MmcfgTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot root;

    std::string Active() {
        char active[128] = {};
        char passive[128] = {};
        if (mmc_get_active_part(active, passive, sizeof active) != 0) return "error";
        return std::string(active) + "|" + passive;
    }
};

TEST_F(MmcfgTest, FactoryStateAndPreparedModule) {
    // Without any state: partition A active, no image update pending.
    EXPECT_EQ(Active(), "/dev/hd0t177|/dev/hd0t178");
    EXPECT_EQ(mmc_get_image_update(), 0);

    ASSERT_EQ(plat::PreparePartitions(8ull << 30), 0);
    struct stat st {};
    for (const char* image : {"/dev/hd0t177", "/dev/hd0t178"}) {
        ASSERT_EQ(::stat(root.Host(image).c_str(), &st), 0) << image;
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), 8ull << 30);
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1ull << 20) << "images are sparse";
    }
    EXPECT_EQ(root.ReadFile("/var/mmcfg/active"), "A\n");
    EXPECT_EQ(root.ReadFile("/var/mmcfg/image_update"), "0\n");

    // Preparing again keeps what is there.
    ASSERT_EQ(mmc_set_image_update(3), 0);
    root.WriteFile("/dev/hd0t178", "written");
    ASSERT_EQ(plat::PreparePartitions(1024), 0);
    EXPECT_EQ(mmc_get_image_update(), 3);
    EXPECT_EQ(root.ReadFile("/dev/hd0t178"), "written");
}

TEST_F(MmcfgTest, ImageUpdateFlag) {
    for (int value : {1, 2, 3, 0}) {
        ASSERT_EQ(mmc_set_image_update(value), 0);
        EXPECT_EQ(mmc_get_image_update(), value);
    }
    EXPECT_NE(mmc_set_image_update(4), 0);
    EXPECT_NE(mmc_set_image_update(-1), 0);
    EXPECT_EQ(mmc_get_image_update(), 0);
    // No temporary file is left beside the state.
    for (const std::string& f : root.ListFiles()) {
        if (f.rfind("/var/mmcfg/", 0) == 0) {
            EXPECT_TRUE(f == "/var/mmcfg/image_update") << f;
        }
    }
    root.WriteFile("/var/mmcfg/image_update", "garbage");
    EXPECT_EQ(mmc_get_image_update(), -1);
}

TEST_F(MmcfgTest, ToggleSwitchesOnceAtTheNextStart) {
    ASSERT_EQ(plat::PreparePartitions(4096), 0);
    // Nothing pending: a start changes nothing.
    ASSERT_EQ(plat::SimulateNextStart(), 0);
    EXPECT_EQ(Active(), "/dev/hd0t177|/dev/hd0t178");
    EXPECT_EQ(mmc_get_image_update(), 0);

    // An application update: toggle and flag 1, marked twice as two pending records do.
    ASSERT_EQ(mmc_toggle_apps_ifs(), 0);
    ASSERT_EQ(mmc_toggle_apps_ifs(), 0);
    ASSERT_EQ(mmc_set_image_update(1), 0);
    EXPECT_EQ(Active(), "/dev/hd0t177|/dev/hd0t178");  // not before the start
    ASSERT_EQ(plat::SimulateNextStart(), 0);
    EXPECT_EQ(Active(), "/dev/hd0t178|/dev/hd0t177");
    EXPECT_EQ(mmc_get_image_update(), 2);
    // The start after that: no further switch; flags other than 1 stay.
    ASSERT_EQ(plat::SimulateNextStart(), 0);
    EXPECT_EQ(Active(), "/dev/hd0t178|/dev/hd0t177");
    EXPECT_EQ(mmc_get_image_update(), 2);

    // And back again.
    ASSERT_EQ(mmc_toggle_apps_ifs(), 0);
    ASSERT_EQ(plat::SimulateNextStart(), 0);
    EXPECT_EQ(Active(), "/dev/hd0t177|/dev/hd0t178");
}

TEST_F(MmcfgTest, ActivePartitionErrors) {
    char active[13] = {};
    char passive[13] = {};
    EXPECT_EQ(mmc_get_active_part(active, passive, sizeof active), 0);  // exactly fits
    EXPECT_STREQ(active, "/dev/hd0t177");
    char small[12] = {};
    EXPECT_NE(mmc_get_active_part(small, passive, sizeof small), 0);
    EXPECT_NE(mmc_get_active_part(nullptr, passive, 13), 0);
    root.WriteFile("/var/mmcfg/active", "C\n");
    EXPECT_EQ(Active(), "error");
    EXPECT_NE(plat::SimulateNextStart(), 0);
}

// The system's CRC-32: reflected 0xEDB88320, initial 0xFFFFFFFF, no final XOR. The check value
// of "123456789" is the complement of the common CRC-32's 0xCBF43926.
TEST_F(MmcfgTest, ChecksumsOfBootLoaderAndImageFileSystem) {
    EXPECT_EQ(mmc_get_mlo_checksum(), 0u);  // missing image: failure
    EXPECT_EQ(mmc_get_ifs_checksum(), 0u);
    root.WriteFile("/dev/mlo.img", "123456789");
    EXPECT_EQ(mmc_get_mlo_checksum(), ~0xCBF43926u);
    root.WriteFile("/dev/ifs.img", std::string(200000, 'Q'));  // several read blocks
    const uint32_t ifs = mmc_get_ifs_checksum();
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 200000; ++i) {
        crc ^= static_cast<unsigned char>('Q');
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    EXPECT_EQ(ifs, crc);

    ASSERT_EQ(::unlink(root.Host("/dev/mlo.img").c_str()), 0);
    ASSERT_EQ(plat::PreparePartitions(4096), 0);
    EXPECT_NE(mmc_get_mlo_checksum(), 0u);
    EXPECT_EQ(mmc_get_ifs_checksum(), ifs);  // kept
}

}  // namespace
