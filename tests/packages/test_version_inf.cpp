// Version.inf reader: every key, the file list and its ten-slot limit, image and map indexes,
// sizes and totals.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tiro_result_codes.h"
#include "packages/version_inf.h"
#include "tests/packages/version_test_util.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::InfFile;
using tiro_test::InfText;

// Checks the Version.inf parser by writing record text into a sandboxed root and comparing the
// filled record field by field. Parse puts each text at one fixed path and hands that path to the
// parser, so a second call in the same test replaces the earlier file. The tables of cases use a
// fresh record per case, because the parser's results are compared with the record's initial
// values as well as with the text. The last suite needs no sandbox, since it judges part numbers
// as plain strings.
class VersionInfTest : public ::testing::Test {
protected:
    uint32_t Parse(const std::string& text, TIRO_VersionINF& record) {
        sandbox.WriteFile("/tmp/Test_Version.inf", text);
        return TIRO_VersionParse_MPN(nullptr, "/tmp/Test_Version.inf", &record);
    }

    // Names and sizes count from 1: Files(3) gives f1.bin, f2.bin and f3.bin with sizes 100, 200
    // and 300, so an expected total can be computed from the count alone.
    static std::vector<InfFile> Files(int count) {
        std::vector<InfFile> files;
        for (int i = 1; i <= count; ++i)
            files.push_back({"f" + std::to_string(i) + ".bin", std::string(64, 'a'),
                             std::to_string(i * 100)});
        return files;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(VersionInfTest, FreshRecordHoldsTheInitialValues) {
    TIRO_VersionINF r;
    EXPECT_TRUE(r.MPN.empty());
    EXPECT_EQ(r.TotalSize, 0u);
    EXPECT_EQ(r.FileCount, 0u);
    // Slot 0 is a valid index, so -1 stands for "no such file" here and for the map below.
    EXPECT_EQ(r.ImageIndex, -1);
    EXPECT_EQ(r.MapIndex, -1);
    EXPECT_EQ(r.SaveLocationClass, 4u);
    for (int i = 0; i < TIRO_INF_MAX_FILES; ++i) {
        EXPECT_EQ(r.FileSize[i], 0u);
        EXPECT_EQ(r.AlreadyInstalled[i], 0);
    }
}

TEST_F(VersionInfTest, EveryKeyReachesItsField) {
    const std::string hash1(64, 'a');
    const std::string hash2(64, 'b');
    const std::string text = InfText({{"Orvo Part Number", "MPN-123"},
                                      {"Version Number", "ABC_1.2.3"},
                                      {"Type", "Map"},
                                      {"VIN", "1HGCM82633A004352"},
                                      {"ESN", "ESN00001"},
                                      {"Start Date", "2024-01-10"},
                                      {"End Date", "2024-03-20"},
                                      {"Pre-Script", "pre.sh"},
                                      {"Post-Script", "post.sh"},
                                      {"Save Location", "/fs/images/"}},
                                     {{"map_new.img", hash1, "1048576.9"}, {"notes.txt", hash2, "24"}});
    TIRO_VersionINF r;
    ASSERT_EQ(Parse(text, r), 0u);
    EXPECT_EQ(r.MPN, "MPN-123");
    EXPECT_EQ(r.Version, "ABC_1.2.3");
    EXPECT_EQ(r.Type, "Map");
    EXPECT_EQ(r.VIN, "1HGCM82633A004352");
    EXPECT_EQ(r.ESN, "ESN00001");
    EXPECT_EQ(r.StartDate, "2024-01-10");
    EXPECT_EQ(r.EndDate, "2024-03-20");
    EXPECT_EQ(r.PreScript, "pre.sh");
    EXPECT_EQ(r.PostScript, "post.sh");
    EXPECT_EQ(r.SaveLocation, "/fs/images/");
    EXPECT_EQ(r.PreScriptSet, 1);
    EXPECT_EQ(r.PostScriptSet, 1);
    ASSERT_EQ(r.FileCount, 2u);
    EXPECT_EQ(r.FileName[0], "map_new.img");
    EXPECT_EQ(r.HashValue[0], hash1);
    EXPECT_EQ(r.FileSize[0], 1048576u);  // fraction cut
    EXPECT_EQ(r.FileName[1], "notes.txt");
    EXPECT_EQ(r.HashValue[1], hash2);
    EXPECT_EQ(r.FileSize[1], 24u);
    // 1048576 + 24: the total adds the sizes after their fractions are cut.
    EXPECT_EQ(r.TotalSize, 1048600u);
    // One file can serve as both: map_new.img is an image by its name and the map because the type
    // is Map.
    EXPECT_EQ(r.ImageIndex, 0);
    EXPECT_EQ(r.MapIndex, 0);
    EXPECT_TRUE(r.TargetName.empty());  // given at extraction, not by the parser
    EXPECT_TRUE(log.Contains("Orvo Part Number: MPN-123"));
    EXPECT_TRUE(log.Contains("End date: 2024-03-20"));
    EXPECT_TRUE(log.Contains("Total Size: 1048600"));
    EXPECT_TRUE(log.Contains("map_new.img index is 0"));
}

TEST_F(VersionInfTest, FileListEndsWithinTheTenSlots) {
    struct Case {
        const char* what;
        std::vector<InfFile> files;
        uint32_t result;
        uint32_t count;
    };
    std::vector<InfFile> gap = Files(3);
    // InfText writes no line for an empty text but still numbers by position, so the third entry
    // keeps the name File3.
    gap[1] = {"", "", ""};  // File2 absent: File3 is never read
    // Unlike the gap, a size or hash without its name is an error. The two complete files before
    // it do not count either: FileCount ends at 0, not 2.
    std::vector<InfFile> orphanSize = Files(2);
    orphanSize.push_back({"", "", "5"});
    std::vector<InfFile> orphanHash = {{"", std::string(64, 'c'), ""}};
    // Nine is the longest list that parses with 0. Ten files fill the slots and report an error,
    // yet FileCount still says 10.
    const std::vector<Case> cases = {
        {"no File1", {}, 0, 0},
        {"one file", Files(1), 0, 1},
        {"nine files", Files(9), 0, 9},
        {"ten files", Files(10), VER_ERR_PARSE_VER_INF, 10},
        {"gap at File2", gap, 0, 1},
        {"File3 Size without a name", orphanSize, VER_FILENAME_EMPTY, 0},
        {"File1 Hash Value without a name", orphanHash, VER_FILENAME_EMPTY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TIRO_VersionINF r;
        // The file sizes are multiples of 100, so 777 can't be a computed total. Finding it
        // afterwards shows that the total was not written.
        r.TotalSize = 777;  // kept on a failed parse
        const uint32_t result =
            Parse(InfText({{"Orvo Part Number", "P1"}, {"Post-Script", "post.sh"}}, c.files), r);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(r.FileCount, c.count);
        // Nine files give 100 + 200 + ... + 900 = 4500, and an empty list gives 0, which also
        // shows that 777 is replaced on success.
        uint64_t expectTotal = 0;
        for (uint32_t i = 0; i < c.count; ++i) expectTotal += (i + 1) * 100;
        EXPECT_EQ(r.TotalSize, c.result == 0 ? expectTotal : 777u);
        // The script flags follow the list except when a name is missing.
        EXPECT_EQ(r.PostScriptSet, c.result == VER_FILENAME_EMPTY ? 0 : 1);
    }
    EXPECT_TRUE(log.Contains("FileName is empty for /tmp/Test_Version.inf inf file"));
}

TEST_F(VersionInfTest, ImageAndMapIndexes) {
    struct Case {
        const char* type;
        std::vector<InfFile> files;
        int32_t image;
        int32_t map;
    };
    const std::string h(64, 'a');
    // The last image name wins: b.img.gz in slot 1 replaces a.img in slot 0. The map index needs
    // both the type Map and the name map_new.img, so the two indexes part when another image
    // follows the map.
    const std::vector<Case> cases = {
        {"Voice", {{"a.img", h, "1"}, {"b.img.gz", h, "1"}}, 1, -1},
        {"Voice", {{"map_new.img", h, "1"}}, 0, -1},
        {"Map", {{"x.txt", h, "1"}, {"map_new.img", h, "1"}}, 1, 1},
        {"Map", {{"map_new.img", h, "1"}, {"other.img", h, "1"}}, 1, 0},
        {"Map", {{"readme", h, "1"}}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.files[0].name);
        TIRO_VersionINF r;
        ASSERT_EQ(Parse(InfText({{"Orvo Part Number", "P"}, {"Type", c.type}}, c.files), r), 0u);
        EXPECT_EQ(r.ImageIndex, c.image);
        EXPECT_EQ(r.MapIndex, c.map);
    }
}

TEST_F(VersionInfTest, SizesThatAreNotPlainCounts) {
    TIRO_VersionINF r;
    // These entries have no hash line, and the parse still answers 0: neither a missing hash nor
    // an odd size is an error.
    ASSERT_EQ(Parse(InfText({{"Orvo Part Number", "P"}},
                            {{"neg", "", "-5"}, {"junk", "", "12abc"}, {"big", "", "1e30"},
                             {"big2", "", "1e30"}}),
                    r),
              0u);
    EXPECT_EQ(r.FileSize[0], 0u);
    EXPECT_EQ(r.FileSize[1], 0u);
    // Two entries of 1e30 are needed to test the sum: one alone would give the maximum either way,
    // while two that wrapped would give the maximum minus 1.
    EXPECT_EQ(r.FileSize[2], std::numeric_limits<uint64_t>::max());
    // The total saturates rather than wrapping past any free-space check.
    EXPECT_EQ(r.TotalSize, std::numeric_limits<uint64_t>::max());
}

TEST_F(VersionInfTest, MissingFileGivesAnEmptyRecord) {
    TIRO_VersionINF r;
    // A missing file answers 0, just like a good parse, so a caller has to look at a field such as
    // MPN to tell them apart. Only the null record below is an error.
    EXPECT_EQ(TIRO_VersionParse_MPN_from_USB(nullptr, "/tmp/absent_Version.inf", &r), 0u);
    EXPECT_TRUE(r.MPN.empty());
    EXPECT_TRUE(r.SaveLocation.empty());
    EXPECT_EQ(r.FileCount, 0u);
    EXPECT_EQ(r.TotalSize, 0u);
    EXPECT_EQ(TIRO_VersionParse_MPN(nullptr, "/tmp/x", nullptr), uint32_t{VER_ERR_PARSE_VER_INF});
}

TEST(VersionInfNames, PartNumbersThatCanNameARecordFile) {
    // Three dots are an ordinary file name, while one and two dots are directory entries and are
    // refused below.
    for (const char* ok : {"MPN-123", "a", "...", "X_Y.Z", "P1-2024"}) {
        EXPECT_TRUE(TIRO_IsValidRecordMPN(ok)) << ok;
    }
    // The explicit length 3 keeps the zero byte inside the last text. Without it the string would
    // end at "a", which is a valid part number.
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."),
                                  std::string("../etc"), std::string("a/b"), std::string("a b"),
                                  std::string("a\tb"), std::string("a\nb"), std::string("a\x7f"),
                                  std::string("a\0b", 3)}) {
        EXPECT_FALSE(TIRO_IsValidRecordMPN(bad)) << bad;
    }
    EXPECT_EQ(TIRO_RecordFileName("P1"), "P1_Version.inf");
}

}  // namespace
