/*
 * Writes small settings files into a sandbox and reads them back through CNSConfigReader, which
 * takes a module path and is then asked for values by key. Whatever is absent or is no complete
 * number reads as 0 or as an empty string, so a value alone does not tell a missing key from a
 * written zero; IsLoaded tells whether the file was there.
 */
#include <gtest/gtest.h>

#include "platform/ns_config_reader.h"
#include "tests/support/sandbox.h"

namespace {

class ConfigReaderTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot root;
};

// Blanks and tabs around section names, keys and values do not count: "[ DOWNLOAD ]" followed by "
// Timeout_Secs\t=\t0" is found as DOWNLOAD.Timeout_Secs.
TEST_F(ConfigReaderTest, SectionsGiveDottedKeys) {
    root.WriteFile("/fs/mp/etc/system/config/koragen3_sys.cfg",
                   "# settings of the update service\n"
                   "[CONSUMER_UPDATE]\n"
                   "Elapsed_Igniton_Checks = 3\n"
                   "Elapsed_Days=7\n"
                   "\n"
                   "[ DOWNLOAD ]\n"
                   "  Timeout_Secs\t=\t0\n"
                   "Number_Of_Retry = 4\n"
                   "; a comment between keys\n"
                   "[PROVISIONING]\n"
                   "Reboot_Retry_Count = -5\n");
    CNSConfigReader reader("/fs/mp/etc/system/config/koragen3_sys.cfg");
    ASSERT_TRUE(reader.IsLoaded());
    EXPECT_EQ(reader.GetInt("CONSUMER_UPDATE.Elapsed_Igniton_Checks"), 3);
    EXPECT_EQ(reader.GetInt("CONSUMER_UPDATE.Elapsed_Days"), 7);
    EXPECT_EQ(reader.GetInt("DOWNLOAD.Timeout_Secs"), 0);
    EXPECT_EQ(reader.GetInt("DOWNLOAD.Number_Of_Retry"), 4);
    EXPECT_EQ(reader.GetInt("PROVISIONING.Reboot_Retry_Count"), -5);
    // The plain key is there as well; a key under another section is not.
    EXPECT_EQ(reader.GetInt("Number_Of_Retry"), 4);
    // Elapsed_Days is 7 under CONSUMER_UPDATE, so the 0 shows that the section part of the key is
    // compared too.
    EXPECT_EQ(reader.GetInt("DOWNLOAD.Elapsed_Days"), 0);
    EXPECT_EQ(reader.GetInt("DOWNLOAD.Low_Speed_Limit_bps"), 0);
    EXPECT_EQ(reader.GetString("# settings of the update service"), "");
}

// These keys contain blanks and stand under no section, so only the equals sign may end a key. The
// carriage return of each line must not stay in the value, or the string comparisons below would
// fail.
TEST_F(ConfigReaderTest, VersionRecordWithBlanksInKeysAndCrLf) {
    root.WriteFile("/fs/rwdata/.Version/PN1_Version.inf",
                   "Orvo Part Number = ABCD-14C000-AA\r\n"
                   "Version Number = KORA_1.2.3\r\n"
                   "Type = Application\r\n"
                   "VIN = \r\n"
                   "Start Date = 2023-01-31\r\n"
                   "Save Location = /fs/mp/\r\n"
                   "File1 = apps.tar.gz\r\n"
                   "File1 Hash Value = 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\r\n"
                   "File1 Size = 1048576.9\r\n"
                   "File2 Size = 12\r\n");
    CNSConfigReader reader("/fs/rwdata/.Version/PN1_Version.inf");
    ASSERT_TRUE(reader.IsLoaded());
    EXPECT_EQ(reader.GetString("Orvo Part Number"), "ABCD-14C000-AA");
    EXPECT_EQ(reader.GetString("Version Number"), "KORA_1.2.3");
    EXPECT_EQ(reader.GetString("Type"), "Application");
    EXPECT_EQ(reader.GetString("VIN"), "");
    EXPECT_EQ(reader.GetString("Start Date"), "2023-01-31");
    EXPECT_EQ(reader.GetString("Save Location"), "/fs/mp/");
    EXPECT_EQ(reader.GetString("File1"), "apps.tar.gz");
    // The hash has 64 hex digits; a carriage return left behind would make it 65.
    EXPECT_EQ(reader.GetString("File1 Hash Value").size(), 64u);
    EXPECT_DOUBLE_EQ(reader.GetDouble("File1 Size"), 1048576.9);
    // The cast cuts off the fraction, 1048576.9 to 1048576, without rounding up.
    EXPECT_EQ(static_cast<uint64_t>(reader.GetDouble("File1 Size")), 1048576u);
    EXPECT_DOUBLE_EQ(reader.GetDouble("File2 Size"), 12.0);
    // Only "File2 Size" is in the file; a key has to match as a whole, not as the beginning of a
    // longer one.
    EXPECT_EQ(reader.GetString("File2"), "");
    EXPECT_DOUBLE_EQ(reader.GetDouble("File3 Size"), 0.0);
    EXPECT_EQ(reader.GetString("End Date"), "");
}

