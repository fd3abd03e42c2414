// The stand-ins of the module's programs, run as real processes the way the daemon starts them:
// "umount" answers 0 only for an existing folder inside the module root and records every call in
// the sandbox's call log.
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tools/standins/standins.h"

namespace {

std::string Standin(const std::string& name) {
    return standin::FolderBeside(TIRO_BINARY_DIR "/zuridiz_ora") + "/" + name;
}

int ExitCode(const std::string& line) {
    const int status = tiro_test::Shell(line);
    return WIFEXITED(status) ? WEXITSTATUS(status) : status;
}

TEST(UmountStandin, ExistingFolderInsideTheRootOnly) {
    tiro_test::SandboxRoot root;
    tiro_test::ScopedSetting rootSetting("TIRO_MODULE_ROOT", root.host().c_str());
    root.MakeDir("/fs/Voxa");
    root.WriteFile("/fs/images/voice_nav.img", "x");
    const std::string umount = tiro_test::ShellQuote(Standin("umount"));
    const std::string voxa = tiro_test::ShellQuote(root.Host("/fs/Voxa/"));
    EXPECT_EQ(ExitCode(umount + " -f " + voxa), 0);
    EXPECT_EQ(ExitCode(umount + " -f " + tiro_test::ShellQuote(root.Host("/fs/missing/"))), 1);
    EXPECT_EQ(ExitCode(umount + " -f " + tiro_test::ShellQuote(root.Host("/fs/images/voice_nav.img"))), 1);
    EXPECT_EQ(ExitCode(umount + " -f " + tiro_test::ShellQuote(root.Host("/fs/Voxa/../../.."))), 1) << "outside";
    EXPECT_EQ(ExitCode(umount + " -f /usr"), 1) << "a host folder";
    EXPECT_EQ(ExitCode(umount), 1);
    EXPECT_EQ(standin::ReadCalls(),
              (std::vector<std::string>{"umount -f /fs/Voxa/", "umount -f /fs/missing/",
                                        "umount -f /fs/images/voice_nav.img", "umount -f /fs/Voxa/../../..",
                                        "umount -f /usr", "umount"}));
}

TEST(UmountStandin, PutFirstOnPath) {
    std::vector<std::string> env{"HOME=/h", "PATH=/usr/bin:/bin"};
    standin::PutFirstOnPath(env, "/b/standins");
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/h", "PATH=/b/standins:/usr/bin:/bin"}));
    std::vector<std::string> none{"HOME=/h"};
    standin::PutFirstOnPath(none, "/b/standins");
    EXPECT_EQ(none, (std::vector<std::string>{"HOME=/h", "PATH=/b/standins"}));
}

}  // namespace
