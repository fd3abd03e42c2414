// The values of an inventory document gathered from the module: the creation time with its zone
// from the real date program under several zones, partition rows of sandbox devices, the free RAM
// and the data blob's part number, ESN, checksum and MAC requests.
#include "inventory/dil_values.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "inventory/data_blob.h"
#include "inventory/raw_store/raw_store.h"
#include "packages/version_store.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"

namespace {

using tiro_test::ScopedSetting;

// The empty string needs its own test, since find_first_not_of reports npos for it as well.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Where a colon is inserted the trailing newline goes too. Text too short to end in an offset,
// such as "abc\n", comes back untouched with its newline; "+0000\n" is the shortest case here that
// is converted.
TEST(DilValues, ZoneOffsetGetsItsColon) {
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {"14:03:22+0530\n", "14:03:22+05:30"}, {"00:00:00-0800\n", "00:00:00-08:00"},
        {"+0000\n", "+00:00"},                  {"abc\n", "abc\n"},
        {"\n", "\n"},                           {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TIRO_ZoneWithColon(c.in), c.out) << c.in;
}

TEST(DilValues, TimeWithZoneFromTheDateProgram) {
    tiro_test::SandboxRoot sandbox;
    // A TZ setting of this kind counts hours west of Greenwich, so its sign is the reverse of the
    // printed one: "IST-5:30" prints +05:30 and "PST8" prints -08:00.
    struct Case {
        const char* tz;
        const char* suffix;
    } const cases[] = {{"IST-5:30", "+05:30"}, {"PST8", "-08:00"}, {"UTC0", "+00:00"}};
    for (const Case& c : cases) {
        ScopedSetting tz("TZ", c.tz);
        const std::string text = GetTimeWith_TimeZone();
        // Eight characters of hh:mm:ss and six of offset. Asserted because the lines below index
        // into the text.
        ASSERT_EQ(text.size(), 14u) << text;
        EXPECT_EQ(text.substr(8), c.suffix) << c.tz;
        EXPECT_EQ(text[2], ':');
        EXPECT_EQ(text[5], ':');
    }
}

// Lowercase hex without leading zeros, so 0x0102AB0C gives "102ab0c". Zero is the exception and is
// written with all eight digits.
TEST(DilValues, CrcText) {
    struct Case {
        uint32_t crc;
        const char* text;
    } const cases[] = {{0xABCD, "abcd"}, {0, "00000000"}, {1, "1"}, {0xFFFFFFFF, "ffffffff"}, {0x0102AB0C, "102ab0c"}};
    for (const Case& c : cases) EXPECT_EQ(TIRO_ProvisionCrcText(c.crc), c.text) << c.crc;
}

class DilValuesFill : public ::testing::Test {
protected:
    void SetUp() override {
        tiro_test::MakeKeyedRawStore(sandbox, [](uint32_t r) {
            std::array<uint8_t, 16> key{};
            key.fill(static_cast<uint8_t>(r));
            return key;
        });
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>("E7654321"), 8), 0);
        // The first partition named here turns up again as the third row that the fill test
        // checks.
        TIRO_SetPartitions("/dev/hd0t179", "/dev/hd0t178");
        TIRO_SetErrorMessages("Invalid URL\nCache Full");
    }
    // These values live outside the fixture, so they are cleared here to keep them from reaching
    // the next test.
    void TearDown() override {
        TIRO_SetPartitions("", "");
        TIRO_SetErrorMessages("");
        TIRO_CloseMcHandle();
    }
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(DilValuesFill, PartitionRowsGiveSizesOrNA) {
    // A plain file of 4096 bytes stands for the partition, which fixes its total size. The
    // available size depends on the machine running the test, so it is checked for digits alone.
    sandbox.WriteFile("/dev/hd0t180", std::string(4096, 'x'));
    DILInfoRecord record;
    UpdatePartitionData(record, "/dev/hd0t180", 0);
    UpdatePartitionData(record, "/dev/hd0t181", 1);  // no such device
    EXPECT_EQ(record.type[0], "/dev/hd0t180");
    EXPECT_EQ(record.total[0], "4096");
    EXPECT_TRUE(AllDigits(record.available[0])) << record.available[0];
    EXPECT_EQ(record.type[1], "/dev/hd0t181");
    EXPECT_EQ(record.available[1], "NA");
    EXPECT_EQ(record.total[1], "NA");
    EXPECT_TRUE(log.Contains("Error in getting Available size @ /dev/hd0t181"));
    EXPECT_TRUE(log.Contains("Error in getting total size of /dev/hd0t181"));
}

