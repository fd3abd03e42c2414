// Installed-version store: loading at most 64 records, queries by type and tag, the part-number
// pages, the application's part number and version, and the record-directory operations.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/version_store.h"
#include "tests/packages/version_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::InfText;
using tiro_test::SimpleInf;

// Tests the store of installed version records, from loading the record directory to querying,
// listing, pruning and deleting. A typical test writes record files into the sandboxed directory,
// calls TIRO_read_InfFiles to fill the global g_ObjVersionINF and then asks its questions. Queries
// answer from that loaded copy, so a change on disk shows up only after another load. APP_MPN and
// APP_OS_VERSION are globals too and would carry values from one test into the next, which is why
// SetUp clears them.
class VersionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir("/fs/rwdata/.Version");
        APP_MPN.Set("");
        APP_OS_VERSION.Set("");
    }
    void TearDown() override { TIRO_read_InfFiles(); }  // leave an empty store behind

    // The file name comes from the part number alone, so a second call with the same number
    // overwrites the first record, even if the type differs. File("APP-1", "Application") writes
    // APP-1_Version.inf.
    void File(const std::string& mpn, const std::string& type, const std::string& version = "A_1") {
        sandbox.WriteFile("/fs/rwdata/.Version/" + mpn + "_Version.inf",
                          SimpleInf(mpn, type, version));
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(VersionStoreTest, MissingOrEmptyDirectory) {
    EXPECT_EQ(TIRO_read_InfFiles(), 0);  // only "." and ".."
    EXPECT_EQ(TIRO_Get_Inf_Data("Map", INF_TAG_MPN), "");
    sandbox.WriteFile("/fs/rwdata/.Version/junk", "");
    // The shell knows nothing of the sandbox root, so the path must go through sandbox.Host.
    // Removing the directory itself, not just its contents, separates the answer -2 from the 0 of
    // an empty directory.
    ASSERT_EQ(system(("rm -rf " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version"))).c_str()), 0);
    EXPECT_EQ(TIRO_read_InfFiles(), -2);
}

TEST_F(VersionStoreTest, QueryByTypeAndTag) {
    sandbox.WriteFile("/fs/rwdata/.Version/MAP-1_Version.inf",
                      InfText({{"Orvo Part Number", "MAP-1"},
                               {"Version Number", "M_2.0"},
                               {"Type", "Map"},
                               {"VIN", "V"},
                               {"ESN", "E"},
                               {"Start Date", "2024-01-01"},
                               {"End Date", "2024-12-31"},
                               {"Pre-Script", "pre.sh"},
                               {"Post-Script", "post.sh"},
                               {"Save Location", "/fs/images/"}},
                              {{"map_new.img", std::string(64, 'f'), "5"}}));
    sandbox.WriteFile("/fs/rwdata/.Version/notes.txt", "Type = Map\n");  // not a record name
    // This name still contains _Version.inf, so it is loaded despite its ending, unlike notes.txt.
    sandbox.WriteFile("/fs/rwdata/.Version/BAK-1_Version.inf.bak", SimpleInf("BAK-1", "Bak"));
    ASSERT_EQ(TIRO_read_InfFiles(), 0);

    const std::vector<std::pair<int32_t, std::string>> fields = {
        {INF_TAG_MPN, "MAP-1"},        {INF_TAG_VERSION, "M_2.0"},
        {INF_TAG_TYPE, "Map"},         {INF_TAG_VIN, "V"},
        {INF_TAG_ESN, "E"},            {INF_TAG_START_DATE, "2024-01-01"},
        {INF_TAG_END_DATE, "2024-12-31"}, {INF_TAG_PRE_SCRIPT, "pre.sh"},
        {INF_TAG_POST_SCRIPT, "post.sh"}, {INF_TAG_SAVE_LOCATION, "/fs/images/"},
        {INF_TAG_FILE1, "map_new.img"}, {INF_TAG_FILE1_HASH, std::string(64, 'f')},
    };
    for (const auto& f : fields) EXPECT_EQ(TIRO_Get_Inf_Data("Map", f.first), f.second) << f.first;
    EXPECT_EQ(TIRO_Get_Inf_Data(std::string("Map"), INF_TAG_MPN), "MAP-1");

    // Cleared so that the INVALID TAG line found below must come from the next query.
    log.Clear();
    EXPECT_EQ(TIRO_Get_Inf_Data("Map", 12), "");
    EXPECT_TRUE(log.Contains("INVALID TAG"));
    EXPECT_EQ(TIRO_Get_Inf_Data("Map", -1), "");
    EXPECT_EQ(TIRO_Get_Inf_Data("map", INF_TAG_MPN), "");     // exact match only
    EXPECT_EQ(TIRO_Get_Inf_Data("Bak", INF_TAG_MPN), "BAK-1");  // substring name test
    EXPECT_EQ(TIRO_Get_Inf_Data("", INF_TAG_MPN), "");  // the first empty slot
    EXPECT_EQ(TIRO_Get_Inf_Data(static_cast<const char*>(nullptr), INF_TAG_MPN), "");
}

TEST_F(VersionStoreTest, FirstRecordOfATypeAnswers) {
    File("VOICE-A", "Voice");
    File("VOICE-B", "Voice");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    const std::string first = TIRO_Get_Inf_Data("Voice", INF_TAG_MPN);
    // A directory listing has no promised order, so either record may be loaded first. What must
    // hold is that the answer stays the same from call to call and is the one in slot 0.
    EXPECT_TRUE(first == "VOICE-A" || first == "VOICE-B");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TIRO_Get_Inf_Data("Voice", INF_TAG_MPN), first);
    EXPECT_EQ(g_ObjVersionINF[0].MPN, first);
}

TEST_F(VersionStoreTest, LoadsAtMost64Records) {
    // Each record gets its own type, so every query can match one record at most. Six of the 70
    // are left out without an error, and which six depends on the listing order, so the test
    // counts records instead of naming them.
    for (int i = 0; i < 70; ++i) File("P" + std::to_string(i), "T" + std::to_string(i));
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    int filled = 0;
    for (const auto& r : g_ObjVersionINF) filled += r.MPN.empty() ? 0 : 1;
    EXPECT_EQ(filled, 64);
    // Counts again through the queries, which must reach the last slot to find all 64.
    int found = 0;
    for (int i = 0; i < 70; ++i)
        found += TIRO_Get_Inf_Data("T" + std::to_string(i), INF_TAG_MPN).empty() ? 0 : 1;
    EXPECT_EQ(found, 64);

    // A later, smaller load leaves no record of the earlier one behind.
    ASSERT_EQ(system(("rm -f " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version")) + "/*").c_str()), 0);
    File("ONLY", "Voice");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    EXPECT_EQ(g_ObjVersionINF[0].MPN, "ONLY");
    // Slot 1 was filled by the first load, so an empty part number here shows that a load also
    // clears the slots it does not fill.
    EXPECT_TRUE(g_ObjVersionINF[1].MPN.empty());
}

TEST_F(VersionStoreTest, AFailedParseKeepsItsSlot) {
    std::string tooMany = "Orvo Part Number = TEN\nType = Voice\n";
    // Ten names are enough to reach the parser's limit and make it fail, even without hash or size
    // lines.
    for (int n = 1; n <= 10; ++n) tooMany += "File" + std::to_string(n) + " = f\n";
    sandbox.WriteFile("/fs/rwdata/.Version/TEN_Version.inf", tooMany);
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    EXPECT_TRUE(log.Contains("Error in Parsing the INF File /fs/rwdata/.Version/TEN_Version.inf"));
    // The part number and type were read before the failure and stay in the slot, so queries still
    // find this record.
    EXPECT_EQ(TIRO_Get_Inf_Data("Voice", INF_TAG_MPN), "TEN");
}

TEST_F(VersionStoreTest, PartNumberPages) {
    File("APP-1", "Application");
    for (int i = 0; i < 5; ++i) File("N" + std::to_string(i), "Voice");
    // This record has a type but no part number, so it must not take up an entry in the pages.
    sandbox.WriteFile("/fs/rwdata/.Version/EMPTY_Version.inf", "Type = Voice\n");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);

    char out[16][24];
    // The x bytes tell memory the call never touched from memory it set to zero.
    std::memset(out, 'x', sizeof out);
    // Only pages 1 and 2 exist. Any other page, such as 3, also answers 0 but leaves the buffer as
    // it was, so the result alone does not say whether the buffer was filled.
    EXPECT_EQ(TIRO_Get_All_MPNs(out, 3), 0);
    for (auto& entry : out)
        for (char c : entry) ASSERT_EQ(c, 'x');

    // The whole buffer is cleared before it is filled: five numbers take entries 0 to 4, and
    // entries 5 to 15 must be zero.
    EXPECT_EQ(TIRO_Get_All_MPNs(out, 1), 0);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) got.emplace_back(out[i]);
    for (const auto& mpn : got) EXPECT_EQ(mpn[0], 'N') << mpn;  // no application, no empty
    for (int i = 5; i < 16; ++i)
        for (char c : out[i]) ASSERT_EQ(c, 0);

    std::memset(out, 'x', sizeof out);
    // Page 2 starts at the seventeenth number. With five numbers it is empty, but unlike page 3 it
    // is still cleared.
    EXPECT_EQ(TIRO_Get_All_MPNs(&out[0][0], 2), 0);
    for (auto& entry : out)
        for (char c : entry) ASSERT_EQ(c, 0);
}

TEST_F(VersionStoreTest, PagesHoldThirtyTwoAndLongNumbersFillTheirEntry) {
    // Thirty characters do not fit a 24-byte entry. The entry then holds the first 24 and has no
    // terminating zero, so it must not be read as a C string.
    const std::string longMpn(30, 'L');
    File(longMpn, "Voice");
    // With the long one this makes 41 records, which all fit the store. The two pages of 16 show
    // 32 of them and leave nine out.
    for (int i = 0; i < 40; ++i) File("M" + std::to_string(i), "Map");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    char page1[16][24];
    char page2[16][24];
    TIRO_Get_All_MPNs(page1, 1);
    TIRO_Get_All_MPNs(page2, 2);
    int filled = 0;
    bool sawLong = false;
    for (auto* page : {page1, page2}) {
        for (int i = 0; i < 16; ++i) {
            if (page[i][0] != 0) ++filled;
            // Compares exactly 24 bytes because a full entry has no end mark.
            if (std::memcmp(page[i], longMpn.data(), 24) == 0) sawLong = true;
        }
    }
    EXPECT_EQ(filled, 32);
    // The long number is in the list unless it came after 32 others in the listing.
    int before = 0;
    // No record here is an application or lacks a part number, so the slot index equals the
    // position in the pages. Slots 0 to 31 are shown.
    for (const auto& r : g_ObjVersionINF) {
        if (r.MPN == longMpn) break;
        ++before;
    }
    if (before < 32) {
        EXPECT_TRUE(sawLong);
    }
}

TEST_F(VersionStoreTest, ApplicationPartNumberAndVersion) {
    struct Case {
        const char* what;
        const char* mpn;
        const char* version;
        int32_t result;
        const char* appMpn;
        const char* appVersion;  // APP_OS_VERSION starts as "OLD"
    };
    // The cut to 24 comes after the prefix is removed: "V_" goes first, then the 26 letters end at
    // x. Cutting first would end the text at v. The 28-digit part number is cut the same way,
    // after its 24th character.
    const std::vector<Case> cases = {
        {"version after first underscore", "APP-77", "ABC_1.2.3", 0, "APP-77", "1.2.3"},
        {"second underscore stays", "APP-77", "A_B_C", 0, "APP-77", "B_C"},
        {"no underscore keeps the old version", "APP-77", "123", 0, "APP-77", "OLD"},
        {"one-character part number", "Z", "ABC_9.9", 0, "Z", "OLD"},
        {"long texts are cut to 24", "0123456789012345678901234567", "V_abcdefghijklmnopqrstuvwxyz",
         0, "012345678901234567890123", "abcdefghijklmnopqrstuvwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases with different part numbers have different file names, so without this an earlier
        // application record would remain and could answer instead. The star stays outside the
        // quotes so that the shell expands it.
        ASSERT_EQ(system(("rm -f " + tiro_test::ShellQuote(sandbox.Host("/fs/rwdata/.Version")) + "/*").c_str()), 0);
        File(c.mpn, "Application", c.version);
        ASSERT_EQ(TIRO_read_InfFiles(), 0);
        APP_OS_VERSION.Set("OLD");
        EXPECT_EQ(Get_MPN_OS_Ver_App(), c.result);
        EXPECT_EQ(APP_MPN.Get(), c.appMpn);
        EXPECT_EQ(APP_OS_VERSION.Get(), c.appVersion);
    }
    EXPECT_TRUE(log.Contains(" Invalid MPN Z"));
}

TEST_F(VersionStoreTest, ApplicationFallsBackToTheFactoryRecord) {
    File("V-1", "Voice");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    APP_MPN.Set("KEEP");
    // The store holds a voice record but no application, and the factory file does not exist yet,
    // so both sources fail and APP_MPN keeps its value.
    EXPECT_EQ(Get_MPN_OS_Ver_App(), -2);
    EXPECT_TRUE(log.Contains("Version.inf is not found at all"));
    EXPECT_EQ(APP_MPN.Get(), "KEEP");

    sandbox.WriteFile("/fs/mp/Version.inf",
                      InfText({{"Orvo Part Number", "FACT-1  "}, {"Version Number", "X_5.0 "}}));
    // The store is not loaded again: the call itself reads the factory file. Trailing blanks are
    // dropped, so "X_5.0 " becomes 5.0 once its prefix is gone.
    EXPECT_EQ(Get_MPN_OS_Ver_App(), 0);
    EXPECT_EQ(APP_MPN.Get(), "FACT-1");
    EXPECT_EQ(APP_OS_VERSION.Get(), "5.0");

    // No part number anywhere, but a version: the version is still taken.
    sandbox.WriteFile("/fs/mp/Version.inf", "Version Number = Y_6.1\n");
    // Here -2 reports only the missing part number. A caller must not take it to mean that nothing
    // was changed.
    EXPECT_EQ(Get_MPN_OS_Ver_App(), -2);
    EXPECT_EQ(APP_OS_VERSION.Get(), "6.1");
}

TEST_F(VersionStoreTest, RecordPresenceAndDeletion) {
    File("MUS-1", "Musicdata");
    File("NAV-1", "Nav_Voice");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    EXPECT_EQ(IsVerInfWithSameMPNPresent("MUS-1"), 1);
    EXPECT_EQ(IsVerInfWithSameMPNPresent("NOPE"), 0);
    // This path leads back to the existing MUS-1 file, so a bare existence test would answer 1.
    // The answer 0 shows that the part number is first checked as a file name.
    EXPECT_EQ(IsVerInfWithSameMPNPresent("../.Version/MUS-1"), 0);
    EXPECT_EQ(IsVerInfWithSameMPNPresent(nullptr), 0);

    DeleteInfFile("Musicdata");
    EXPECT_TRUE(log.Contains("Success in delete /fs/rwdata/.Version/MUS-1_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/MUS-1_Version.inf"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Version/NAV-1_Version.inf"));
    EXPECT_EQ(TIRO_Get_Inf_Data("Musicdata", INF_TAG_MPN), "MUS-1");  // the store stays
    // The type must match in full, so Nav_Voice is not taken for Voice. The lookup yields an empty
    // part number, which is why the logged name begins with the underscore.
    DeleteInfFile(std::string("Voice"));  // no such record
    EXPECT_TRUE(log.Contains("Unable to delete /fs/rwdata/.Version/_Version.inf"));
}

TEST_F(VersionStoreTest, DeleteVersionFilesCutsTheTypeAtItsNewline) {
    File("U-1", "Utility");
    File("U-2", "Utility");
    File("P-1", "PopUpUtility");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    // The text is passed by reference and cut in place, so the caller's own string loses its
    // newline.
    std::string type = "Utility\n";
    // One call removes both Utility records. PopUpUtility contains the word but is a different
    // type, so its file stays.
    EXPECT_EQ(TIRO_DeleteVersionFiles(type), 0);
    EXPECT_EQ(type, "Utility");
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/U-1_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/U-2_Version.inf"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Version/P-1_Version.inf"));
    std::string none = "Map";
    // No record has this type, which is reported as -2 rather than 0.
    EXPECT_EQ(TIRO_DeleteVersionFiles(none), -2);
}

TEST_F(VersionStoreTest, RecordsWithUnsafePartNumbersNameNoFile) {
    // A filed record whose part number points elsewhere never turns into a removal there.
    sandbox.WriteFile("/fs/rwdata/victim_Version.inf", "keep");
    sandbox.WriteFile("/fs/rwdata/.Version/EVIL_Version.inf",
                      SimpleInf("../victim", "Utility"));
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    std::string type = "Utility";
    // The record's type matches, so the answer is 0 and not -2, although its part number is
    // refused as a file name.
    EXPECT_EQ(TIRO_DeleteVersionFiles(type), 0);
    DeleteInfFile("Utility");
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/victim_Version.inf"));
}

TEST_F(VersionStoreTest, PruningAfterActivation) {
    File("MAP-OLD", "Map");
    File("MAP-OLDER", "Map");
    File("VOICE-1", "Voice");
    File("APP-1", "Application");
    sandbox.WriteFile("/fs/rwdata/.Pending/MAP-NEW_Version.inf", SimpleInf("MAP-NEW", "Map"));
    sandbox.WriteFile("/fs/rwdata/.Pending/APP-2_Version.inf", SimpleInf("APP-2", "Application"));
    // Its name marks it as no record, so the type inside must not cause VOICE-1 to be removed.
    sandbox.WriteFile("/fs/rwdata/.Pending/readme", "Type = Voice\n");
    // No load comes first, because the call reads both directories itself. Each pending record
    // clears out the installed ones of its type: MAP-NEW removes both older maps, and APP-2
    // removes APP-1.
    EXPECT_EQ(TIRO_Remove_InfFiles(), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/MAP-OLD_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/MAP-OLDER_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/APP-1_Version.inf"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Version/VOICE-1_Version.inf"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Pending/MAP-NEW_Version.inf"));  // moved later
    EXPECT_TRUE(log.Contains("Older file /fs/rwdata/.Version/MAP-OLD_Version.inf exist in "
                             ".Version of type Map"));
}

TEST_F(VersionStoreTest, PruningReadsAtMost64PendingRecords) {
    // Two more than the limit of 64. All share one type, so the outcome does not depend on which
    // ones are read.
    for (int i = 0; i < 66; ++i)
        sandbox.WriteFile("/fs/rwdata/.Pending/Q" + std::to_string(i) + "_Version.inf",
                          SimpleInf("Q" + std::to_string(i), "Voice"));
    File("V-1", "Voice");
    // Going over the limit is only logged: the call still answers 0 and prunes by the records it
    // did read.
    EXPECT_EQ(TIRO_Remove_InfFiles(), 0);
    EXPECT_TRUE(log.Contains("The no of files in .Pending folder exceeded the size limit"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Version/V-1_Version.inf"));
}

TEST_F(VersionStoreTest, DataLogLinesPerComponent) {
    File("APP-1", "Application", "A_1.0");
    File("MAP-1", "Map", "M_2.0");
    ASSERT_EQ(TIRO_read_InfFiles(), 0);
    TIRO_InfDataLog();
    // The line holds part number, version and the hash of the first file, with one tab after the
    // first and two after the second.
    EXPECT_TRUE(log.Contains("APPLICATION :APP-1\tA_1.0\t\t" + std::string(64, 'a')));
    EXPECT_TRUE(log.Contains("MAP         :MAP-1\tM_2.0\t\t" + std::string(64, 'a')));
    // A component without a record still gets its line. All three texts are empty, which leaves
    // just the three tabs.
    EXPECT_TRUE(log.Contains("NAV_VOICE   :\t\t\t"));
}

}  // namespace