TEST_F(ConfigReaderTest, MissingFileReadsAsEmpty) {
    CNSConfigReader reader("/fs/mp/etc/system/config/absent.cfg");
    EXPECT_FALSE(reader.IsLoaded());
    EXPECT_EQ(reader.GetInt("DOWNLOAD.Timeout_Secs"), 0);
    EXPECT_EQ(reader.GetString("Orvo Part Number"), "");
    EXPECT_DOUBLE_EQ(reader.GetDouble("File1 Size"), 0.0);
    // A null path gives a reader that behaves like one for a missing file, and it accepts a null
    // key as well.
    CNSConfigReader none(nullptr);
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_EQ(none.GetString(nullptr), "");
}

TEST_F(ConfigReaderTest, GarbageAndBadNumbers) {
    root.WriteFile("/fs/mp/x.cfg",
                   std::string("\xEF\xBB\xBF") + "first = 1\n" +
                       "a line without an equals sign\n"
                       "= value without key\n"
                       "[unclosed section\n"
                       "text = twelve\n"
                       "partial = 12abc\n"
                       "huge = 99999999999999999999\n"
                       "hex = 0x10\n"
                       "nan = nan\n"
                       "path = /fs/usb0/#dir;x\n"
                       "empty =\n"
                       "twice = 1\n"
                       "twice = 2\n"
                       "last = 5");  // no final line feed
    CNSConfigReader reader("/fs/mp/x.cfg");
    ASSERT_TRUE(reader.IsLoaded());
    // The file starts with a UTF-8 byte order mark. If it were kept as part of the first key,
    // "first" would not be found and this would be 0.
    EXPECT_EQ(reader.GetInt("first"), 1);
    EXPECT_EQ(reader.GetString(""), "");
    // A number counts only when the whole value is a decimal one that fits: "12abc" gives 0 and
    // not 12, "0x10" gives 0 and not 16, and the 20 digits of "huge" exceed an int. Of a repeated
    // key the later line wins, and the last line counts without its line feed.
    struct Case {
        const char* key;
        int asInt;
    } cases[] = {{"text", 0}, {"partial", 0}, {"huge", 0}, {"hex", 0},
                 {"empty", 0}, {"twice", 2}, {"last", 5}, {"absent", 0}};
    for (const Case& c : cases) EXPECT_EQ(reader.GetInt(c.key), c.asInt) << c.key;
    // The strtod family accepts the word "nan" as a number, so this value needs its own refusal.
    EXPECT_DOUBLE_EQ(reader.GetDouble("nan"), 0.0);
    EXPECT_DOUBLE_EQ(reader.GetDouble("text"), 0.0);
    // The characters # and ; open a comment at the start of a line but are ordinary text inside a
    // value.
    EXPECT_EQ(reader.GetString("path"), "/fs/usb0/#dir;x");
    EXPECT_EQ(reader.GetString("empty"), "");
}

}  // namespace
