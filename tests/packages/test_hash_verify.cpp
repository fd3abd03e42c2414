// Extracted package files proven against their version record, digests checked with sha256sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "packages/hash_verify.h"
#include "packages/version_inf.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::LogCapture;
using tiro_test::SandboxRoot;
using tiro_test::ShellOutput;

// Checks that package files are accepted only when their SHA-256 digest equals the text stored in
// the version record. The fixture writes three files and fills the record with digests from the
// sha256sum program, so the expected values do not come from the code under test. Each test then
// spoils one part of the record, the path or the index and expects 18, the failure result, while 0
// means a match. The log shows how far the verification got.
const char* const kDir = "/fs/images/extract/";

class HashVerify : public ::testing::Test {
protected:
    void SetUp() override {
        const char* names[] = {"a.bin", "b.img", "c.bin"};
        // The files have 700, 1000 and 1300 bytes of different letters, so no two digests are
        // alike and an exchanged entry is noticed.
        for (int i = 0; i < 3; ++i) {
            const std::string path = std::string(kDir) + names[i];
            root.WriteFile(path, std::string(700 + 300 * i, static_cast<char>('a' + i)));
            record.FileName[i] = names[i];
            record.HashValue[i] = Sha256sum(path);
            ASSERT_EQ(record.HashValue[i].size(), 64u);
        }
        record.FileCount = 3;
    }
    // The program prints the digest, blanks and the file name, so the text up to the first blank
    // is the digest. If the command prints nothing the result is empty, and the length check in
    // SetUp fails.
    std::string Sha256sum(const std::string& modulePath) {
        std::string out = ShellOutput("sha256sum " + tiro_test::ShellQuote(root.Host(modulePath)));
        return out.substr(0, out.find(' '));
    }
    SandboxRoot root;
    TIRO_VersionINF record;
};

TEST_F(HashVerify, AllFilesMatch) {
    LogCapture log;
    EXPECT_EQ(Verify_HashValue(&record, kDir), 0u);
    EXPECT_EQ(log.Count("and hash value calculated"), 3u);
    EXPECT_EQ(log.Count("do not match"), 0u);
}

TEST_F(HashVerify, UppercaseStoredValueDoesNotMatch) {
    std::string& h = record.HashValue[0];
    // sha256sum prints lowercase hex and the comparison is exact, so the same digest in capitals
    // is refused. The unsigned char parameter matters because toupper is undefined for negative
    // values.
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::toupper(c); });
    LogCapture log;
    EXPECT_EQ(Verify_HashValue(&record, kDir), 18u);
    EXPECT_TRUE(log.Contains("do not match"));
}

TEST_F(HashVerify, SecondOfThreeWrongStopsBeforeTheThird) {
    // Swapping to '1' only when the digit is '0' guarantees a changed digit whatever the digest
    // holds.
    record.HashValue[1][10] = record.HashValue[1][10] == '0' ? '1' : '0';
    LogCapture log;
    EXPECT_EQ(Verify_HashValue(&record, kDir), 18u);
    EXPECT_TRUE(log.Contains("DOZOZO:: Hash value in version file " + record.HashValue[0] +
                             " and hash value calculated " + record.HashValue[0] + " match"));
    EXPECT_TRUE(log.Contains("Hash Value calculated for b.img"));
    EXPECT_FALSE(log.Contains("Hash Value calculated for c.bin"));
}

TEST_F(HashVerify, UnreadableOrUnlistedFilesFail) {
    LogCapture log;
    // Directory without its final "/": the names run into it and no file is found.
    EXPECT_EQ(Verify_HashValue(&record, "/fs/images/extract"), 18u);
    EXPECT_TRUE(log.Contains("DOZOZO::Calculated 'Hash Value' is empty, stop installation"));

    // The first two files still match, so the missing third one causes this failure.
    record.FileName[2] = "gone.bin";
    EXPECT_EQ(Verify_HashValue(&record, kDir), 18u);

    // An empty file has no digest: it fails even against an empty stored value.
    root.WriteFile("/fs/images/extract/empty", "");
    TIRO_VersionINF emptyFile;
    emptyFile.FileName[0] = "empty";
    emptyFile.FileCount = 1;
    EXPECT_EQ(Verify_HashValue(&emptyFile, kDir), 18u);

    TIRO_VersionINF none;
    log.Clear();
    EXPECT_EQ(Verify_HashValue(&none, kDir), 18u);  // a package must list a file
    EXPECT_FALSE(log.Contains("Hash Value calculated for"));
    EXPECT_EQ(Verify_HashValue(nullptr, kDir), 18u);
    EXPECT_EQ(Verify_HashValue(&record, nullptr), 18u);
}

TEST_F(HashVerify, MapImageAgainstOneEntry) {
    const std::string image = std::string(kDir) + "b.img";
    // Slots run from 0 to 9 and entries 0 to 2 are filled. Index 5 is therefore a valid slot with
    // an empty digest, while -1 and 10 lie outside the array and must be refused before it is
    // read.
    const struct {
        const char* name;
        int32_t index;
        std::string path;
        uint32_t expected;
    } cases[] = {
        {"its own entry", 1, image, 0},
        {"another entry", 0, image, 18},
        {"no image listed", -1, image, 18},
        {"beyond the slots", 10, image, 18},
        {"unlisted slot, readable file", 5, image, 18},
        // Both texts empty would compare equal: an unreadable file must still fail.
        {"unlisted slot, unreadable file", 5, "/fs/images/extract/none.img", 18},
        {"listed entry, unreadable file", 1, "/fs/images/extract/none.img", 18},
    };
    for (const auto& c : cases) EXPECT_EQ(Verify_HashValue_for_Map(&record, c.path.c_str(), c.index), c.expected) << c.name;
    EXPECT_EQ(Verify_HashValue_for_Map(nullptr, image.c_str(), 1), 18u);
    EXPECT_EQ(Verify_HashValue_for_Map(&record, nullptr, 1), 18u);
}

TEST_F(HashVerify, MapLogsTellTheKindOfFailure) {
    LogCapture log;
    EXPECT_EQ(Verify_HashValue_for_Map(&record, "/fs/images/extract/none.img", 5), 18u);
    EXPECT_TRUE(log.Contains("DOZOZO::Calculated 'Hash Value' of /fs/images/extract/none.img is empty, stop installation"));
    EXPECT_TRUE(log.Contains("hash value calculated for file in cache  do not match"));
}

}  // namespace
