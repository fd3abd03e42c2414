// The simulator's signed USB update, run as a real process with the daemon of this build: the
// default scenario's update from the stick's insertion to the next start's activation; the
// update killed inside each of its states and resumed, which must leave the module as an
// uninterrupted run leaves it; the provisioning stick named after the VIN; and a stick folder
// that is not there refused before anything is built.
#include <sys/wait.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

const char* const kModule = "/simulated/module";

// The facts of the end state a run printed after its next start, in their order.
std::vector<std::string> EndStateOf(const std::string& printed) {
    std::vector<std::string> lines;
    std::istringstream in(printed);
    const std::string mark = "end state: ";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) lines.push_back(line.substr(at + mark.size()));
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(UsbUpdateScenario, TheDefaultScenarioInstallsTheStickAndActivatesItAtTheNextStart) {
    tiro_test::SandboxRoot sandbox;
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--seconds", "90"}, 150000);
    tiro_test::ExpectCleanEnd(
        run, {"DID 419E install status: positive, transaction 0x00, 1 byte: state 0",
              "HMI_MID <- TIRO_MSG_UPDATE_STATUS (182) from ZURIDIZ_ORA: package 3 of 3",
              "/fs/images/tiro_installcache/voice.tar.gz SHA-256 ",
              "TiroMgrThread <- ETIRO_Manager_DownloadSuccess (1804) from InstallThread",
              "TiroMgrThread <- ETIRO_Manager_InstallSuccess (1807) from InstallThread",
              "utility ran: /tmp/utility_marker holds ",
              "update_part: passive partition B <- apps.tar.gz",
              "/dev/hd0t178 begins with the package's apps.tar.gz",
              "update_boot: IFS and MLO written, 0",
              "voice image moved into place: /fs/images/voice_new.img equal to the package's",
              "partition switch pending (/var/mmcfg/toggle), image-update flag 1",
              "HMI_MID <- TIRO_MSG_INSTALLATION_COMPLETED (180) from ZURIDIZ_ORA: installed",
              "HMI_MID <- TIRO_HMI_REBOOTING (184) from ZURIDIZ_ORA",
              "PowerManager <- VHMMODE_COMPLETE_CMD (0xF40D) from ZURIDIZ_ORA: vehicle-health mode ends, value 1",
              "PowerManager <- PM_COLD_REBOOT_CMD (0xF40E) from ZURIDIZ_ORA: cold reboot, value 0",
              "next start: active partition /dev/hd0t178 (was /dev/hd0t177), image-update flag 2 (was 1)",
              "HMI_MID <- TIRO_HMI_SYSTEM_ACTIVATED (208) from ZURIDIZ_ORA",
              "end state: installed record /fs/rwdata/.Version/SIMU-14C001-AB_Version.inf SHA-256 ",
              "end state: installed record /fs/rwdata/.Version/SIMU-14C002-AB_Version.inf SHA-256 ",
              "end state: active partition /dev/hd0t178 SHA-256 ", "end state: image-update flag 3",
              "the end state is the one an uninterrupted run leaves",
              "scenario default: every expectation met; update outcome: installed and activated"});
    EXPECT_EQ(run.printed.find("!! expected"), std::string::npos) << run.printed;
}

// The uninterrupted run and the three killed ones run side by side, each in a sandbox of its
// own; every killed one must end with the uninterrupted one's records, active partition and
// content, image-update flag and boot-image checksums.
TEST(UsbUpdateScenario, KilledInsideEachStateTheUpdateEndsAsAnUninterruptedOne) {
    struct Run {
        std::string killIn;  // "" uninterrupted
        std::vector<std::string> lines;
    };
    const std::vector<Run> runs = {
        {"", {}},
        {"download",
         {"bytes of /fs/images/tiro_installcache/voice.tar.gz copied",
          "the daemon: DOZOZO:: Pkg application.tar.gz already copied/downloaded to cache"}},
        {"installation", {"while update_part writes /dev/hd0t178", "resumed installation"}},
        {"toggled", {"right after the partitions were toggled", "resumed installation"}},
    };
    std::vector<std::unique_ptr<tiro_test::SandboxRoot>> sandboxes;
    std::vector<std::unique_ptr<tiro_test::SimulatorProcess>> processes;
    for (const Run& r : runs) {
        sandboxes.push_back(std::make_unique<tiro_test::SandboxRoot>());
        std::vector<std::string> args = {"--root",     sandboxes.back()->host() + kModule,
                                         "--daemon",   tiro_test::DaemonPath(),
                                         "--scenario", "usb_stick",
                                         "--seconds",  "120"};
        if (!r.killIn.empty()) args.insert(args.end(), {"--kill-in", r.killIn});
        processes.push_back(std::make_unique<tiro_test::SimulatorProcess>(*sandboxes.back(), args));
    }
    std::vector<tiro_test::SimulatorRun> ended;
    for (auto& p : processes) ended.push_back(p->Wait(180000));

    const std::vector<std::string> uninterrupted = EndStateOf(ended[0].printed);
    ASSERT_EQ(uninterrupted.size(), 6u) << ended[0].printed;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].killIn.empty() ? "uninterrupted" : "--kill-in " + runs[i].killIn);
        std::vector<std::string> lines = runs[i].lines;
        lines.push_back("scenario usb_stick: every expectation met; update outcome: installed and activated");
        if (!runs[i].killIn.empty()) lines.push_back("SIGKILL to the daemon's process group");
        tiro_test::ExpectCleanEnd(ended[i], lines);
        EXPECT_EQ(Joined(EndStateOf(ended[i].printed)), Joined(uninterrupted)) << ended[i].printed;
        // The stick announced again after the restart starts no second update that reaches the
        // user with an error before the reboot.
        EXPECT_EQ(ended[i].printed.find("TIRO_MSG_ERROR_CODE"), std::string::npos) << ended[i].printed;
    }
}

TEST(UsbUpdateScenario, AStickNamedAfterTheVinProvisionsTheModule) {
    tiro_test::SandboxRoot sandbox;
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox,
        {"--root", sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(), "--scenario", "usb_provisioning",
         "--seconds", "90"},
        150000);
    tiro_test::ExpectCleanEnd(
        run, {"update stick: 1FTEW1E50KFA12345.lst with ", "notify CANShadow/VIN: VIN 1FTEW1E50KFA12345",
              "left sIdle for sInitiation (evProvisioningMedium: a provisioning medium)",
              "raw store before: provisioning flag 0, state 0", "raw store: provisioning flag 1, state 1",
              "VS_DiagService got DTC bits: 5 cleared, 4 cleared, 7 cleared, 6 cleared",
              "HMI_MID <- TIRO_MSG_INSTALLATION_COMPLETED (180) from ZURIDIZ_ORA: installed",
              "end state: image-update flag 3",
              "scenario usb_provisioning: every expectation met; update outcome: installed and activated"});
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
