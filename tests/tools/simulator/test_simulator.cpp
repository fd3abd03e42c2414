// The module simulator itself, run as a real process: the arguments it refuses, its list of
// scenarios, its lock on the sandbox, what it says when a scenario's time runs out and the
// heading of a provisioned run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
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

struct BadArguments {
    std::vector<std::string> args;  // after --root and --daemon
    std::string says;
};

// Each is refused with the usage code before anything is made: the sandbox does not appear.
TEST(SimulatorArguments, AWrongOneIsNamedWithItsValueAndNothingIsBuilt) {
    SandboxRoot sandbox;
    const BadArguments cases[] = {
        {{"--seconds", "0"}, "--seconds \"0\" is not a time limit"},
        {{"--seconds", "-3"}, "--seconds \"-3\" is not a time limit"},
        {{"--seconds", "abc"}, "--seconds \"abc\" is not a time limit"},
        {{"--seconds", "12s"}, "--seconds \"12s\" is not a time limit"},
        {{"--seconds", ""}, "--seconds \"\" is not a time limit"},
        {{"--seconds", "99999999999"}, "--seconds \"99999999999\" is not a time limit"},
        {{"--seconds"}, "--seconds needs a value"},
        {{"--scenario"}, "--scenario needs a value"},
        {{"--scenario", "nope"}, "unknown scenario \"nope\""},
        {{"--seconds5"}, "unknown argument \"--seconds5\""},
        {{"--kill-in", "copy"}, "--kill-in \"copy\" is not a state: give download, installation, toggled or manifest"},
        {{"--kill-in", "manifest"}, "--kill-in manifest is the state of the scenario wifi_provisioning, and its only one"},
        {{"--scenario", "wifi_provisioning", "--kill-in", "download"},
         "--kill-in manifest is the state of the scenario wifi_provisioning, and its only one"},
        {{"--scenario", "phone_link_update", "--kill-in", "installation"},
         "the phone-link scenarios take --kill-in download, with --scenario phone_link_update only"},
        {{"--scenario", "phone_link_pause", "--kill-in", "download"},
         "the phone-link scenarios take --kill-in download, with --scenario phone_link_update only"},
        {{"--kill-in"}, "--kill-in needs a value"},
        {{"--kill-in", "toggled", "--stick", "/nowhere"}, "--kill-in and --kill-during-copy play the simulator's own stick"},
    };
    for (const BadArguments& c : cases) {
        std::vector<std::string> args = {"--root", sandbox.host() + "/simulated/module", "--daemon",
                                         tiro_test::DaemonPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const SimulatorRun run = tiro_test::RunSimulator(sandbox, args, 30000);
        ASSERT_TRUE(run.ended) << c.says;
        EXPECT_EQ(ExitCode(run), 2) << c.says << "\n" << run.printed;
        EXPECT_TRUE(Has(run.printed, "tiro_simulator: " + c.says)) << run.printed;
        EXPECT_FALSE(sandbox.Exists("/simulated/module")) << c.says;
    }
}

TEST(SimulatorList, TheDefaultScenarioComesFirstAndIsMarked) {
    SandboxRoot sandbox;
    const SimulatorRun run = tiro_test::RunSimulator(sandbox, {"--list"}, 30000);
    tiro_test::ExpectCleanEnd(run, {"  hmi_requests ", "  usb_stick "});
    std::istringstream lines(run.printed);
    std::vector<std::string> listed;
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].rfind("  default ", 0), 0u) << run.printed;
    EXPECT_TRUE(Has(listed[0], "[default]")) << run.printed;
    for (size_t i = 1; i < listed.size(); ++i) EXPECT_FALSE(Has(listed[i], "[default]")) << listed[i];
}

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

// One second ends inside the wake-up's settle window, well before any HMI answer is waited for:
// the simulator says the time ran out and states nothing about answers.
TEST(SimulatorTime, ASecondOfHmiRequestsSaysTheTimeRanOutAndClaimsNoAnswer) {
    SandboxRoot sandbox;
    const SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", sandbox.host() + "/simulated/module", "--daemon", tiro_test::DaemonPath(), "--scenario",
                  "hmi_requests", "--seconds", "1"},
        60000);
    ASSERT_TRUE(run.ended) << run.printed;
    EXPECT_EQ(ExitCode(run), 1) << run.printed;
    EXPECT_TRUE(Has(run.printed, "!! the time ran out (--seconds 1) before: ")) << run.printed;
    EXPECT_TRUE(Has(run.printed, "scenario hmi_requests: not finished, the time ran out (--seconds 1)\n"))
        << run.printed;
    // The sandbox carries the partition tool as the module's own program.
    EXPECT_EQ(::access((sandbox.host() + "/simulated/module/sbin/update_part").c_str(), X_OK), 0);
    for (const char* claim : {"no answer", "no cloud-update check is due", "no installed records",
                              "no update details file", "!! expected:", "every expectation met"})
        EXPECT_FALSE(Has(run.printed, claim)) << claim << "\n" << run.printed;
}

TEST(SimulatorHeading, AProvisionedRunSaysProvisionedModule) {
    SandboxRoot sandbox;
    const SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", sandbox.host() + "/simulated/module", "--daemon", tiro_test::DaemonPath(), "--provisioned",
                  "--seconds", "40"},
        90000);
    tiro_test::ExpectCleanEnd(
        run, {"scenario default: no registration and no heartbeat, normal wake-up, a USB update from the stick to its "
              "activation at the next start and shutdown of a provisioned module",
              "scenario default: every expectation met"});
    EXPECT_FALSE(Has(run.printed, "unprovisioned")) << run.printed;
}

}  // namespace
