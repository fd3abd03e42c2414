// File and directory primitives on a sandbox module root.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/file_utils.h"
#include "tests/support/sandbox.h"

namespace {

class FileUtilsTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(FileUtilsTest, CreateDirKeepsAnExistingDirectoryAndRefusesAFile) {
    EXPECT_EQ(TIRO_CreateDir("/fs/images/tiro_cache/", 0755), 0);
    struct stat st;
    ASSERT_EQ(stat(sandbox.Host("/fs/images/tiro_cache").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    log.Clear();
    EXPECT_EQ(TIRO_CreateDir("/fs/images/tiro_cache/", 0755), 0);
    EXPECT_TRUE(log.Contains("Directory /fs/images/tiro_cache/ already present"));

    sandbox.WriteFile("/fs/images/plain", "x");
    EXPECT_EQ(TIRO_CreateDir("/fs/images/plain", 0755), -2);
    EXPECT_TRUE(log.Contains("failed to create directory:/fs/images/plain"));
    // Only the last component is created.
    EXPECT_EQ(TIRO_CreateDir("/fs/images/a/b", 0755), -2);
}

TEST_F(FileUtilsTest, PresenceTestsUseModulePaths) {
    sandbox.WriteFile("/fs/rwdata/f.txt", "abc");
    EXPECT_EQ(TIRO_IsFilePresent("/fs/rwdata/f.txt"), 0);
    EXPECT_EQ(TIRO_IsFilePresent("/fs/rwdata"), 0);  // any kind of entry
    EXPECT_EQ(TIRO_IsFilePresent("/fs/rwdata/none"), -2);
    EXPECT_TRUE(log.Contains("File not present /fs/rwdata/none"));
    EXPECT_EQ(TIRO_IsDirPresent("/fs/rwdata"), 0);
    EXPECT_EQ(TIRO_IsDirPresent("/fs/rwdata/f.txt"), -2);
    EXPECT_EQ(TIRO_ValidatePkgDir("/fs/rwdata/"), 0);
    EXPECT_EQ(TIRO_ValidatePkgDir("/fs/rwdata/none"), -2);
}

TEST_F(FileUtilsTest, RemoveRenameUnlinkChmod) {
    sandbox.WriteFile("/fs/images/d/inner", "x");
    EXPECT_EQ(TIRO_RemoveFile("/fs/images/d"), -2);  // not empty
    EXPECT_EQ(TIRO_RemoveFile("/fs/images/d/inner"), 0);
    EXPECT_EQ(TIRO_RemoveFile("/fs/images/d"), 0);  // empty directory
    EXPECT_FALSE(sandbox.Exists("/fs/images/d"));

    sandbox.WriteFile("/fs/images/from", "new");
    sandbox.WriteFile("/fs/images/to", "old");
    EXPECT_EQ(TIRO_RenameFile("/fs/images/from", "/fs/images/to"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/to"), "new");
    EXPECT_EQ(TIRO_RenameFile("/fs/images/from", "/fs/images/to"), -2);

    EXPECT_EQ(TIRO_Chmod("/fs/images/to", 0600), 0);
    struct stat st;
    ASSERT_EQ(stat(sandbox.Host("/fs/images/to").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TIRO_Chmod("/fs/images/none", 0600), -2);

    EXPECT_EQ(TIRO_Unlink("/fs/images/to"), 0);
    EXPECT_EQ(TIRO_Unlink("/fs/images/to"), -2);
    EXPECT_TRUE(log.Contains("failed to unlink: /fs/images/to"));
}

TEST_F(FileUtilsTest, FileSizeIsZeroForNullMissingAndEmpty) {
    sandbox.WriteFile("/fs/images/empty", "");
    sandbox.WriteFile("/fs/images/five", "12345");
    EXPECT_EQ(TIRO_GetFileSize(nullptr), 0u);
    EXPECT_TRUE(log.Contains("Error Reading file size - invalid file path"));
    EXPECT_EQ(TIRO_GetFileSize("/fs/images/missing"), 0u);
    EXPECT_EQ(TIRO_GetFileSize("/fs/images/empty"), 0u);
    EXPECT_EQ(TIRO_GetFileSize("/fs/images/five"), 5u);
}

TEST_F(FileUtilsTest, CopyFile) {
    sandbox.WriteFile("/fs/images/src", std::string(100000, 'q'));
    EXPECT_EQ(TIRO_CopyFile("/fs/images/src", nullptr), -2);
    EXPECT_EQ(TIRO_CopyFile(nullptr, "/fs/images/dst"), -2);
    EXPECT_EQ(TIRO_CopyFile("/fs/images/src", "/fs/images/dst"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/dst"), std::string(100000, 'q'));
    EXPECT_EQ(TIRO_CopyFile("/fs/images/missing", "/fs/images/dst2"), -2);
    EXPECT_TRUE(log.Contains("Transferring contents from /fs/images/missing to /fs/images/dst2 unsuccessful"));
}

TEST(RemoveWhiteSpace, TrimsOnlyTrailingWhitespace) {
    tiro_test::LogCapture log;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc \t\r\n", "abc"},
        {" a b ", " a b"},
        {"x\v\f", "x"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TIRO_RemoveWhiteSpace(c.in), c.out) << c.in;
    log.Clear();
    EXPECT_EQ(TIRO_RemoveWhiteSpace("   "), "");
    EXPECT_TRUE(log.Contains(" empty"));
}

TEST_F(FileUtilsTest, ClearDirEmptiesAndKeepsTheDirectory) {
    // A path with "mp" goes to the framework's utility.
    sandbox.WriteFile("/tmp/job/a", "1");
    sandbox.WriteFile("/tmp/job/sub/b", "2");
    EXPECT_EQ(TIRO_ClearDir("/tmp/job/"), 0);
    EXPECT_TRUE(sandbox.Exists("/tmp/job"));
    EXPECT_FALSE(sandbox.Exists("/tmp/job/a"));
    EXPECT_FALSE(sandbox.Exists("/tmp/job/sub"));

    // Any other through the shell pattern: hidden entries stay.
    sandbox.WriteFile("/fs/rwdata/.Pending/X_Version.inf", "1");
    sandbox.WriteFile("/fs/rwdata/.Pending/dir/y", "2");
    sandbox.WriteFile("/fs/rwdata/.Pending/.hidden", "3");
    sandbox.WriteFile("/fs/rwdata/keep", "4");
    EXPECT_EQ(TIRO_ClearDir("/fs/rwdata/.Pending/"), 0);
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Pending"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Pending/X_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Pending/dir"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Pending/.hidden"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/keep"));

    EXPECT_EQ(TIRO_ClearDir("/fs/rwdata/none/"), -2);
    EXPECT_TRUE(log.Contains("Unable to find the /fs/rwdata/none/ directory"));
}

TEST_F(FileUtilsTest, RemoveDirectoryRemovesTheTree) {
    sandbox.WriteFile("/fs/images/tree/a/b", "1");
    EXPECT_EQ(TIRO_RemoveDirectory("/fs/images/tree"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/tree"));
    EXPECT_EQ(TIRO_RemoveDirectory("/fs/images/tree"), -2);
}

TEST_F(FileUtilsTest, RemoveFilesTakesThePathAsOneArgument) {
    EXPECT_EQ(TIRO_Remove_Files("/fs/images/absent"), -2);
    EXPECT_TRUE(log.Contains("File already removed"));

    // A blank in the name must not make two paths of it.
    sandbox.WriteFile("/fs/images/pkg one.tar.gz", "1");
    sandbox.WriteFile("/fs/images/pkg", "keep");
    sandbox.WriteFile("/fs/images/one.tar.gz", "keep");
    EXPECT_EQ(TIRO_Remove_Files("/fs/images/pkg one.tar.gz"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/pkg one.tar.gz"));
    EXPECT_TRUE(sandbox.Exists("/fs/images/pkg"));
    EXPECT_TRUE(sandbox.Exists("/fs/images/one.tar.gz"));

    sandbox.WriteFile("/fs/images/gone/x", "1");
    EXPECT_EQ(TIRO_Remove_Files("/fs/images/gone"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/gone"));
}

TEST_F(FileUtilsTest, GetFileWithExtensionFindsTheTransactionList) {
    sandbox.WriteFile("/fs/images/tiro_cache/install.lst", "a");
    sandbox.WriteFile("/fs/images/tiro_cache/install.lst.trans", "b");
    std::string found = "unchanged";
    EXPECT_EQ(GetFileWithExtension("/fs/images/tiro_cache/", ".trans", found), 0);
    EXPECT_EQ(found, "/fs/images/tiro_cache/install.lst.trans");

    found = "unchanged";
    EXPECT_EQ(GetFileWithExtension("/fs/images/tiro_cache/", ".old", found), -2);
    EXPECT_EQ(found, "unchanged");
    EXPECT_EQ(GetFileWithExtension("/fs/images/missing/", ".trans", found), -2);
    EXPECT_EQ(found, "unchanged");
}

}  // namespace
