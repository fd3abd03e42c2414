// The Wi-Fi cloud and provisioning roads of the simulator, run as real processes with the daemon
// of this build against the simulator's cloud on 127.0.0.1: the consumer update from the posted
// inventory to the activation's second post, an ODL-only answer, a download killed with SIGKILL
// in the middle of a package and resumed, the provisioning from the manifest's GET to the next
// start, a killed manifest GET asked again, and a server that answers 500. The runs of one test
// play side by side, each in a sandbox of its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/wifi_prov_key.h"
#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::CountOf;
using tiro_test::NumberBetween;
using tiro_test::RunSimulatorsSideBySide;

TEST(WifiCloudScenarios, TheListHoldsThem) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::ExpectCleanEnd(tiro_test::RunSimulator(sandbox, {"--list"}, 30000),
                              {"  wifi_cloud_no_update ", "  wifi_cloud_resume ", "  wifi_cloud_update ",
                               "  wifi_provisioning ", "  wifi_provisioning_fail "});
}

TEST(WifiCloudScenarios, ConsumerUpdateNoUpdateAndAResumedDownload) {
    const std::string post = "cloud <- POST /cu: inventory of ESN SIMU2718, module id ";
    const std::vector<tiro_test::SimulatorRun> runs = RunSimulatorsSideBySide({
        {{"--scenario", "wifi_cloud_update"},
         {post + "1, ", "3 ECUs (tag checked)",
          "cloud -> answer to module id 1: an ODL (signed, mode 2) and the manifest (encrypted and signed, mode 3)",
          "TiroMgrThread <- ETIRO_Manager_Found_BOM (1812) from TiroWifiConsUpdatThread",
          "cloud <- HEAD /pkg/application.tar.gz", "cloud <- GET /pkg/voice.tar.gz",
          "HMI_MID <- TIRO_HMI_CU_PROGRESS (209) from ZURIDIZ_ORA: cloud update ",
          "status files: /fs/images/tiro_cache/Tiro_base64_cloud_msg.txt holds a signed status frame",
          "/fs/images/tiro_cache/voice.tar.gz: ", "equal to the served file",
          "TiroMgrThread <- ETIRO_Manager_DownloadSuccess (1804) from InstallThread",
          "update_part: passive partition B <- apps.tar.gz", "update_boot: IFS and MLO written, 0",
          "voice image moved into place: /fs/images/voice_new.img equal to the package's",
          "PowerManager <- PM_COLD_REBOOT_CMD (0xF40E) from ZURIDIZ_ORA: cold reboot, value 0",
          "HMI_MID <- TIRO_HMI_SYSTEM_ACTIVATED (208) from ZURIDIZ_ORA",
          "end state: installed record /fs/rwdata/.Version/SIMU-14C101-AB_Version.inf SHA-256 ",
          // The inventory after the activation carries the next module id, also across the restart.
          post + "2 (after 1), ", "WIFI_MID got WIFI_SERVICE_CU_DIL_POSTED twice for the posted inventory",
          "scenario wifi_cloud_update: every expectation met; update outcome: installed and activated"}},
        {{"--scenario", "wifi_cloud_no_update"},
         {post + "1, ", "cloud -> answer to module id 1: an ODL only (signed, mode 2): no update",
          "TiroMgrThread <- ETIRO_Manager_NoSWUpdateAvailable (1811) from TiroWifiConsUpdatThread",
          "the update state machine is back in sIdle (evOdl)", "scenario wifi_cloud_no_update: every expectation met"}},
        {{"--scenario", "wifi_cloud_resume"},
         {"SIGKILL to the daemon's process group", "bytes of /fs/images/tiro_cache/voice.tar.gz downloaded",
          "the resumed GET asked for bytes=", "/fs/images/tiro_cache/voice.tar.gz: ",
          "update_part: passive partition B <- apps.tar.gz",
          "scenario wifi_cloud_resume: every expectation met; update outcome: installed and activated"}},
    });
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(CountOf(runs[0].printed, "WIFI_MID <- WIFI_SERVICE_CU_DIL_POSTED (0x2017) from ZURIDIZ_ORA"), 2u)
        << runs[0].printed;
    EXPECT_EQ(CountOf(runs[1].printed, "cloud <- GET /pkg/"), 0u) << runs[1].printed;
    // The resumed GET starts at the bytes the killed download left on disk, and the file the
    // download then completes equals the served one.
    const std::string& resumed = runs[2].printed;
    const long long onDisk = NumberBetween(resumed, "tiro_cache/voice.tar.gz holds ", " bytes after the kill");
    EXPECT_GT(onDisk, 0) << resumed;
    EXPECT_EQ(NumberBetween(resumed, "GET /pkg/voice.tar.gz, Range: bytes=", "-"), onDisk) << resumed;
    EXPECT_EQ(CountOf(resumed, "Range: bytes="), 1u) << resumed;
    EXPECT_GT(NumberBetween(resumed, "tiro_cache/voice.tar.gz: ", " bytes, equal to the served file"), onDisk)
        << resumed;
}

