// Command runners and system queries, with real programs in a sandbox module root.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "tests/support/sandbox.h"

namespace {

// Runs real programs through the command runners and checks the result code, the log and the files
// left in the sandbox. There are three ways to start a program: a line given to a shell, a line
// split on blanks, and a list of arguments passed as they are; the removers and queries are tested
// beside them. In the int-returning calls 0 means success and -2 any failure, so the log is what
// tells the failures apart, while the capture runner gives back the full process result. Each test
// starts with its own sandbox and log capture, and module paths such as /fs/images are looked up
// inside that sandbox.
class CommandUtilsTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

// Every failure comes back as -2, whatever the exit code was, so the logged text is checked too. A
// missing program appears as 127, the shell's own code for a command not found. In the signal row
// $$ is the shell itself, so the runner sees its direct child die.
TEST_F(CommandUtilsTest, ShellRunnerExitTable) {
    struct Case {
        const char* line;
        int expected;
        const char* logged;
    } cases[] = {
        {"exit 0", 0, "Command(exit 0) Execution Success"},
        {"exit 1", -2, "Command(exit 1) failed =1"},
        {"exit 3", -2, "Command(exit 3) failed =3"},
        {"tiro_no_such_program_x", -2, "failed =127"},
        // Ended by a signal: the work was not done.
        {"kill -9 $$", -2, "terminated by signal 9"},
        {"", -2, "is empty"},
        {"   ", -2, "is empty"},
    };
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_EQ(TIRO_ExecuteShellCommand(c.line), c.expected) << c.line;
        EXPECT_TRUE(log.Contains(c.logged)) << c.line;
    }
    // A null line is refused with the same code as an empty one.
    EXPECT_EQ(TIRO_ExecuteShellCommand(nullptr), -2);
}

