// The simulator's signed USB update, run as a real process with the daemon of this build: the
// update copied into the install cache, killed in the middle of the second copy and resumed, and a
// stick folder that is not there refused before anything is built.
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

const char* const kModule = "/simulated/module";

TEST(UsbUpdateScenario, KilledInTheSecondCopyTheUpdateResumes) {
    tiro_test::SandboxRoot sandbox;
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox,
        {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--scenario", "usb_stick",
         "--kill-during-copy", "--seconds", "90"},
        150000);
    tiro_test::ExpectCleanEnd(
        run, {"throwaway PKI (openssl)", "HMI_MID <- TIRO_MSG_UPDATE_STATUS (182) from ZURIDIZ_ORA: package 2 of 3",
              "SIGKILL to the daemon", "the daemon: DOZOZO:: Pkg application.tar.gz already copied/downloaded to cache",
              "/fs/images/tiro_installcache/voice.tar.gz SHA-256 ",
              "TiroMgrThread <- ETIRO_Manager_DownloadSuccess (1804) from InstallThread",
              "scenario usb_stick: every expectation met; update outcome: download success"});
    EXPECT_EQ(run.printed.find("!! expected"), std::string::npos) << run.printed;
}

TEST(UsbUpdateScenario, AStickThatIsNoFolderIsRefused) {
    tiro_test::SandboxRoot sandbox;
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox,
        {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--scenario", "usb_stick", "--stick",
         sandbox.host() + "/no_such_stick"},
        60000);
    ASSERT_TRUE(run.ended) << run.printed;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.printed;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.printed;
    EXPECT_NE(run.printed.find("no_such_stick is not a folder"), std::string::npos) << run.printed;
    EXPECT_EQ(run.printed.find("started, pid"), std::string::npos) << "no daemon is started\n" << run.printed;
}

}  // namespace
