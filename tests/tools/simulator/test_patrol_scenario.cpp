// The write patrol in the simulator's main scenario with --aged-patrol, run as real processes with
// the daemon of this build: the patrol copies until the stick's download entry stops it. (Without
// the option the scenario itself expects block 5 signed by the first date.)
#include <string>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

const char* const kModule = "/simulated/module";

TEST(PatrolScenario, AnAgedBudgetCopiesUntilTheDownloadStopsThePatrol) {
    tiro_test::SandboxRoot sandbox;
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox,
        {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--seconds", "40", "--aged-patrol"},
        90000);
    tiro_test::ExpectCleanEnd(run,
                              {"aged write patrol: block 5 of /dev/hd0: {0xDEADBEAF, 0 blocks copied",
                               "the first date starts the write patrol, which copies /dev/hd0t177 onto /dev/hd0t178",
                               "write patrol: the stick's download entry has stopped it", ", frozen",
                               "/dev/hd0t178 now holds the first ", "scenario default: every expectation met"});
    const std::string log = sandbox.ReadFile(std::string(kModule) + "/tmp/zuridiz_ora.log");
    EXPECT_NE(log.find("Passive Partiton: /dev/hd0t178"), std::string::npos);
}

}  // namespace