// The command text holds module paths, yet the files are found in the sandbox afterwards. This
// shows that both the shell runner and the pattern remover work below the module root.
TEST_F(CommandUtilsTest, ShellRunnerWorksUnderTheModuleRoot) {
    EXPECT_EQ(TIRO_ExecuteShellCommand("echo hi > /fs/images/out.txt"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/out.txt"), "hi\n");
    sandbox.WriteFile("/fs/images/p1.img", "1");
    sandbox.WriteFile("/fs/images/p2.img", "2");
    sandbox.WriteFile("/fs/images/keep.txt", "3");
    EXPECT_EQ(TIRO_Delete_Files_With_Pattern("/fs/images/*.img"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/p1.img"));
    EXPECT_FALSE(sandbox.Exists("/fs/images/p2.img"));
    EXPECT_TRUE(sandbox.Exists("/fs/images/keep.txt"));
    // rm -f of a pattern that matches nothing still succeeds.
    EXPECT_EQ(TIRO_Delete_Files_With_Pattern("/fs/images/*.none"), 0);
}

// Folder and file names that a shell would read as something else: each is cleared exactly as the
// plain name is, and the "touch PWNED" that some of them hold never runs.
TEST_F(CommandUtilsTest, RemoversTakeNamesAsPlainText) {
    // The first name is the baseline that the expected lists are written for. "-rf" and "-" would
    // be taken for options when they stand alone as an argument, and the last name closes a single
    // quote and opens a new one, which gets through quoting that only wraps the text.
    const char* const names[] = {
        "plain", "with blank", "it's", "say \"hi\"", "a;touch PWNED;b", "$(touch PWNED)", "`touch PWNED`",
        "-rf", "-", "x' ; touch PWNED ; '",
    };
    // Each remover, run on a fixture around the name N, and what it leaves (written for the
    // plain name). The fixture: /fs/images/N/ with files, a hidden file and a sub-folder, and
    // files beside the folder whose names begin with N.
    struct Op {
        const char* what;
        std::function<int(const std::string&)> run;
        // The files that must remain, spelled for the name "plain"; the loop puts the tested name
        // in its place.
        std::vector<std::string> left;
    };
    const std::string base = "/fs/images/";
    // What to remember from these rows: a star does not match the hidden file, so the first two
    // leave it, while naming the folder itself takes it along. The pattern N*.img matches N.img
    // and Nx.img but nothing inside the folder. The archive remover looks at one level only, so
    // sub/d.tar.gz stays.
    const Op ops[] = {
        {"ClearDir of the folder", [&](const std::string& n) { return TIRO_ClearDir((base + n + "/").c_str()); },
         {"/fs/images/plain/.hidden", "/fs/images/plain.img", "/fs/images/plain.txt", "/fs/images/plainx.img"}},
        {"pattern of the folder's entries",
         [&](const std::string& n) { return TIRO_Delete_Files_With_Pattern((base + n + "/*").c_str()); },
         {"/fs/images/plain/.hidden", "/fs/images/plain.img", "/fs/images/plain.txt", "/fs/images/plainx.img"}},
        {"pattern beside the folder",
         [&](const std::string& n) { return TIRO_Delete_Files_With_Pattern((base + n + "*.img").c_str()); },
         {"/fs/images/plain.txt", "/fs/images/plain/.hidden", "/fs/images/plain/a.tar.gz", "/fs/images/plain/b.TAR.GZ",
          "/fs/images/plain/c.txt", "/fs/images/plain/sub/d.tar.gz"}},
        {"the folder itself as the pattern",
         [&](const std::string& n) { return TIRO_Delete_Files_With_Pattern((base + n).c_str()); },
         {"/fs/images/plain.img", "/fs/images/plain.txt", "/fs/images/plainx.img"}},
        {"package archives of the folder",
         [&](const std::string& n) {
             return TIRO_RemovePackageArchives((base + n + "/").c_str());
         },
         {"/fs/images/plain.img", "/fs/images/plain.txt", "/fs/images/plain/.hidden", "/fs/images/plain/c.txt",
          "/fs/images/plain/sub/d.tar.gz", "/fs/images/plainx.img"}},
    };
    for (const Op& op : ops) {
        // Five operations times ten names gives 50 runs, each on a fresh tree, so that one removal
        // cannot hide the effect of another.
        for (const std::string name : names) {
            tiro_test::SandboxRoot box;
            const std::string dir = base + name;
            for (const char* f : {"/a.tar.gz", "/b.TAR.GZ", "/c.txt", "/.hidden", "/sub/d.tar.gz"})
                box.WriteFile(dir + f, "1");
            for (const char* f : {".img", "x.img", ".txt"}) box.WriteFile(dir + f, "2");
            ::unlink("PWNED");

            EXPECT_EQ(op.run(name), 0) << op.what << ": " << name;
            std::vector<std::string> expected;
            // Replaces the 5 letters of "plain" right after the 11 characters of base. For the
            // name "-" the path /fs/images/plainx.img becomes /fs/images/-x.img.
            for (std::string path : op.left) expected.push_back(path.replace(base.size(), 5, name));
            // The lists above are not in byte order, since '.' sorts before '/', and the vectors
            // are compared element by element.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(box.ListFiles(), expected) << op.what << ": " << name;
            // A command that slipped through could create its file at the sandbox root or in the
            // working directory of the test, so both places are checked.
            EXPECT_FALSE(box.Exists("/PWNED")) << op.what << ": " << name;
            EXPECT_NE(::access("PWNED", F_OK), 0) << op.what << ": " << name;
        }
    }
}

// A formatted shell line that does not fit its buffer is refused whole; cut, it would have made
// the file "ab" instead of "abc".
TEST_F(CommandUtilsTest, ShellLineThatDoesNotFitRunsNothing) {
    const std::string fits = "touch /fs/images/ab";  // 19 characters and the terminator: 20
    EXPECT_EQ(TIRO_ExecuteShellFormat(fits.size() + 1, "touch %s", "/fs/images/ab"), 0);
    EXPECT_TRUE(sandbox.Exists("/fs/images/ab"));
    // Removed so that the empty listing at the end also proves that the cut line did not create
    // this file again.
    ASSERT_EQ(::unlink(sandbox.Host("/fs/images/ab").c_str()), 0);

    log.Clear();
    // This line has 20 characters and needs 21 bytes with its terminator, one more than the 20
    // allowed.
    EXPECT_EQ(TIRO_ExecuteShellFormat(fits.size() + 1, "touch %s", "/fs/images/abc"), -2);
    EXPECT_TRUE(log.Contains("does not fit in 20 bytes, nothing executed"));
    EXPECT_FALSE(log.Contains("Executing"));
    EXPECT_EQ(sandbox.ListFiles(), std::vector<std::string>{});
}

TEST_F(CommandUtilsTest, SpawnRunnerSplitsOnBlanksWithoutEmptyWords) {
    // The script writes the number of its arguments and the first two of them into a file named
    // after itself, args.sh.out.
    sandbox.WriteFile("/fs/images/args.sh", "echo \"$#:$1:$2\" > \"$0.out\"\n");
    // The runs of two and three blanks would turn into empty words if every single blank split the
    // line. The count would then be above 2.
    std::string line = "sh  " + std::string("/fs/images/args.sh") + "   alpha beta";
    // Splitting must happen on a copy: the caller's text is compared afterwards to show that no
    // terminators were written into it.
    const std::string before = line;
    EXPECT_EQ(TIRO_ExecuteQNXCommand(line.c_str()), 0);
    EXPECT_EQ(line, before);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/args.sh.out"), "2:alpha:beta\n");
    EXPECT_TRUE(log.Contains("Execution Success using spawnvp!"));

    sandbox.WriteFile("/fs/images/victim/x", "1");
    EXPECT_EQ(TIRO_ExecuteQNXCommand("rm -rf /fs/images/victim"), 0);
    EXPECT_FALSE(sandbox.Exists("/fs/images/victim"));

    // A program that ran and reported failure and one that could not be started give the same code
    // here.
    EXPECT_EQ(TIRO_ExecuteQNXCommand("false"), -2);
    EXPECT_EQ(TIRO_ExecuteQNXCommand("tiro_no_such_program"), -2);
}

TEST_F(CommandUtilsTest, SpawnRunnerRefusesLinesWithoutAProgram) {
    // 19 characters are allowed, 20 are not: nothing is run.
    EXPECT_EQ(TIRO_ExecuteQNXCommand("abcdefghijklmnopqrst /fs/images/x"), -2);
    // An empty line and a line of blanks both split into no words at all, so there is no program
    // to start.
    EXPECT_EQ(TIRO_ExecuteQNXCommand(""), -2);
    EXPECT_EQ(TIRO_ExecuteQNXCommand("    "), -2);
    EXPECT_EQ(TIRO_ExecuteQNXCommand(nullptr), -2);
}

TEST_F(CommandUtilsTest, ArgvRunnerPassesOutsideTextUnchanged) {
    // A name from a medium with blanks and shell signs is one argument, never a command.
    sandbox.MakeDir("/fs/images/usb");
    const std::string name = "/fs/images/usb/a b;echo x>c $(id)|&";
    EXPECT_EQ(TIRO_ExecuteArgv({"touch", name}), 0);
    // Exactly one entry with the full name: the text was neither split at the blank nor was a file
    // "c" made by the redirection in it.
    EXPECT_EQ(sandbox.ListFiles(), std::vector<std::string>{name});
    EXPECT_EQ(TIRO_ExecuteArgv({"false"}), -2);
    // An empty list names no program and is refused.
    EXPECT_EQ(TIRO_ExecuteArgv({}), -2);

    std::string out;
    EXPECT_EQ(TIRO_ExecuteArgvOutput({"cat", name}, out), 0);
    // The file made by touch is empty, so a successful run may well give no output. Success has to
    // be read from the return code.
    EXPECT_EQ(out, "");
    sandbox.WriteFile("/fs/images/text", "line one\nline two\n");
    out.clear();
    EXPECT_EQ(TIRO_ExecuteArgvOutput({"cat", "/fs/images/text"}, out), 0);
    EXPECT_EQ(out, "line one\nline two\n");
    out.clear();
    EXPECT_EQ(TIRO_ExecuteArgvOutput({"tiro_no_such_program"}, out), -2);
}

// Ten characters of the form YYYY-MM-DD and a line feed make 11. The line feed is part of the
// returned value, so a caller that builds a name or a line from it has to reckon with it.
TEST_F(CommandUtilsTest, SystemDateIsTheDateLine) {
    const std::string d = TIRO_GetSystemDate();
    ASSERT_EQ(d.size(), 11u);
    EXPECT_EQ(d.back(), '\n');
    EXPECT_EQ(d, tiro_test::ShellOutput("date +%F"));
}

TEST_F(CommandUtilsTest, FreeSpaceIsTheAvailableKiBOfTheFileSystem) {
    const std::string avail = tiro_test::ShellOutput(
        "df -Pk " + tiro_test::ShellQuote(sandbox.Host("/fs/images")) + " | awk 'NR==2 {print $4}'");
    // The fourth column of df -Pk counts units of 1024 bytes, while the function answers in bytes.
    const uint64_t dfBytes = std::stoull(avail) * 1024;
    const uint64_t got = TIRO_CheckFreeSpace("/fs/images");
    EXPECT_EQ(got % 1024, 0u);
    // The two readings are taken at different moments of a live file system.
    const uint64_t slack = 64ull * 1024 * 1024;
    EXPECT_LE(got, dfBytes + slack);
    // The slack is added on the left instead of being subtracted on the right, because the
    // unsigned difference would wrap around on a file system with less than 64 MiB free.
    EXPECT_GE(got + slack, dfBytes);
    // A path that cannot be queried reads as 0, the same as a full file system, so a caller that
    // compares against a needed size refuses in both cases.
    EXPECT_EQ(TIRO_CheckFreeSpace("/fs/images/missing/dir"), 0u);
    EXPECT_EQ(TIRO_CheckFreeSpace(nullptr), 0u);
}

TEST_F(CommandUtilsTest, FreeSpaceHookAnswersOnlyWhenItSaysSo) {
    std::vector<std::string> asked;
    // The hook answers by returning true and filling in bytes; false passes the question on. It
    // captures the local vector by reference and therefore must be taken out before this test
    // returns.
    TIRO_SetFreeSpaceHook([&asked](const char* path, uint64_t* bytes) {
        asked.emplace_back(path);
        // The comparison is exact, so the same folder without its final slash is declined and
        // measured for real.
        if (std::string(path) != "/fs/images/") return false;
        *bytes = 4096;
        return true;
    });
    EXPECT_EQ(TIRO_CheckFreeSpace("/fs/images/"), 4096u);
    // A path the hook declines is measured on the file system.
    EXPECT_EQ(TIRO_CheckFreeSpace("/fs/images/missing/dir"), 0u);
    EXPECT_GT(TIRO_CheckFreeSpace("/fs/images"), 0u);
    EXPECT_EQ(asked, (std::vector<std::string>{"/fs/images/", "/fs/images/missing/dir", "/fs/images"}));
    TIRO_SetFreeSpaceHook(nullptr);
    // With the hook gone the same path gives more than the 4096 it answered before, and the list
    // of questions no longer grows.
    EXPECT_GT(TIRO_CheckFreeSpace("/fs/images/"), 4096u);
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(CommandUtilsTest, UncompressedSizeOfOneArchiveMember) {
    sandbox.WriteFile("/fs/images/src/Version.der", std::string(1234, 'v'));
    sandbox.WriteFile("/fs/images/src/data.bin", std::string(77, 'd'));
    // The archive is made by the real tar, one folder above its members, so that the members carry
    // bare names. Their sizes of 1234 and 77 bytes differ, so that a mix-up of the two would show.
    ASSERT_EQ(tiro_test::Shell("cd " + tiro_test::ShellQuote(sandbox.Host("/fs/images/src")) +
                               " && tar -czf ../pkg.tar.gz Version.der data.bin"),
              0);
    EXPECT_EQ(tiro_calculate_uncompressed_file_size("/fs/images/pkg.tar.gz", "Version.der"), 1234u);
    EXPECT_EQ(tiro_calculate_uncompressed_file_size("/fs/images/pkg.tar.gz", "data.bin"), 77u);
    // An absent member and an absent archive both give 0, which is also what an empty member would
    // measure.
    EXPECT_EQ(tiro_calculate_uncompressed_file_size("/fs/images/pkg.tar.gz", "absent"), 0u);
    EXPECT_EQ(tiro_calculate_uncompressed_file_size("/fs/images/none.tar.gz", "Version.der"), 0u);
    // A member name from a package list cannot reach a shell.
    EXPECT_EQ(tiro_calculate_uncompressed_file_size("/fs/images/pkg.tar.gz",
                                                    "x\"; touch /fs/images/pwned; \""),
              0u);
    EXPECT_FALSE(sandbox.Exists("/fs/images/pwned"));
}

// The caller supplies both buffers and gets the active partition in the first and the passive one
// in the second. Swapping them would point an update at the running image, so the two names are
// checked separately.
TEST_F(CommandUtilsTest, ActivePartitionsFromThePartitionLibrary) {
    char active[128] = {};
    char passive[128] = {};
    EXPECT_EQ(TIRO_Get_Active_Part_ProdHW(active, passive), 0);
    EXPECT_STREQ(active, "/dev/hd0t177");
    EXPECT_STREQ(passive, "/dev/hd0t178");
    EXPECT_EQ(TIRO_Get_Active_Part_ProdHW(nullptr, passive), -2);
}

TEST_F(CommandUtilsTest, CaptureRunnerBoundsTheOutputAndTellsHowTheProgramEnded) {
    std::string output;
    // Far more than a pipe holds: the program still ends, and only the bound is kept.
    plat::ProcessResult run = TIRO_ExecuteArgvCapture({"head", "-c", "300000", "/dev/zero"}, output, 4096);
    EXPECT_TRUE(run.Succeeded());
    // Of the 300000 bytes written only 4096 are kept. The rest is still read, since a program left
    // with a full pipe would never end.
    EXPECT_EQ(output.size(), 4096u);
    // The text already in output stays in front, so the runner appends and the caller has to
    // clear. A bound of 0 does not cut this output at all.
    output = "kept ";
    run = TIRO_ExecuteArgvCapture({"sh", "-c", "echo 3; exit 7"}, output, 0);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(output, "kept 3\n");
    output.clear();
    run = TIRO_ExecuteArgvCapture({"sh", "-c", "kill -TERM $$"}, output, 16);
    // After a signal there is no exit code to look at: exited is false and termSignal holds the
    // number instead.
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(run.termSignal, SIGTERM);
    run = TIRO_ExecuteArgvCapture({"no_such_program_here"}, output, 16);
    // A third kind of ending: the program never started. An empty argument list is reported in the
    // same field, so startError has to be looked at before the other two.
    EXPECT_NE(run.startError, 0);
    run = TIRO_ExecuteArgvCapture({}, output, 16);
    EXPECT_NE(run.startError, 0);
}

}  // namespace