TEST(WifiCloudScenarios, ProvisioningAKilledManifestGetAndAServerError) {
    if (TIRO_WifiProvKeyState() != TiroWifiKeyState::kUsable)
        GTEST_SKIP() << "built without a provisioning key: the module never joins the access point";
    const std::string get = "cloud <- GET /getswlist.aspx: VIN 1FTEW1E50KFA12345, ESN SIMU2718";
    const std::vector<tiro_test::SimulatorRun> runs = RunSimulatorsSideBySide({
        {{"--scenario", "wifi_provisioning"},
         {"TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from ZURIDIZ_ORA: {2, 1}", get,
          "TiroMgrThread <- ETIRO_Manager_Found_BOM (1812) from TiroWifiProvThread: evValidDire",
          "HMI_MID <- TIRO_MSG_PROV_DOWNLOAD_STATUS (245) from ZURIDIZ_ORA: provisioning download, package 1 of 2",
          "HMI_MID <- TIRO_MSG_PROV_DOWNLOAD_STATUS (245) from ZURIDIZ_ORA: provisioning download, package 2 of 2",
          "/fs/images/tiro_cache/application.tar.gz: ", "update_part: passive partition B <- apps.tar.gz",
          "PowerManager <- PM_COLD_REBOOT_CMD (0xF40E)", "HMI_MID <- TIRO_HMI_SYSTEM_ACTIVATED (208)",
          "end state: installed record /fs/rwdata/.Version/SIMU-14C201-AB_Version.inf SHA-256 ",
          "scenario wifi_provisioning: every expectation met; update outcome: installed and activated"}},
        {{"--scenario", "wifi_provisioning", "--kill-in", "manifest"},
         {"bytes of the manifest in /fs/images/tiro_cache/",
          "no /fs/images/tiro_cache/Prov_BOM.lst after the kill: the next start asks again",
          "TiroMgrThread <- ETIRO_Manager_Found_BOM (1812) from TiroWifiProvThread: evValidDire",
          "scenario wifi_provisioning: every expectation met; update outcome: installed and activated"}},
        {{"--scenario", "wifi_provisioning_fail"},
         {get, "VS_DiagService <- DIAG_DTC_BIT_REQ (0xF008) from VS_DiagService: DTC bit 5 set",
          "TiroMgrThread <- ETIRO_Manager_NoSWUpdateAvailable (1811) from TiroWifiProvThread: evOdl",
          "the update state machine is back in sIdle (evOdl)", "scenario wifi_provisioning_fail: every expectation met"}},
    });
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(CountOf(runs[0].printed, get), 1u) << runs[0].printed;
    // The restarted module asks again: a second GET, and the manifest of that one is taken.
    EXPECT_EQ(CountOf(runs[1].printed, get), 2u) << runs[1].printed;
    EXPECT_EQ(CountOf(runs[2].printed, "cloud <- GET /pkg/"), 0u) << runs[2].printed;
}

}  // namespace
