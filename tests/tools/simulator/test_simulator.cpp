// The module simulator itself, run as a real process: its lock on the sandbox.
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::SandboxRoot;
using tiro_test::SimulatorProcess;
using tiro_test::SimulatorRun;

bool Has(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

int ExitCode(const SimulatorRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

// The first run is held (SIGSTOP) once its sandbox is built, so it holds the lock for certain
// while the second starts on the same root; then it goes on and must still meet every
// expectation.
TEST(SimulatorSandboxLock, ASecondRunOnTheSameRootNamesTheHolderAndLeavesTheSandbox) {
    SandboxRoot sandbox;
    const std::string root = sandbox.host() + "/simulated/module";
    const std::vector<std::string> args = {"--root", root, "--daemon", tiro_test::DaemonPath(), "--seconds", "40"};
    SimulatorProcess first(sandbox, args, "/first.out");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return Has(first.Printed(), "module root " + root); }, 30000))
        << first.Printed();
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    // Left in the first run's sandbox: a wipe by the second run would take it away.
    sandbox.WriteFile("/simulated/module/fs/left-by-the-test", "kept\n");

    const SimulatorRun second = tiro_test::RunSimulator(sandbox, args, 30000);
    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);

    ASSERT_TRUE(second.ended) << second.printed;
    EXPECT_EQ(ExitCode(second), 1) << second.printed;
    EXPECT_TRUE(Has(second.printed, "is in use by another simulator run, pid " + std::to_string(first.pid())))
        << second.printed;
    EXPECT_FALSE(Has(second.printed, "daemon ")) << "the second run started a daemon\n" << second.printed;
    EXPECT_EQ(sandbox.ReadFile("/simulated/module/fs/left-by-the-test"), "kept\n");
    EXPECT_EQ(sandbox.ReadFile("/simulated/module/.tiro_simulator.lock"), std::to_string(first.pid()) + "\n");

    tiro_test::ExpectCleanEnd(first.Wait(90000), {"scenario default: every expectation met"});

    // Once the first has ended the root is free again: the next run takes it and wipes what was
    // left, but for the lock file. A second is enough to build the sandbox.
    const SimulatorRun third = tiro_test::RunSimulator(
        sandbox, {"--root", root, "--daemon", tiro_test::DaemonPath(), "--seconds", "1"}, 60000);
    ASSERT_TRUE(third.ended) << third.printed;
    EXPECT_TRUE(Has(third.printed, "module root " + root)) << third.printed;
    EXPECT_FALSE(sandbox.Exists("/simulated/module/fs/left-by-the-test"));
    EXPECT_TRUE(sandbox.Exists("/simulated/module/.tiro_simulator.lock"));
}

}  // namespace