TEST_F(DilValuesFill, FillGathersEveryValueAndAsksForBothMacs) {
    // Both queues must be open before the fill, otherwise the MAC requests have nobody to go to,
    // as in MissingValuesAreReplaced.
    tiro_test::PeerQueue bt("BT_MID"), wifi("WIFI_MID");
    ASSERT_TRUE(bt.ok() && wifi.ok());
    sandbox.WriteFile("/fs/mp/Version.inf", "Orvo Part Number = APP-MPN-7\nVersion Number = OS_4.5\nType = Application\n");
    // The value lies above 4294967296, so passing it through 32 bits would leave 2147483649 and
    // fail the comparison below.
    ScopedSetting ram("TIRO_FREE_MEMORY_BYTES", "6442450945");  // 6 GiB + 1: written whole
    ScopedSetting tz("TZ", "IST-5:30");

    DILContext context;
    EXPECT_EQ(TIRO_fill_values_for_xml(&context), 0u);
    EXPECT_STREQ(context.constants->Module_Name, "ECU");
    EXPECT_STREQ(context.generalInfo->vmcuVersion, "Vector_VMCU_02.02.20");
    EXPECT_EQ(context.generalInfo->esn, "E7654321");
    const DILInfoRecord& info = *context.infoRecord;
    // YYYY-MM-DDThh:mm:ss+05:30
    ASSERT_EQ(info.logGeneratedDateTime.size(), 25u) << info.logGeneratedDateTime;
    EXPECT_EQ(info.logGeneratedDateTime[10], 'T');
    EXPECT_EQ(info.logGeneratedDateTime.substr(19), "+05:30");
    EXPECT_EQ(info.type[0], "/dev/hd0t180");
    EXPECT_EQ(info.type[1], "/dev/hd0t181");
    EXPECT_EQ(info.type[2], "/dev/hd0t179");
    EXPECT_EQ(info.RAM, "6442450945");
    EXPECT_EQ(info.installationLog, "Invalid URL\nCache Full");

    EXPECT_EQ(TIRO_DataBlob_Get(KORA_APP_MPN), "APP-MPN-7");
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_ESN), "E7654321");
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_PROV_CRC), TIRO_ProvisionCrcText(DPS_ProvisionBlockCRC()));
    // Both sides of the line above come from the same checksum function, so a result of all ones
    // would pass there; this rules it out.
    EXPECT_NE(TIRO_DataBlob_Get(KORA_PROV_CRC), "ffffffff");

    // Comparing the whole list shows that exactly one request reached each service.
    EXPECT_EQ(wifi.TakeQueuedIds(), std::vector<uint32_t>{WIFI_SERVICE_MAC_REQ});
    EXPECT_EQ(bt.TakeQueuedIds(), std::vector<uint32_t>{BT_SERVICE_MAC_REQ});
    EXPECT_TRUE(log.Contains("Requested Wifi for MAC"));
    EXPECT_TRUE(log.Contains("Requested BT for MAC"));
}

TEST_F(DilValuesFill, MissingValuesAreReplaced) {
    // No application record, no peers, the kernel's own free memory, no date program output.
    sandbox.WriteFile("/tmp/bin/date", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(tiro_test::Shell("chmod +x " + tiro_test::ShellQuote(sandbox.Host("/tmp/bin/date"))), 0);
    ScopedSetting path("PATH", (sandbox.Host("/tmp/bin") + ":/usr/bin:/bin").c_str());
    // The part number is kept in a global, so a value left by an earlier test would otherwise hide
    // the "Not Available" fallback.
    APP_MPN.Set("");
    DILContext context;
    // Returns 0 even though the date, the part number and both peers are missing: such gaps are
    // filled or logged, not reported as an error.
    EXPECT_EQ(TIRO_fill_values_for_xml(&context), 0u);
    EXPECT_EQ(context.infoRecord->logGeneratedDateTime, "");
    EXPECT_TRUE(log.Contains("Assigning no value for date in DIL creation"));
    // The real amount differs from machine to machine, so only its form is checked, and that it is
    // not zero.
    EXPECT_TRUE(AllDigits(context.infoRecord->RAM));
    EXPECT_NE(context.infoRecord->RAM, "0");
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_APP_MPN), "Not Available");
    EXPECT_TRUE(log.Contains("Failed Requested Wifi for MAC"));
    EXPECT_TRUE(log.Contains("Failed Requested BT for MAC"));
}

}  // namespace
