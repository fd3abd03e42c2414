// File and directory primitives on a sandbox module root.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "tests/support/sandbox.h"

namespace {

// Checks the file primitives against the real file system of a sandbox, and the pattern removers
// against the shell and rm themselves. Paths passed to the functions are module paths; where a
// test calls the system directly it translates them with Host first. The functions that return int
// give 0 for success and -2 for any failure, while the size query has no error value of its own.
// Tests share nothing, since each gets a new sandbox and log.
class FileUtilsTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

// Creating a folder that is already there counts as success, so callers may ask for it at every
// start. A plain file of that name is a failure and is not replaced.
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
    // The two tests are not symmetric: a folder passes as a present file, but a file does not pass
    // as a present folder.
    EXPECT_EQ(TIRO_IsDirPresent("/fs/rwdata"), 0);
    EXPECT_EQ(TIRO_IsDirPresent("/fs/rwdata/f.txt"), -2);
    EXPECT_EQ(TIRO_ValidatePkgDir("/fs/rwdata/"), 0);
    EXPECT_EQ(TIRO_ValidatePkgDir("/fs/rwdata/none"), -2);
}

// Follows one entry through the primitives and repeats the rename and the unlink, to show that a
// missing source is an error and not silently accepted.
TEST_F(FileUtilsTest, RemoveRenameUnlinkChmod) {
    sandbox.WriteFile("/fs/images/d/inner", "x");
    // Removal here takes a file or an empty folder only. Trees need TIRO_RemoveDirectory or the
    // pattern removers.
    EXPECT_EQ(TIRO_RemoveFile("/fs/images/d"), -2);  // not empty
    EXPECT_EQ(TIRO_RemoveFile("/fs/images/d/inner"), 0);
    EXPECT_EQ(TIRO_RemoveFile("/fs/images/d"), 0);  // empty directory
    EXPECT_FALSE(sandbox.Exists("/fs/images/d"));

    sandbox.WriteFile("/fs/images/from", "new");
    sandbox.WriteFile("/fs/images/to", "old");
    // The target already exists and is replaced, so a new file can be put in place of an old one
    // in a single step.
    EXPECT_EQ(TIRO_RenameFile("/fs/images/from", "/fs/images/to"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/to"), "new");
    EXPECT_EQ(TIRO_RenameFile("/fs/images/from", "/fs/images/to"), -2);

    EXPECT_EQ(TIRO_Chmod("/fs/images/to", 0600), 0);
    struct stat st;
    ASSERT_EQ(stat(sandbox.Host("/fs/images/to").c_str(), &st), 0);
    // The mask drops the file-type bits, which stat returns in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TIRO_Chmod("/fs/images/none", 0600), -2);

    EXPECT_EQ(TIRO_Unlink("/fs/images/to"), 0);
    EXPECT_EQ(TIRO_Unlink("/fs/images/to"), -2);
    EXPECT_TRUE(log.Contains("failed to unlink: /fs/images/to"));
}

// Four different inputs, but three of them give 0: null, a missing file and an empty one cannot be
// told apart by the result. Only null is checked for its own log line.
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
    // With 100000 bytes a copy that stopped after one block of 64 KiB would be noticed.
    sandbox.WriteFile("/fs/images/src", std::string(100000, 'q'));
    EXPECT_EQ(TIRO_CopyFile("/fs/images/src", nullptr), -2);
    EXPECT_EQ(TIRO_CopyFile(nullptr, "/fs/images/dst"), -2);
    EXPECT_EQ(TIRO_CopyFile("/fs/images/src", "/fs/images/dst"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/dst"), std::string(100000, 'q'));
    // A missing source is an error, and both paths appear in the log line.
    EXPECT_EQ(TIRO_CopyFile("/fs/images/missing", "/fs/images/dst2"), -2);
    EXPECT_TRUE(log.Contains("Transferring contents from /fs/images/missing to /fs/images/dst2 unsuccessful"));
}

// Blanks at the front and inside stay: " a b " becomes " a b". The whole set of C white space is
// trimmed at the end, including vertical tab and form feed.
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
    // The table also holds an empty input, so the log is emptied to make sure that the line below
    // comes from the text of blanks.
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
    // A star does not match a leading dot, so this file outlives the clearing, and callers cannot
    // count on the folder being empty afterwards.
    sandbox.WriteFile("/fs/rwdata/.Pending/.hidden", "3");
    sandbox.WriteFile("/fs/rwdata/keep", "4");
    EXPECT_EQ(TIRO_ClearDir("/fs/rwdata/.Pending/"), 0);
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Pending"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Pending/X_Version.inf"));
    EXPECT_FALSE(sandbox.Exists("/fs/rwdata/.Pending/dir"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/.Pending/.hidden"));
    EXPECT_TRUE(sandbox.Exists("/fs/rwdata/keep"));

    // A folder that does not exist is a failure and is not created.
    EXPECT_EQ(TIRO_ClearDir("/fs/rwdata/none/"), -2);
    EXPECT_TRUE(log.Contains("Unable to find the /fs/rwdata/none/ directory"));
}

// Every entry below a host folder (files, folders and links, links not followed), relative to it.
std::vector<std::string> Entries(const std::string& hostFolder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(hostFolder))
        out.push_back(e.path().string().substr(hostFolder.size()));
    // The iterator's order is unspecified, and the two trees are compared as vectors.
    std::sort(out.begin(), out.end());
    return out;
}

// The removers leave what rm leaves after a shell expanded the same text: the same fixture is
// made twice, rm runs in one through the shell and the remover in the other, and the two trees
// and results must be equal.
TEST_F(FileUtilsTest, RemoversLeaveWhatTheShellAndRmLeave) {
    enum Kind { Pattern, Clear, Packages };
    // Each row is run as a shell line and as a call of the matching remover. The rows include
    // patterns in the middle of a path, a final slash, a doubled slash, bracket sets, names
    // without any pattern sign and patterns that match nothing.
    const struct Case {
        Kind kind;
        const char* text;  // relative to the twin folder
    } cases[] = {
        {Pattern, "t/*"},       {Pattern, "t/*.img"},    {Pattern, "t/?.img"},       {Pattern, "t/[ab]*"},
        {Pattern, "t/[!a]*.img"}, {Pattern, "t/*/x"},    {Pattern, "t/*/*.img"},     {Pattern, "t/*/"},
        {Pattern, "t/d*/"},     {Pattern, "t/.h*"},      {Pattern, "t/missing*"},    {Pattern, "t/missing"},
        {Pattern, "t/missing/*"}, {Pattern, "t/f.img"},  {Pattern, "t/sub"},         {Pattern, "t/lnk"},
        {Pattern, "t/f.img/"},  {Pattern, "t//sub/*.img"}, {Pattern, "t/my*"},
        {Clear, "t/"},          {Clear, "t/d"},          {Clear, "t/sub/"},          {Clear, "t/.h"},
        {Clear, "t/sub"},
        {Packages, "t/"},       {Packages, "t/sub/"},    {Packages, "t/missing/"},
    };
    for (const Case& c : cases) {
        tiro_test::SandboxRoot box;
        for (const char* twin : {"/fs/images/shell/", "/fs/images/own/"}) {
            const std::string at = std::string(twin);
            // The fixture has something for each way to go wrong: a name with a blank, hidden
            // files and folders, archives in both spellings, and a folder that is itself named
            // like an archive. The plain rm -f cannot remove that folder, so the remover has to
            // report a failure there too.
            for (const char* f : {"t/a.img", "t/b.img", "t/ab.img", "t/my file.img", "t/.hidden.img", "t/f.img",
                                  "t/d1/x", "t/d1/.y", "t/d2/x.img", "t/sub/q.img", "t/sub/.dot", "t/sub/s.tar.gz",
                                  "t/p.tar.gz", "t/q.TAR.GZ", "t/.r.tar.gz", "t/dir.tar.gz/in", "t/d/z", "t/.h/z", "outside/keep"})
                box.WriteFile(at + f, "1");
            // The link points to a file outside the cleared folder. Removing the link must leave
            // outside/keep alone, and the comparison of the trees would show its loss.
            ASSERT_EQ(::symlink("../outside/keep", box.Host(at + "t/lnk").c_str()), 0);
        }
        const std::string text = c.text;
        std::string line;
        int own = 0;
        const std::string base = "/fs/images/own/";
        switch (c.kind) {
            case Pattern:
                line = "rm -rf " + text;
                own = TIRO_Delete_Files_With_Pattern((base + text).c_str());
                break;
            case Clear:
                // The star is put straight after the text, so a missing final slash matters: "t/d"
                // becomes t/d* and takes t/d, t/d1, t/d2 and t/dir.tar.gz, not just the contents
                // of t/d.
                line = "rm -rf " + text + "*";
                own = TIRO_ClearDir((base + text).c_str());
                break;
            case Packages:
                // There is no -r here, so folders are refused, and -f makes a pattern without a
                // match count as success. That is why the row with the missing folder expects 0.
                line = "rm -f " + text + "*.tar.gz " + text + "*.TAR.GZ";
                own = TIRO_RemovePackageArchives((base + text).c_str());
                break;
        }
        // The shell changes into its own twin, so that both sides work on the same relative text.
        // The complaints of rm are dropped; only its exit code counts.
        const int shell =
            tiro_test::Shell("cd " + tiro_test::ShellQuote(box.Host("/fs/images/shell")) + " && " + line + " 2>/dev/null");
        // Any non-zero exit of rm corresponds to -2. A partly successful removal is a failure on
        // both sides, even though the files it could remove are gone.
        EXPECT_EQ(own, shell == 0 ? 0 : -2) << line;
        EXPECT_EQ(Entries(box.Host("/fs/images/own")), Entries(box.Host("/fs/images/shell"))) << line;
    }
}

// An empty pattern, the root and anything that ends in . or .. are refused before they can reach
// too far. With the star, the last component is still "..", so the folder above would be hit.
TEST_F(FileUtilsTest, PatternRemovalRefusesWhatRmRefuses) {
    sandbox.WriteFile("/fs/images/d/x", "1");
    for (const char* pattern : {"", "/", "//", "/fs/images/d/.", "/fs/images/d/..", "/fs/images/*/.."})
        EXPECT_EQ(TIRO_RemoveMatching(pattern), -2) << pattern;
    EXPECT_EQ(TIRO_RemoveMatching(nullptr), -2);
    EXPECT_EQ(TIRO_RemoveFilesWithSuffixes(nullptr, {".tar.gz"}), -2);
    // The one planted file is still there after all the refused calls, so none of them removed a
    // part before giving up.
    EXPECT_EQ(sandbox.ListFiles(), std::vector<std::string>{"/fs/images/d/x"});
}

// Unlike TIRO_RemoveFile this takes a folder with its contents. A second call finds nothing and
// fails.
TEST_F(FileUtilsTest, RemoveDirectoryRemovesTheTree) {
    sandbox.WriteFile("/fs/images/tree/a/b", "1");
    EXPECT_EQ(TIRO_RemoveDirectory("/fs/images/tree"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/tree"));
    EXPECT_EQ(TIRO_RemoveDirectory("/fs/images/tree"), -2);
}

TEST_F(FileUtilsTest, RemoveFilesTakesThePathAsOneArgument) {
    // Unlike rm -f, a path that is not there gives -2, so a caller that only wants the file gone
    // must accept this result as well.
    EXPECT_EQ(TIRO_Remove_Files("/fs/images/absent"), -2);
    EXPECT_TRUE(log.Contains("File already removed"));

    // A blank in the name must not make two paths of it.
    sandbox.WriteFile("/fs/images/pkg one.tar.gz", "1");
    // These two are what would be hit if the name were cut at its blank; their survival is the
    // point of the test.
    sandbox.WriteFile("/fs/images/pkg", "keep");
    sandbox.WriteFile("/fs/images/one.tar.gz", "keep");
    EXPECT_EQ(TIRO_Remove_Files("/fs/images/pkg one.tar.gz"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/pkg one.tar.gz"));
    EXPECT_TRUE(sandbox.Exists("/fs/images/pkg"));
    EXPECT_TRUE(sandbox.Exists("/fs/images/one.tar.gz"));

    sandbox.WriteFile("/fs/images/gone/x", "1");
    // A folder is accepted as well and goes with everything inside it.
    EXPECT_EQ(TIRO_Remove_Files("/fs/images/gone"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/gone"));
}

// The match is on the end of the name, so install.lst is passed over although it shares its
// beginning with the file wanted. The result is the folder text with the name put after it.
TEST_F(FileUtilsTest, GetFileWithExtensionFindsTheTransactionList) {
    sandbox.WriteFile("/fs/images/tiro_cache/install.lst", "a");
    sandbox.WriteFile("/fs/images/tiro_cache/install.lst.trans", "b");
    std::string found = "unchanged";
    EXPECT_EQ(GetFileWithExtension("/fs/images/tiro_cache/", ".trans", found), 0);
    EXPECT_EQ(found, "/fs/images/tiro_cache/install.lst.trans");

    // The preset text shows that the output is written only on success, so after a -2 the caller
    // still has its old value.
    found = "unchanged";
    EXPECT_EQ(GetFileWithExtension("/fs/images/tiro_cache/", ".old", found), -2);
    EXPECT_EQ(found, "unchanged");
    EXPECT_EQ(GetFileWithExtension("/fs/images/missing/", ".trans", found), -2);
    EXPECT_EQ(found, "unchanged");
}

}  // namespace
