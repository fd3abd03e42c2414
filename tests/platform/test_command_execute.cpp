/*
 * Starts real programs through Command_Execute and empties directories through UtilityDeleteFiles,
 * then judges both by return value, exception and the files left in a sandbox. The tests hand over
 * module paths such as /tmp/x and look for the effect under the SandboxRoot; root.Host gives the
 * host path where a plain system call needs one. RunProgram builds the argument vector for most
 * starts, while tests that need a null program or an argv[0] unlike the program call
 * Command_Execute directly.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_execute.h"
#include "tests/support/sandbox.h"

namespace {

// Runs `words` (program first) and waits; the vector is copied so that the call gets char*.
bool RunProgram(std::vector<std::string> words, bool searchPath = true, int wait = 1) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, so that vector must stay unchanged until the
    // call returns; the null pointer added below ends the list, as for execv.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return Command_Execute(argv[0], argv.data(), 0, wait, searchPath);
}

class CommandExecuteTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot root;
};

TEST_F(CommandExecuteTest, OnlyNormalExitWithZeroIsSuccess) {
    struct Case {
        std::vector<std::string> words;
        bool expected;
    } cases[] = {
        {{"true"}, true},
        {{"false"}, false},
        {{"sh", "-c", "exit 3"}, false},
        {{"sh", "-c", "exit 0"}, true},
        {{"sh", "-c", "kill -KILL $$"}, false},  // ended by a signal
        {{"sh", "-c", "kill -TERM $$"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(RunProgram(c.words), c.expected) << c.words.back();
    EXPECT_TRUE(RunProgram({"/bin/true"}, false));  // a full program path without the PATH search
}

// A program that cannot be started gives an exception, while false is left for one that ran and
// ended badly.
TEST_F(CommandExecuteTest, ProgramThatCannotStartThrows) {
    EXPECT_THROW(RunProgram({"tiro-no-such-program"}), std::runtime_error);
    EXPECT_THROW(RunProgram({"/nonexistent/prog"}, false), std::runtime_error);
    EXPECT_THROW(RunProgram({"true"}, false), std::runtime_error);  // no PATH search: "true" is no file
    // Even without waiting for the end, the call has to learn whether the start itself worked.
    EXPECT_THROW(RunProgram({"tiro-no-such-program"}, true, 0), std::runtime_error);
    root.WriteFile("/tmp/not-executable", "#!/bin/sh\n");
    EXPECT_THROW(RunProgram({root.Host("/tmp/not-executable")}, false), std::runtime_error);
    EXPECT_THROW(Command_Execute(nullptr, nullptr, 0, 1, true), std::runtime_error);
}

TEST_F(CommandExecuteTest, ModulePathArgumentsPointUnderTheRoot) {
    // If the argument were passed on unchanged, touch would act on the host's own /fs and the
    // sandbox would stay empty.
    EXPECT_TRUE(RunProgram({"touch", "/fs/x"}));
    EXPECT_TRUE(root.Exists("/fs/x"));
    EXPECT_TRUE(RunProgram({"mkdir", "-p", "/fs/rwdata/.Pending"}));
    EXPECT_TRUE(RunProgram({"mv", "/fs/x", "/fs/rwdata/.Pending/x"}));
    EXPECT_TRUE(root.Exists("/fs/rwdata/.Pending/x"));
    EXPECT_FALSE(root.Exists("/fs/x"));

    // The program sees host paths for its arguments, but argv[0] as given.
    EXPECT_TRUE(RunProgram({"sh", "-c", "printf '%s\\n' \"$1\" > \"$2\"", "sh", "/fs/mp/etc", "/tmp/args"}));
    EXPECT_EQ(root.ReadFile("/tmp/args"), root.Host("/fs/mp/etc") + "\n");
    // After -c and its script, sh takes the next word as $0, so the output file is named there.
    // The script turns the zero bytes of its own command line into line feeds, which puts argv[0]
    // alone on the first line.
    std::vector<std::string> words = {"/fs/argv0", "-c", "tr '\\0' '\\n' < /proc/$$/cmdline > \"$0\"",
                                      "/tmp/cmdline"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    EXPECT_TRUE(Command_Execute("sh", argv.data(), 0, 1, true));
    // The nine characters of /fs/argv0 and the line feed make the 10 compared here.
    EXPECT_EQ(root.ReadFile("/tmp/cmdline").substr(0, 10), "/fs/argv0\n");
}

TEST_F(CommandExecuteTest, NoShellInterpretation) {
    root.WriteFile("/tmp/existing", "");
    const std::vector<std::string> names = {"/tmp/a;b", "/tmp/*", "/tmp/$(id)", "/tmp/`id`", "/tmp/x y",
                                            "/tmp/q > r", "/tmp/'quoted'"};
    std::vector<std::string> words = {"touch"};
    words.insert(words.end(), names.begin(), names.end());
    EXPECT_TRUE(RunProgram(words));
    for (const std::string& name : names) EXPECT_TRUE(root.Exists(name)) << name;
    // A shell would have cut "/tmp/a;b" at the semicolon and "/tmp/x y" at the blank, leaving
    // these two files.
    EXPECT_FALSE(root.Exists("/tmp/a"));
    EXPECT_FALSE(root.Exists("/tmp/x"));
}

TEST_F(CommandExecuteTest, StartWithoutWaitingLeavesNoChild) {
    EXPECT_TRUE(RunProgram({"sh", "-c", "sleep 0.2; touch \"$0\"", "/tmp/late"}, true, 0));
    EXPECT_FALSE(root.Exists("/tmp/late"));  // the call did not wait for the program
    // Polls for up to 500 * 10 ms = 5 s, well beyond the 0.2 s the program sleeps.
    for (int i = 0; i < 500 && !root.Exists("/tmp/late"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(root.Exists("/tmp/late"));
    int status = 0;
    errno = 0;
    // With -1 for the pid, ECHILD means that this process has no child at all, neither running nor
    // ended and unreaped.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // nothing left to reap
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(CommandExecuteTest, UtilityDeleteFilesEmptiesAndKeepsTheDirectory) {
    root.WriteFile("/tmp/job/a.txt", "a");
    root.WriteFile("/tmp/job/.hidden", "h");
    root.WriteFile("/tmp/job/sub/deeper/b.bin", "b");
    root.WriteFile("/fs/keep/precious", "p");
    // Both links lead out of the directory to be emptied, so a deletion that followed them would
    // destroy the file under /fs/keep.
    ASSERT_EQ(::symlink(root.Host("/fs/keep").c_str(), root.Host("/tmp/job/link-dir").c_str()), 0);
    ASSERT_EQ(::symlink(root.Host("/fs/keep/precious").c_str(), root.Host("/tmp/job/link-file").c_str()), 0);

    EXPECT_EQ(UtilityDeleteFiles("/tmp/job"), 0);
    EXPECT_TRUE(root.Exists("/tmp/job"));
    std::vector<std::string> left;
    for (const std::string& f : root.ListFiles()) {
        if (f.rfind("/tmp/job", 0) == 0) left.push_back(f);
    }
    EXPECT_TRUE(left.empty());
    // access() follows links, and the target still exists as the next check shows, so a failure
    // here means that the link itself is gone.
    EXPECT_EQ(::access(root.Host("/tmp/job/link-dir").c_str(), F_OK), -1);
    EXPECT_EQ(root.ReadFile("/fs/keep/precious"), "p");  // links were removed, not followed

    EXPECT_EQ(UtilityDeleteFiles("/tmp/job/"), 0);  // already empty, trailing slash
    EXPECT_NE(UtilityDeleteFiles("/tmp/absent"), 0);
    EXPECT_NE(UtilityDeleteFiles("/fs/keep/precious"), 0);  // not a directory
    EXPECT_EQ(root.ReadFile("/fs/keep/precious"), "p");
    EXPECT_NE(UtilityDeleteFiles(nullptr), 0);
}

}  // namespace
