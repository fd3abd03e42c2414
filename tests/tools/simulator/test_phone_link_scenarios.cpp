// The phone-link road of the simulator, run as real processes with the daemon of this build and
// the simulator's phone app on "TetherService" carrying the module's files to the simulator's
// cloud: the update from the check through the app to the inventory sent out after the
// activation, the same update with the daemon killed (SIGKILL) part way through a package and
// resumed from the file's size, a download paused by a USB stick, and an app that goes away
// mid-download. The runs of one test play side by side, each in a sandbox of its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::CountOf;
using tiro_test::NumberBetween;
using tiro_test::RunSimulatorsSideBySide;

const std::string kRequest = "TetherService <- TETHER_DOWNLOAD_BINARY_REQ (143) from ZURIDIZ_ORA: download request: ";
const std::string kPost = "cloud <- the phone app (TetherService): inventory of ESN SIMU2718, module id ";

TEST(PhoneLinkScenarios, TheListHoldsThem) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::ExpectCleanEnd(tiro_test::RunSimulator(sandbox, {"--list"}, 30000),
                              {"  phone_link_app_lost ", "  phone_link_pause ", "  phone_link_update "});
}

TEST(PhoneLinkScenarios, UpdateThroughTheAppAndAKilledDownloadResumedFromTheFileSize) {
    const std::vector<tiro_test::SimulatorRun> runs = RunSimulatorsSideBySide({
        {{"--scenario", "phone_link_update"},
         {"TetherService -> TETHER_APP_CONNECTED (184) to ZURIDIZ_ORA: the phone app connects, AppID 4711",
          "TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from ZURIDIZ_ORA: {3, 2}",
          "TetherService <- TETHER_POST_TO_CLOUD_REQ (164) from ZURIDIZ_ORA: deliver to the cloud: AppID 4711, "
          "/fs/images/tiro_cache/Encoded_Interrogator_Log.xml",
          kPost + "1, ", "3 ECUs (tag checked)",
          "cloud -> answer to module id 1: an ODL (signed, mode 2) and the manifest (encrypted and signed, mode 3)",
          "TetherService -> TETHER_KORAP_PKT_AVAILABLE (185) to ZURIDIZ_ORA: AppID 4711, /tmp/tether_cloud_answer_1.json",
          "TetherService <- TETHER_PKG_AVAILABILITY_TO_TIRO (144) from ZURIDIZ_ORA: the module took the cloud's answer",
          "TiroMgrThread <- ETIRO_Manager_Found_BOM (1812) from TiroAppConsUpdatThread",
          kRequest + "total 0, offset 0, remaining 0, AppID 4711, name \"Dummy_package.tar.gz\", location http://127.0.0.1:",
          "/pkg/application.tar.gz", "/pkg/voice.tar.gz",
          "TetherService -> TETHER_BINARY_PKG_AVAILABLE (186) to ZURIDIZ_ORA: chunk of ",
          "HMI_MID <- TIRO_HMI_CU_PROGRESS (209) from ZURIDIZ_ORA: cloud update ",
          "/fs/images/tiro_cache/voice.tar.gz: ", "equal to the served file",
          "TiroMgrThread <- ETIRO_Manager_DownloadSuccess (1804) from InstallThread",
          "update_part: passive partition B <- apps.tar.gz",
          "voice image moved into place: /fs/images/voice_new.img equal to the package's",
          "PowerManager <- PM_COLD_REBOOT_CMD (0xF40E) from ZURIDIZ_ORA: cold reboot, value 0",
          "end state: installed record /fs/rwdata/.Version/SIMU-14C301-AB_Version.inf SHA-256 ",
          // After the activation the next inventory goes out through the app, with the next module id.
          kPost + "2 (after 1), ", "the inventory after the activation went to the cloud through the phone app",
          "scenario phone_link_update: every expectation met; update outcome: installed and activated"}},
        {{"--scenario", "phone_link_update", "--kill-in", "download"},
         {"SIGKILL to the daemon's process group", "bytes of /fs/images/tiro_cache/voice.tar.gz downloaded",
          "the resumed TETHER_DOWNLOAD_BINARY_REQ asked from byte ", "/fs/images/tiro_cache/voice.tar.gz: ",
          "update_part: passive partition B <- apps.tar.gz",
          "scenario phone_link_update: every expectation met; update outcome: installed and activated"}},
    });
    ASSERT_EQ(runs.size(), 2u);
    const std::string& update = runs[0].printed;
    // One request per package, each with the AppID and the fixed name; no HTTP for the packages.
    EXPECT_EQ(CountOf(update, kRequest), 2u) << update;
    EXPECT_EQ(CountOf(update, "cloud <- GET /pkg/"), 0u) << update;
    EXPECT_EQ(CountOf(update, "TETHER_POST_TO_CLOUD_REQ (164) from ZURIDIZ_ORA"), 2u) << update;
    EXPECT_EQ(CountOf(update, "[NOT "), 0u) << update;
    // The resumed request starts at the bytes the killed download left in the cache, and the file
    // it then completes equals the served one.
    const std::string& resumed = runs[1].printed;
    const long long onDisk = NumberBetween(resumed, "the phone app: /fs/images/tiro_cache/voice.tar.gz holds ", " bytes");
    EXPECT_GT(onDisk, 0) << resumed;
    EXPECT_EQ(NumberBetween(resumed, "the resumed TETHER_DOWNLOAD_BINARY_REQ asked from byte ", ":"), onDisk) << resumed;
    EXPECT_EQ(CountOf(resumed, kRequest), 3u) << resumed;
    EXPECT_GT(NumberBetween(resumed, "tiro_cache/voice.tar.gz: ", " bytes, equal to the served file"), onDisk) << resumed;
}

