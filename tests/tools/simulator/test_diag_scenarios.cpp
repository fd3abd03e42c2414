// The diagnostic tester scenario of the simulator, run as a real process with the daemon of this
// build: every checksum answered twice, the second time from the cache; the identity requests;
// new provisioning data whose CRC comes back. Neither the simulator's output nor the daemon's log
// ever holds a byte of the keys the tester wrote.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/wifi_prov_key.h"
#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::SandboxRoot;

const char* const kModule = "/simulated/module";

size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// Runs one scenario in the sandbox with the daemon of this build; what it printed, and the
// daemon's log into *daemonLog.
tiro_test::SimulatorRun Play(const SandboxRoot& sandbox, const std::string& scenario, std::string* daemonLog) {
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--scenario", scenario,
                  "--seconds", "90"},
        150000);
    *daemonLog = sandbox.ReadFile(std::string(kModule) + "/tmp/zuridiz_ora.log");
    return run;
}

// The eight packet keys the run left in the module's raw store (the simulated flash device is
// 8 GiB; the store is its last MiB, the keys from its byte 1 on).
std::string StoredKeys(const SandboxRoot& sandbox) {
    std::string keys(128, '\0');
    const int fd = open((sandbox.host() + kModule + "/dev/hd0").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    const off_t at = static_cast<off_t>((8ull << 30) - 0x100000 + 1);
    EXPECT_EQ(pread(fd, &keys[0], keys.size(), at), static_cast<ssize_t>(keys.size()));
    close(fd);
    return keys;
}

std::string Hex(const std::string& bytes, bool upper, const char* between) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char two[3];
        std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
        if (i > 0) out += between;
        out += two;
    }
    return out;
}

// No 8 bytes of a key in a row, and no 4 of them as hexadecimal digits in any common form.
void ExpectNoKeyByte(const std::string& text, const std::string& keys, const char* where) {
    for (size_t k = 0; k + 16 <= keys.size(); k += 16) {
        for (size_t at = k; at + 8 <= k + 16; ++at) {
            EXPECT_EQ(text.find(keys.substr(at, 8)), std::string::npos) << where << ": key bytes at " << at;
        }
        for (size_t at = k; at + 4 <= k + 16; ++at) {
            const std::string window = keys.substr(at, 4);
            for (const bool upper : {false, true}) {
                for (const char* between : {"", " "}) {
                    EXPECT_EQ(text.find(Hex(window, upper, between)), std::string::npos)
                        << where << ": key bytes at " << at << " as " << Hex(window, upper, between);
                }
            }
        }
    }
}

TEST(DiagScenarios, TheListHoldsThem) {
    SandboxRoot sandbox;
    tiro_test::ExpectCleanEnd(tiro_test::RunSimulator(sandbox, {"--list"}, 30000),
                              {"  diag_tester ", "  diag_provisioning "});
}

TEST(DiagScenarios, TheProvisioningTriggerRunsTheWifiProvisioningRoadToTheNextStart) {
    if (TIRO_WifiProvKeyState() != TiroWifiKeyState::kUsable)
        GTEST_SKIP() << "built without a provisioning key: the module never joins the access point";
    SandboxRoot sandbox;
    std::string daemonLog;
    const tiro_test::SimulatorRun run = Play(sandbox, "diag_provisioning", &daemonLog);
    tiro_test::ExpectCleanEnd(
        run, {"raw store before the trigger: provisioning flag 1, state 0",
              "VS_DiagService <- answer 147, Wi-Fi provisioning trigger acknowledged (147) from VS_DiagService: "
              "positive, transaction 0x47, 0 bytes",
              "raw store after the trigger: provisioning flag 0, state 0",
              "WIFI_MID sees ZURIDIZ_ORA subscribe to WifiSrv/Available",
              "TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from ZURIDIZ_ORA: {2, 1}",
              "cloud <- GET /getswlist.aspx: VIN 1FTEW1E50KFA12345, ESN ",
              "scenario diag_provisioning: every expectation met; update outcome: installed and activated"});
    // The trigger, not the manager's resume, started the road.
    EXPECT_EQ(Count(run.printed, "TIRO_WIFI_PROV_RESUME_DOWNLOAD"), 0u) << run.printed;
    EXPECT_NE(daemonLog.find("Got the WiFi Provisioning trigger from Diag Module"), std::string::npos);
}

TEST(DiagScenarios, TheTesterGetsEveryAnswerAndTheSecondChecksumRoundComesFromTheCache) {
    SandboxRoot sandbox;
    std::string daemonLog;
    const tiro_test::SimulatorRun run = Play(sandbox, "diag_tester", &daemonLog);
    tiro_test::ExpectCleanEnd(
        run, {"== diagnostic tester: the checksum of every component",
              "music-metadata data set: 0x", "computed over /fs/images/musicdata.img",
              "== diagnostic tester: the same again, answered from the cache files",
              "map extension data: 0x", "from the cache, daemon log: DOZOZO::CRC for partition type 7 is 0x",
              "VS_DiagService <- answer 17, EOL version (17) from VS_DiagService: positive, transaction 0x70, 24 bytes: "
              "\"14.0.1\"",
              "id 175, DID 8033 application part number: positive, transaction 0x73, 24 bytes: \"SIMU-14C000-AA\"",
              "id 192, DID F141 ECU serial number: positive, transaction 0x74, 16 bytes: \"SIMU0042\"",
              "positive, transaction 0x75, 384 bytes: part numbers ",
              "positive, transaction 0x76, 384 bytes: no part numbers",
              "136 bytes: eight packet keys and ESN SIMU0042 (the keys are not shown)",
              "the module's CRC 0x", "scenario diag_tester: every expectation met"});
    // Each data image's checksum was computed once and then answered from its cache file; the
    // application partition's three times from the cache (179 in both rounds, 31 in the second).
    for (const char* image : {"/fs/images/musicdata.img", "/fs/images/voice.img", "/fs/images/voice_nav.img",
                              "/fs/images/map.img", "/fs/images/map_ext.img"}) {
        EXPECT_EQ(Count(daemonLog, std::string("DOZOZO::CRC for ") + image + " is 0x"), 1u) << image;
    }
    for (const char* type : {"2", "4", "5", "6", "7"}) {
        EXPECT_EQ(Count(daemonLog, std::string("DOZOZO::CRC for partition type ") + type + " is 0x"), 1u) << type;
    }
    EXPECT_EQ(Count(daemonLog, "DOZOZO::CRC for partition type 3 is 0x"), 3u);
    EXPECT_TRUE(sandbox.Exists(std::string(kModule) + "/fs/rwdata/.chksum/map_ext.cksum"));

    const std::string keys = StoredKeys(sandbox);
    ASSERT_EQ(keys.size(), 128u);
    EXPECT_NE(keys, std::string(128, '\0')) << "the tester's keys were stored";
    EXPECT_FALSE(daemonLog.empty());
    EXPECT_TRUE(daemonLog.find("Provisioning Data got from Diag command are ===") != std::string::npos);
    ExpectNoKeyByte(run.printed, keys, "simulator output");
    ExpectNoKeyByte(daemonLog, keys, "daemon log");
}

}  // namespace
