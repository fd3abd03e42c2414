// The configuration record read from the sandbox configuration file.
#include <gtest/gtest.h>

#include "common/config.h"
#include "tests/support/sandbox.h"

namespace {

// Reads the configuration file into one global record and checks which fields keep their defaults.
// SetUp creates the record and TearDown releases it, so each test begins with fresh defaults, and
// a failed creation skips the test body. Every read tested here returns 0, even without a file or
// a record, so only the fields and the log tell whether a value was taken.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(TIRO_CreateConfig(), nullptr); }
    void TearDown() override { TIRO_ReleaseConfig(); }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

// These ten values are what the module runs with when nothing is configured; a changed default has
// to be changed here too.
TEST_F(ConfigTest, MissingFileKeepsTheDefaults) {
    EXPECT_EQ(TIRO_ReadTiroConfig(), 0);
    const TiroConfig& c = *Obj_tiro_koraconfig;
    EXPECT_EQ(c.trigger_count, 1u);
    EXPECT_EQ(c.elapsed_days_trigger, 1);
    EXPECT_EQ(c.wifi_connection_timeout, 15);
    EXPECT_EQ(c.net_download_low_speed_limit, 10);
    EXPECT_EQ(c.net_download_low_speed_time, 2);
    EXPECT_EQ(c.max_num_retry, 2);
    EXPECT_EQ(c.prov_reboot_retry_count, 5);
    EXPECT_EQ(c.tether_pause_resp_timeout, 1);
    EXPECT_EQ(c.did_answer_timeout, 5);
    EXPECT_EQ(c.ecu_answer_timeout, 30);
    EXPECT_TRUE(log.Contains("koragen3_sys.cfg file doesn't exists, values are set to default"));
    EXPECT_TRUE(log.Contains("WiFi Connection timeout             = 15 sec"));
}

TEST_F(ConfigTest, ZeroAndMissingKeysKeepTheirDefaults) {
    sandbox.WriteFile(TIRO_CONFIG_FILE,
                      "[DOWNLOAD]\n"
                      "Timeout_Secs = 0\n"
                      "Number_Of_Retry = 4\n"
                      "Low_Speed_Limit_bps = 500\n"
                      "[CONSUMER_UPDATE]\n"
                      "Elapsed_Days = 7\n"
                      "[TETHER_PAUSE]\n"
                      "Tether_Pause_Timeout = 3\n"
                      "[INVENTORY]\n"
                      "DID_Answer_Timeout_Secs = 2\n"
                      "ECU_Answer_Timeout_Secs = 45\n");
    EXPECT_EQ(TIRO_ReadTiroConfig(), 0);
    const TiroConfig& c = *Obj_tiro_koraconfig;
    // The file says 0, which counts as not set, so the default of 15 stays and is logged. A key
    // that is absent, such as the reboot retry count, goes the same way.
    EXPECT_EQ(c.wifi_connection_timeout, 15);
    EXPECT_TRUE(log.Contains("DOZOZO:: Default value for wifi_connection_timeout is set"));
    EXPECT_EQ(c.max_num_retry, 4);
    EXPECT_EQ(c.net_download_low_speed_limit, 500);
    EXPECT_EQ(c.elapsed_days_trigger, 7);
    EXPECT_EQ(c.tether_pause_resp_timeout, 3);
    EXPECT_EQ(c.did_answer_timeout, 2);
    EXPECT_EQ(c.ecu_answer_timeout, 45);
    EXPECT_EQ(c.trigger_count, 1u);
    EXPECT_EQ(c.prov_reboot_retry_count, 5);
    EXPECT_TRUE(log.Contains("DOZOZO:: Default value for prov_reboot_retry_count is set"));
    // The counter-check: a key given as 4 must not be reported as a default.
    EXPECT_FALSE(log.Contains("Default value for max_num_retry"));
}

TEST_F(ConfigTest, NegativeIgnitionChecksWidenWithTheirSign) {
    sandbox.WriteFile(TIRO_CONFIG_FILE, "[CONSUMER_UPDATE]\nElapsed_Igniton_Checks = -1\n");
    EXPECT_EQ(TIRO_ReadTiroConfig(), 0);
    // The -1 is sign-extended to 64 bits, all ones, which is 18446744073709551615. Widened through
    // an unsigned 32-bit value it would have been 4294967295, a much smaller trigger count.
    EXPECT_EQ(Obj_tiro_koraconfig.load()->trigger_count, UINT64_MAX);
}

TEST_F(ConfigTest, ReleasedRecordLeavesReadersOnDefaults) {
    TIRO_ReleaseConfig();
    EXPECT_EQ(Obj_tiro_koraconfig, nullptr);
    TIRO_ReleaseConfig();  // twice is harmless
    // With the pointer null there is no record to fill, yet the read succeeds and logs the default
    // of 1.
    EXPECT_EQ(TIRO_ReadTiroConfig(), 0);
    EXPECT_TRUE(log.Contains("Trigger ignition count              = 1 no."));
}

}  // namespace