TEST(PhoneLinkScenarios, APauseByAUsbStickAndALostApp) {
    const std::vector<tiro_test::SimulatorRun> runs = RunSimulatorsSideBySide({
        {{"--scenario", "phone_link_pause"},
         {"TetherService <- TETHER_DOWNLOAD_PAUSE_REQ (162) from ZURIDIZ_ORA: pause the download: AppID 4711, 0",
          "TetherService -> TETHER_DOWNLOAD_PAUSE_RES (163) to ZURIDIZ_ORA: AppID 4711, 1: paused",
          "TiroMgrThread <- ETIRO_Manager_DownloadFail (1805) from InstallThread: error 30 in phase 1, once",
          "the pause timer expired after the app's answer: no second pause result",
          "the later TETHER_DOWNLOAD_BINARY_REQ asked from byte ",
          "scenario phone_link_pause: every expectation met"}},
        {{"--scenario", "phone_link_app_lost"},
         {"notify TetherSrv/OnAppUnregistered: the phone app leaves, AppID 4711 (104 bytes)",
          "TiroMgrThread <- ETIRO_Manager_MediumDisconnected (1802) from ZURIDIZ_ORA: {3, 2}",
          "InstallThread <- DOWNLOAD_MediumDisconnected (1831) from ZURIDIZ_ORA",
          "TiroMgrThread <- ETIRO_Manager_DownloadFail (1805) from InstallThread: error 16 in phase 1, once",
          "scenario phone_link_app_lost: every expectation met"}},
    });
    ASSERT_EQ(runs.size(), 2u);
    // The app stopped writing when it paused: no chunk of the first download after its answer.
    const std::string& paused = runs[0].printed;
    const size_t answer = paused.find("TETHER_DOWNLOAD_PAUSE_RES (163)");
    const size_t later = paused.find("a later check through the app");
    ASSERT_NE(answer, std::string::npos) << paused;
    ASSERT_NE(later, std::string::npos) << paused;
    EXPECT_EQ(paused.substr(answer, later - answer).find("TETHER_BINARY_PKG_AVAILABLE (186)"), std::string::npos) << paused;
}

}  // namespace
