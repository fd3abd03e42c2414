// The simulator's vehicle, run as a real process with the daemon of this build: the default
// vehicle answers each outbound request as its table says, and the daemon's main thread hands the
// answers on.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

// The run's printed text shows what went over the diagnostic channels, and the files read
// afterwards show what the daemon made of it and which vehicle was simulated. Both are needed,
// since an answer that was sent is not yet an answer that was handled.
const char* const kModule = "/simulated/module";

TEST(VehicleScenario, TheDefaultVehicleAnswersFromItsTable) {
    tiro_test::SandboxRoot sandbox;
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox,
        {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--scenario", "vehicle_answers",
         "--seconds", "40"},
        90000);
    const std::string out = "VS_OutBoundDiagService -> DIAG_OUTBOUND_RESP (0xF00A) to ZURIDIZ_ORA: ";
    // AppID ties an answer to its request, as with 0x7D0 here. It need not be an ECU address: the
    // DID reads carry 0xF188 and 0xD704DB instead.
    tiro_test::ExpectCleanEnd(
        run, {"VS_DiagService, VS_OutBoundDiagService",
              "VS_DiagService <- DIAG_OUTBOUND_REQ (0xF009) from ZURIDIZ_ORA: target 0xD0, ReadDataByIdentifier DID "
              "D100, AppID 0x7D0, source 0xD0, reply to ZURIDIZ_ORA",
              out + "status 0, AppID 0x7D0, 4 bytes 62 D1 00 01 (present)",
              out + "status 0, AppID 0x726, 4 bytes 62 D1 00 01 (present)",
              out + "status 2, AppID 0x7E0, 0 bytes (no answer from the ECU)",
              "target 0xD0, ReadDTCInformation sub-function 02 mask 08, AppID 0x7D0",
              out + "status 0, AppID 0x7D0, 7 bytes 59 02 FF 9A 01 13 08 (1 trouble code)",
              out + "status 0, AppID 0xF188, 17 bytes 62 F1 88 53 49 4D 55 2D 31 34 43 31 ... (DID F188 value)",
              out + "status 0, AppID 0xD704DB, 7 bytes 62 D7 04 1A 2B 3C 4D (DID D704 value)",
              "scenario vehicle_answers: every expectation met"});
    const std::string log = sandbox.ReadFile(std::string(kModule) + "/tmp/zuridiz_ora.log");
    // These are the last four bytes of the 59 02 FF answer: the code 9A0113 and its status 08.
    EXPECT_NE(log.find("DTC 0 Data = 9A011308"), std::string::npos);
    // An answer the daemon is not waiting for must be dropped, though the vehicle sent it with
    // status 0. The log writes the AppID in lower case, unlike the simulator's 0xF188.
    EXPECT_NE(log.find("DID answer for AppID f188 is not awaited; dropped"), std::string::npos);
    EXPECT_NE(sandbox.ReadFile(std::string(kModule) + "/vehicle.txt").find("ecu 7E0 absent"), std::string::npos);
}

}  // namespace
