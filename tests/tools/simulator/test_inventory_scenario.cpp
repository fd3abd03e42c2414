// The inventory scenario run as real processes with the daemon of this build: the utility
// service's request reaches the inventory thread, the vehicle answers every request of the
// generation, the document is summarised with its data blob opened, and a second request is
// answered from the cache.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

// One simulator run is judged from two sides: the text it printed, then the files it left beneath
// the module root, so the daemon's own log has to agree with the simulator's account. The root is
// used in two forms: behind the sandbox's host path in the simulator's arguments, and bare for
// ReadFile, which takes paths inside the sandbox.
const char* const kModule = "/simulated/module";

TEST(InventoryScenario, TheVehicleIsAskedOnceAndTheDocumentIsSummarised) {
    tiro_test::SandboxRoot sandbox;
    // The simulator's own limit of 80 seconds falls before the outer 120000 ms, so a stalled
    // scenario can still report what it was waiting for.
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox,
        {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--scenario", "inventory",
         "--seconds", "80"},
        120000);
    const std::string out = "VS_OutBoundDiagService -> DIAG_OUTBOUND_RESP (0xF00A) to ZURIDIZ_ORA: ";
    // A positive answer starts with the service id plus 0x40: 62 D1 00 01 answers a 0x22 read of
    // DID D100 with the value 01, while 7F 22 22 refuses such a read. In 59 02 FF 9A 01 13 08 the
    // trouble code is 9A 01 13 with status 08, which the summary joins as 9a011308.
    tiro_test::ExpectCleanEnd(
        run, {"BT_MID -> BT_SERVICE_MAC_RES (769) to ZURIDIZ_ORA as ZURIDIZ_ORA: 6 bytes",
              "UTIL_MID -> UTIL_CMD_GEN_DIL (3) to ZURIDIZ_ORA",
              "target 0xE0, ReadDataByIdentifier DID D100, AppID 0x7E0",
              out + "status 2, AppID 0x7E0, 0 bytes (no answer from the ECU)",
              "VS_DiagService <- DIAG_OUTBOUND_REQ (0xF009) from VS_DiagService: target 0xD0, ReadDataByIdentifier DID "
              "D100, AppID 0x7D0, source 0xD0, reply to ZURIDIZ_ORA",
              out + "status 0, AppID 0x726, 4 bytes 62 D1 00 01 (present)",
              out + "status 0, AppID 0x7D0, 7 bytes 59 02 FF 9A 01 13 08 (1 trouble code)",
              "target 0x26, ReadDTCInformation sub-function 02 mask 08, AppID 0x726",
              out + "status 0, AppID 0xF188, 17 bytes 62 F1 88 53 49 4D 55 2D 31 34 43 31 ... (DID F188 value)",
              out + "status 0, AppID 0xF124, 3 bytes 7F 22 22 (DID F124 refused)",
              out + "status 0, AppID 0xD704DB, 7 bytes 62 D7 04 1A 2B 3C 4D (DID D704 value)",
              "target 0xD0, ReadDataByIdentifier DID D704, AppID 0xD704DB",
              "UTIL_MID <- UTIL_CMD_DIL_RESULT (4) from ZURIDIZ_ORA: present, /fs/images/tiro_cache/Interrogator_Log.xml",
              "node 7D0: KHUM, 5 DIDs, trouble codes: 9a011308",
              "DID F1D0 = 2:1b:2c:3d:4e:5",
              "node 7E0: PCM, 2 DIDs, trouble codes: none",
              "data blob: ",
              "key 8                    (32 hexadecimal digits, not shown)",
              "== a second request is answered from the cache without asking the vehicle",
              "scenario inventory: every expectation met"});
    const std::string log = sandbox.ReadFile(std::string(kModule) + "/tmp/zuridiz_ora.log");
    EXPECT_NE(log.find("Current DIL will be generated for source 2"), std::string::npos);
    EXPECT_NE(log.find("DTC 0 Data = 9A011308"), std::string::npos);
    // The vehicle's table must hold 7E0 as absent, or the status 2 with 0 bytes expected above
    // would have another cause.
    EXPECT_NE(sandbox.ReadFile(std::string(kModule) + "/vehicle.txt").find("ecu 7E0 absent"), std::string::npos);
    EXPECT_NE(log.find("Message Sent: DIL response from ZURIDIZ_ORA to ZURIDIZ_ORA [ID 412] to source 2"),
              std::string::npos);
    EXPECT_NE(log.find("DOZOZO:: Already Encoded[Base64] DIL is present, using the same"), std::string::npos);
}

}  // namespace
