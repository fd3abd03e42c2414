// The stand-ins of the module's programs, run as real processes the way the daemon starts them:
// "umount" answers 0 only for an existing folder inside the module root and records every call in
// the sandbox's call log; "update_part" writes an image onto a partition file in place, and
// "update_boot" replaces the boot images and prints its result, both following their test settings.
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tools/standins/standins.h"

namespace {

// The programs are looked up in the folder that belongs to the daemon's binary in this build, so
// the tests run those and not the host's own tools.
std::string Standin(const std::string& name) {
    return standin::FolderBeside(TIRO_BINARY_DIR "/zuridiz_ora") + "/" + name;
}

// The shell's result is a wait status, in which exit code 1 typically appears as 256; WEXITSTATUS
// brings it back to 1. For a process that did not exit normally the raw status is returned.
int ExitCode(const std::string& line) {
    const int status = tiro_test::Shell(line);
    return WIFEXITED(status) ? WEXITSTATUS(status) : status;
}

TEST(UmountStandin, ExistingFolderInsideTheRootOnly) {
    tiro_test::SandboxRoot root;
    // Tells the started programs where the module root lies. It is declared after the sandbox, so
    // the setting is undone before the folder goes.
    tiro_test::ScopedSetting rootSetting("TIRO_MODULE_ROOT", root.host().c_str());
    root.MakeDir("/fs/Voxa");
    root.WriteFile("/fs/images/voice_nav.img", "x");
    const std::string umount = tiro_test::ShellQuote(Standin("umount"));
    const std::string voxa = tiro_test::ShellQuote(root.Host("/fs/Voxa/"));
    EXPECT_EQ(ExitCode(umount + " -f " + voxa), 0);
    EXPECT_EQ(ExitCode(umount + " -f " + tiro_test::ShellQuote(root.Host("/fs/missing/"))), 1);
    EXPECT_EQ(ExitCode(umount + " -f " + tiro_test::ShellQuote(root.Host("/fs/images/voice_nav.img"))), 1);
    // Begins inside the root as text but climbs out: the first ".." leads to /fs, the second to
    // the root, the third above it. Comparing only the start of the path would accept it.
    EXPECT_EQ(ExitCode(umount + " -f " + tiro_test::ShellQuote(root.Host("/fs/Voxa/../../.."))), 1) << "outside";
    EXPECT_EQ(ExitCode(umount + " -f /usr"), 1) << "a host folder";
    EXPECT_EQ(ExitCode(umount), 1);
    // Refused calls are recorded as well, in order. Paths below the root lose its host part,
    // "/usr" stays as given, and ".." is kept unresolved.
    EXPECT_EQ(standin::ReadCalls(),
              (std::vector<std::string>{"umount -f /fs/Voxa/", "umount -f /fs/missing/",
                                        "umount -f /fs/images/voice_nav.img", "umount -f /fs/Voxa/../../..",
                                        "umount -f /usr", "umount"}));
}

TEST(UmountStandin, PutFirstOnPath) {
    // An existing PATH is changed where it stands and keeps its old folders behind the new one;
    // without a PATH, an entry holding only the new folder is added.
    std::vector<std::string> env{"HOME=/h", "PATH=/usr/bin:/bin"};
    standin::PutFirstOnPath(env, "/b/standins");
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/h", "PATH=/b/standins:/usr/bin:/bin"}));
    std::vector<std::string> none{"HOME=/h"};
    standin::PutFirstOnPath(none, "/b/standins");
    EXPECT_EQ(none, (std::vector<std::string>{"HOME=/h", "PATH=/b/standins"}));
}

TEST(UpdatePartStandin, WritesInPlaceKeepsTheSizeAndFollowsItsFailCount) {
    tiro_test::SandboxRoot root;
    tiro_test::ScopedSetting rootSetting("TIRO_MODULE_ROOT", root.host().c_str());
    // The sizes are chosen around the 16-byte partition: 3 bytes leave 13 old ones behind them,
    // and 17 bytes are just one too many.
    root.WriteFile("/dev/hd0t178", std::string(16, '.'));
    root.WriteFile("/tmp/small.img", "new");
    root.WriteFile("/tmp/large.img", std::string(17, 'x'));
    // Ends in a space so that each call only has to append the quoted image path.
    const std::string tool = tiro_test::ShellQuote(Standin("update_part")) + " " +
                             tiro_test::ShellQuote(root.Host("/dev/hd0t178")) + " ";
    EXPECT_EQ(ExitCode(tool + tiro_test::ShellQuote(root.Host("/tmp/small.img"))), 0);
    EXPECT_EQ(root.ReadFile("/dev/hd0t178"), "new" + std::string(13, '.'));
    EXPECT_EQ(ExitCode(tool + tiro_test::ShellQuote(root.Host("/tmp/large.img"))), 1) << "larger than the partition";
    EXPECT_EQ(ExitCode(tool + tiro_test::ShellQuote(root.Host("/tmp/missing.img"))), 1);
    // Still the result of the first call: neither refused image may have changed a byte.
    EXPECT_EQ(root.ReadFile("/dev/hd0t178"), "new" + std::string(13, '.'));
    // A file outside the module root is never written.
    const std::string outside = root.host() + ".outside";
    ASSERT_EQ(tiro_test::Shell("printf 1234 > " + tiro_test::ShellQuote(outside)), 0);
    EXPECT_EQ(ExitCode(tiro_test::ShellQuote(Standin("update_part")) + " " + tiro_test::ShellQuote(outside) + " " +
                       tiro_test::ShellQuote(root.Host("/tmp/small.img"))),
              1);
    EXPECT_EQ(tiro_test::ShellOutput("cat " + tiro_test::ShellQuote(outside)), "1234");
    // It lies beside the sandbox folder, not in it, and so has to be removed here.
    tiro_test::Shell("rm -f " + tiro_test::ShellQuote(outside));
    {
        // Two calls are to fail and the third to work. Each call is a new process, so the number
        // already used up has to outlast the single run.
        tiro_test::ScopedSetting fail("TIRO_STANDIN_UPDATE_PART_FAIL", "2");
        // New content, so that a write by one of the failing calls could be told from the "new"
        // that is already there.
        root.WriteFile("/tmp/small.img", "abc");
        const std::string call = tool + tiro_test::ShellQuote(root.Host("/tmp/small.img"));
        EXPECT_EQ(ExitCode(call), 1);
        EXPECT_EQ(ExitCode(call), 1);
        EXPECT_EQ(root.ReadFile("/dev/hd0t178"), "new" + std::string(13, '.')) << "a failed call writes nothing";
        EXPECT_EQ(ExitCode(call), 0) << "the count is used up";
        EXPECT_EQ(root.ReadFile("/dev/hd0t178"), "abc" + std::string(13, '.'));
    }
    const std::vector<std::string> calls = standin::ReadCalls();
    // Seven calls with two entries each: the call itself, then "=" with the name and the result.
    // Entry 3 is therefore the result of the second call, the image that was too large.
    ASSERT_EQ(calls.size(), 14u);
    EXPECT_EQ(calls[0], "update_part /dev/hd0t178 /tmp/small.img");
    EXPECT_EQ(calls[1], "=update_part 0");
    EXPECT_EQ(calls[3], "=update_part 1");
}

TEST(UpdateBootStandin, ReplacesBothImagesAndPrintsItsResult) {
    tiro_test::SandboxRoot root;
    tiro_test::ScopedSetting rootSetting("TIRO_MODULE_ROOT", root.host().c_str());
    // Longer than its replacement on purpose: the exact comparison below fails if any old tail
    // remains, the opposite of update_part, which keeps it.
    root.WriteFile("/dev/ifs.img", "old ifs, longer than the new one");
    root.WriteFile("/dev/mlo.img", "old mlo");
    root.WriteFile("/x/QNX-IFS", "new ifs");
    root.WriteFile("/x/MLO", "new mlo");
    const std::string tool = tiro_test::ShellQuote(Standin("update_boot"));
    const std::string args = " -i " + tiro_test::ShellQuote(root.Host("/x/QNX-IFS")) + " -m " +
                             tiro_test::ShellQuote(root.Host("/x/MLO"));
    // The result is read from the printed text, not from the exit code as with the other two
    // programs.
    EXPECT_EQ(tiro_test::ShellOutput(tool + args), "0\n");
    EXPECT_EQ(root.ReadFile("/dev/ifs.img"), "new ifs");
    EXPECT_EQ(root.ReadFile("/dev/mlo.img"), "new mlo");
    // Put back to the old text, since the file already holds "new mlo" and a wrong write would go
    // unnoticed.
    root.WriteFile("/dev/mlo.img", "old mlo");
    EXPECT_EQ(tiro_test::ShellOutput(tool + " -i " + tiro_test::ShellQuote(root.Host("/x/QNX-IFS")) + " -m " +
                                     tiro_test::ShellQuote(root.Host("/x/none"))),
              "1\n");
    EXPECT_EQ(root.ReadFile("/dev/mlo.img"), "old mlo") << "nothing written for a missing file";
    {
        // The image still holds the old text from the refused call, so finding the new one
        // afterwards proves that the work was done.
        tiro_test::ScopedSetting print("TIRO_STANDIN_UPDATE_BOOT_PRINT", "done");
        EXPECT_EQ(tiro_test::ShellOutput(tool + args), "done");
        EXPECT_EQ(root.ReadFile("/dev/mlo.img"), "new mlo") << "the text replaces the number, not the work";
    }
    {
        // A count of 1 fails the first call only; the second, under the same setting, succeeds
        // again.
        tiro_test::ScopedSetting fail("TIRO_STANDIN_UPDATE_BOOT_FAIL", "1");
        root.WriteFile("/dev/mlo.img", "old mlo");
        EXPECT_EQ(tiro_test::ShellOutput(tool + args), "1\n");
        EXPECT_EQ(root.ReadFile("/dev/mlo.img"), "old mlo");
        EXPECT_EQ(tiro_test::ShellOutput(tool + args), "0\n");
    }
    const std::vector<std::string> calls = standin::ReadCalls();
    // Five calls with two entries each. Entry 5 is the third call's result and records the text it
    // printed in place of a number.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0], "update_boot -i /x/QNX-IFS -m /x/MLO");
    EXPECT_EQ(calls[1], "=update_boot 0");
    EXPECT_EQ(calls[5], "=update_boot done");
}

}  // namespace
