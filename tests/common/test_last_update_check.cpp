// Last-update-check text from the date record and from the factory date file; identifier text.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/last_update_check.h"
#include "common/persist.h"
#include "platform/fwk.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"

namespace {

// Every test starts with an all-zero check record and an empty captured log. Expected text and
// messages can therefore only come from calls the test makes itself.
class LastUpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT that fails in SetUp keeps the test body from running, so no test goes on
        // without registration. The log is cleared last to drop whatever the registration wrote.
        ASSERT_EQ(TIRORegisterImmediatePersistence(nullptr), 0);
        // The record is a global that outlives each test. Without this, text left by an earlier
        // test could satisfy a later expectation, and the empty date expected after a missing
        // factory file would not hold.
        memset(&g_LastUpdateCheckData, 0, sizeof(g_LastUpdateCheckData));
        log.Clear();
    }
    // True only when the read returns 0; callers look at out only after that.
    bool Published(LastUpdateCheckData* out) {
        return NPSynchronousReadPersistentData("ZURIDIZ_ORA", TIRO_NTFY_LAST_UPDATE_CHECK, out,
                                               sizeof(*out), 1) == 0;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

// The single-digit values check the zero padding: month 3 and day 5 must give "0305", and 7:08:09
// must give "070809".
TEST_F(LastUpdateCheckTest, TextFromTheDateRecord) {
    ObjSystem_date->Year = 2016;
    ObjSystem_date->Month = 3;
    ObjSystem_date->Day = 5;
    ObjSystem_date->Hour = 7;
    ObjSystem_date->Min = 8;
    ObjSystem_date->Sec = 9;
    TIRO_SendSWCheckdateInfo();
    EXPECT_STREQ(g_LastUpdateCheckData.date, "20160305");
    EXPECT_STREQ(g_LastUpdateCheckData.time, "070809");
    LastUpdateCheckData stored;
    ASSERT_TRUE(Published(&stored));
    // Compares the whole record, so the bytes behind the two texts must match as well.
    EXPECT_EQ(memcmp(&stored, &g_LastUpdateCheckData, sizeof(stored)), 0);
    EXPECT_TRUE(log.Contains("Persisted data: Check Last update = 20160305 at 070809"));
}

// Without a date record nothing rebuilds the text: the publication of the record and the
// next-cycle mark refuse before they reach it.
TEST_F(LastUpdateCheckTest, AMissingDateRecordNeverReachesTheText) {
    {
        // The block bounds the lifetime of kept: its destructor has run before the expectations
        // below are checked.
        tiro_test::KeptRecords kept;
        TIRO_ReleasePersistRecord(PERSIST_SYSTEM_DATE);
        TIRO_Write_ImmPersist(PERSIST_SYSTEM_DATE);
        tiro_set_cu_notcomplete();
    }
    EXPECT_TRUE(log.Contains("Data to be persisted is NULL"));
    EXPECT_TRUE(log.Contains(" object ObjSystem_date = NULL, so can't set CU flag"));
    LastUpdateCheckData stored;
    EXPECT_FALSE(Published(&stored));
}

// Called on its own after the date record was released, the text is left as it was.
TEST_F(LastUpdateCheckTest, AReleasedDateRecordLeavesTheTextAsItWas) {
    // Taken by value before the call, because the global itself is what the call might change.
    const LastUpdateCheckData before = g_LastUpdateCheckData;
    {
        tiro_test::KeptRecords kept;
        TIRO_ReleasePersistRecord(PERSIST_SYSTEM_DATE);
        TIRO_SendSWCheckdateInfo();
    }
    EXPECT_TRUE(log.Contains("ObjSystem_date = NULL, last update check date is not updated"));
    EXPECT_EQ(memcmp(&before, &g_LastUpdateCheckData, sizeof before), 0);
    LastUpdateCheckData stored;
    EXPECT_FALSE(Published(&stored));
}

// The file holds day, month and year in that order, while the text is year first: "5 3 2016"
// becomes "20160305". The file carries no time, so the time text is "000000". The last case shows
// that a final newline is not needed.
TEST_F(LastUpdateCheckTest, FactoryDateFile) {
    struct Case {
        const char* content;
        const char* date;
    } cases[] = {
        {"5 3 2016\n", "20160305"},
        {"15 11 2016\n", "20161115"},
        {"15 11 2016", "20161115"},
    };
    for (const Case& c : cases) {
        sandbox.WriteFile(TIRO_FACTORY_DATE_FILE, c.content);
        EXPECT_EQ(TIRO_CorrectLastUpdateCheckedDate(), 0) << c.content;
        EXPECT_STREQ(g_LastUpdateCheckData.date, c.date);
        EXPECT_STREQ(g_LastUpdateCheckData.time, "000000");
        LastUpdateCheckData stored;
        ASSERT_TRUE(Published(&stored));
        EXPECT_STREQ(stored.date, c.date);
    }
}

// The first call finds no file and the second an empty one; both return -2. Although the message
// speaks of default values, the date text stays empty and nothing is published.
TEST_F(LastUpdateCheckTest, EmptyOrMissingFactoryFileChangesNothing) {
    EXPECT_EQ(TIRO_CorrectLastUpdateCheckedDate(), -2);
    sandbox.WriteFile(TIRO_FACTORY_DATE_FILE, "");
    EXPECT_EQ(TIRO_CorrectLastUpdateCheckedDate(), -2);
    EXPECT_TRUE(log.Contains("is empty, default values are set for last updated information"));
    EXPECT_STREQ(g_LastUpdateCheckData.date, "");
    LastUpdateCheckData stored;
    EXPECT_FALSE(Published(&stored));
}

// The first three bytes are skipped and each remaining byte becomes two lowercase hex digits:
// length 5 leaves 0x0A and 0xFF, giving "0aff". Lengths 3 and 0 leave no byte to convert.
TEST(ObDataText, HexOfTheBytesAfterTheIdentifier) {
    tiro_test::LogCapture log;
    const uint8_t answer[] = {0x62, 0xF1, 0x88, 0x0A, 0xFF};
    EXPECT_EQ(TIRO_GetStrfrmOBdata(answer, 5), "0aff");
    EXPECT_EQ(TIRO_GetStrfrmOBdata(answer, 3), "");
    EXPECT_EQ(TIRO_GetStrfrmOBdata(answer, 0), "");
    EXPECT_TRUE(log.Contains("DOZOZO:: Converted string from OB data is EMPTY"));
}

// A length that the answer buffer cannot hold is refused before a byte is read: -1 from a caller
// would otherwise run far past the 5 bytes here (AddressSanitizer stops the sanitizer build).
TEST(ObDataText, LengthOutsideTheAnswerBufferGivesNothing) {
    tiro_test::LogCapture log;
    const uint8_t answer[] = {0x62, 0xF1, 0x88, 0x0A, 0xFF};
    for (int length : {-1, -4096, TIRO_OB_DATA_SIZE + 1, 65535}) {
        // Cleared for each length, so that the messages checked below belong to this call and not
        // to an earlier one.
        log.Clear();
        EXPECT_EQ(TIRO_GetStrfrmOBdata(answer, length), "") << length;
        EXPECT_TRUE(log.Contains("does not fit the 4095-byte answer buffer")) << length;
        EXPECT_TRUE(log.Contains("DOZOZO:: Converted string from OB data is EMPTY")) << length;
    }
    // A full answer buffer is converted whole.
    const std::vector<uint8_t> full(TIRO_OB_DATA_SIZE, 0xAB);
    std::string expected;
    // Starts at 3 because the identifier bytes are not converted; each later byte adds "ab".
    for (int i = 3; i < TIRO_OB_DATA_SIZE; ++i) expected += "ab";
    EXPECT_EQ(TIRO_GetStrfrmOBdata(full.data(), TIRO_OB_DATA_SIZE), expected);
}

}  // namespace
