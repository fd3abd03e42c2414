// The Wi-Fi scenarios of the simulator, run as real processes with the daemon of this build:
// each ends with every expectation met, prints the exchange with the Wi-Fi service by name, and
// neither it nor the daemon's log ever holds the access point's key.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/wifi_prov_key.h"
#include "tests/support/processes.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::SandboxRoot;
using tiro_test::SimulatorRun;

// Written as seen from inside the sandbox: Play puts the sandbox's host path in front for the
// simulator, but gives ReadFile the bare path.
const char* const kModule = "/simulated/module";

// The tests ask this to choose their expected lines, because a build without a usable key ends the
// exchange before any access-point request.
bool Keyed() { return TIRO_WifiProvKeyState() == TiroWifiKeyState::kUsable; }

// Each search resumes one character after the start of the last match, so overlapping matches
// count too: "aa" is found twice in "aaa". The fragment must not be empty, as that matches at
// every position.
size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// Runs one scenario in its own sandbox; the printed lines and the daemon's log.
struct Played {
    SimulatorRun run;
    std::string daemonLog;
};
// The log is read only after RunSimulator has returned, so it covers the whole run. The sandbox
// belongs to the caller and has to outlive this call.
Played Play(const SandboxRoot& sandbox, const std::string& scenario, bool provisioned = false) {
    std::vector<std::string> args = {"--root",     sandbox.host() + kModule, "--daemon", tiro_test::DaemonPath(),
                                     "--scenario", scenario,                 "--seconds", "40"};
    if (provisioned) args.push_back("--provisioned");
    Played p;
    p.run = tiro_test::RunSimulator(sandbox, args, 90000);
    p.daemonLog = sandbox.ReadFile(std::string(kModule) + "/tmp/zuridiz_ora.log");
    return p;
}

// Whether the text holds a run of 64 hexadecimal digits, which a key would be.
bool HoldsKeyLikeRun(const std::string& text) {
    // Counts the current unbroken run and falls back to 0 at any other character: 63 digits and a
    // space give no match, a 64th digit in a row does.
    size_t run = 0;
    for (const char c : text) {
        // The cast is needed because isxdigit is undefined for negative values, which bytes above
        // 0x7F become where char is signed.
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= 64) return true;
    }
    return false;
}

// Nothing printed or logged could be the key.
void ExpectNoKey(const Played& p) {
    EXPECT_FALSE(HoldsKeyLikeRun(p.run.printed)) << p.run.printed;
    // An empty log would pass the next check without proving anything, so its absence has to fail
    // here.
    EXPECT_FALSE(p.daemonLog.empty());
    EXPECT_FALSE(HoldsKeyLikeRun(p.daemonLog));
}

// Stops at the colon before the port, so the expectation does not depend on the port number.
const char* const kCloudServer = "cloud HTTP server at http://127.0.0.1:";
// The part of the exchange shared by the connection scenarios; each of those tests copies it and
// appends its own lines.
const std::vector<std::string> kConnectionStart = {
    kCloudServer,
    "ZURIDIZ_ORA -> TIRO_WIFI_PROV_RESUME_DOWNLOAD (0x20B5) to ZURIDIZ_ORA",
    "WIFI_MID sees ZURIDIZ_ORA subscribe to WifiSrv/Available",
    "notify WifiSrv/Available",
    "WIFI_MID <- WIFI_SERVICE_MAC_REQ (770) from ZURIDIZ_ORA",
    "WIFI_MID -> WIFI_SERVICE_MAC_RES (771) to ZURIDIZ_ORA: 6 bytes",
    "WIFI_MID <- SESSION_OPEN_REQ (0xFFFF0001) from ZURIDIZ_ORA",
    "WIFI_MID -> SESSION_OPENED (1) to ZURIDIZ_ORA: session 1 granted",
    "WIFI_MID <- WIFI_SERVICE_WIFION_REQ (32) from ZURIDIZ_ORA",
};
// The closing newline belongs to the expected text: nothing may follow the digit count on that
// line, which gives the key's length and not its digits.
const char* const kAccessPointRequest =
    "WIFI_MID <- WIFI_SERVICE_CONNECT_AP_REQ (18) from ZURIDIZ_ORA: 308 bytes: SSID \"KORAPROV0\", security "
    "\"WPA2-PSK\", key: 64 digits\n";

TEST(WifiScenarios, TheListHoldsThem) {
    SandboxRoot sandbox;
    // The blanks around each name make it match as a whole word, so a longer scenario name cannot
    // stand in for it.
    tiro_test::ExpectCleanEnd(tiro_test::RunSimulator(sandbox, {"--list"}, 30000),
                              {"  wifi_provisioning_connect ", "  wifi_timeouts ", "  wifi_update_medium "});
}

TEST(WifiScenarios, ProvisioningConnectReachesTheManagerAsAProvisioningMedium) {
    SandboxRoot sandbox;
    const Played p = Play(sandbox, "wifi_provisioning_connect");
    std::vector<std::string> lines = kConnectionStart;
    // Both builds end with every expectation met, but only the keyed one gets as far as the
    // manager. There {2, 1} marks the provisioning medium, while the update scenario reports {2,
    // 2}.
    if (Keyed()) {
        lines.push_back(kAccessPointRequest);
        lines.push_back("WIFI_MID -> WIFI_SERVICE_CONNECT_AP_ACK (19) to ZURIDIZ_ORA: connected to \"KORAPROV0\"");
        lines.push_back("notify WifiSrv/Connected: SSID \"KORAPROV0\"");
        lines.push_back("TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from ZURIDIZ_ORA: {2, 1}");
    } else {
        lines.push_back("no access-point request: this build carries no provisioning key");
    }
    lines.push_back("scenario wifi_provisioning_connect: every expectation met");
    tiro_test::ExpectCleanEnd(p.run, lines);
    ExpectNoKey(p);
}

TEST(WifiScenarios, ProvisioningConnectOnAProvisionedModuleReportsNothing) {
    // Skipped before the sandbox exists, so no process is started for a build that could never
    // print the access-point request.
    if (!Keyed()) GTEST_SKIP() << "built without a provisioning key: the module never joins the access point";
    SandboxRoot sandbox;
    const Played p = Play(sandbox, "wifi_provisioning_connect", true);
    std::vector<std::string> lines = kConnectionStart;
    lines.push_back(kAccessPointRequest);
    lines.push_back("nothing goes to TiroMgrThread: the module is already provisioned");
    lines.push_back("scenario wifi_provisioning_connect: every expectation met");
    tiro_test::ExpectCleanEnd(p.run, lines);
    // The expected lines show only what was printed; silence needs a count of its own. Searching
    // for the message number alone catches the message whatever its payload.
    EXPECT_EQ(Count(p.run.printed, "(1801)"), 0u) << p.run.printed;
    ExpectNoKey(p);
}

TEST(WifiScenarios, UpdateMediumComesAndGoes) {
    SandboxRoot sandbox;
    const Played p = Play(sandbox, "wifi_update_medium");
    // There is no branch on Keyed here, so builds with and without a provisioning key must print
    // the same lines. The medium has to go with the same {2, 2} it came with.
    tiro_test::ExpectCleanEnd(
        p.run, {kCloudServer, "notify WifiSrv/Connected: SSID \"HomeNetwork\"",
                "TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from ZURIDIZ_ORA: {2, 2}",
                "notify WifiSrv/Disconnected",
                "TiroMgrThread <- ETIRO_Manager_MediumDisconnected (1802) from ZURIDIZ_ORA: {2, 2}",
                "scenario wifi_update_medium: every expectation met"});
}

TEST(WifiScenarios, ThreeTimeOutsOneColdReboot) {
    SandboxRoot sandbox;
    const Played p = Play(sandbox, "wifi_timeouts");
    std::vector<std::string> lines = kConnectionStart;
    lines.push_back("the third time-out asks the power manager for a cold reboot");
    lines.push_back("scenario wifi_timeouts: every expectation met");
    tiro_test::ExpectCleanEnd(p.run, lines);
    // Exact counts, since a line that is merely present would also allow a fourth time-out or a
    // second reboot.
    EXPECT_EQ(Count(p.run.printed, "WIFI_MID -> WIFI_SERVICE_CONN_TIMEOUT (54) to ZURIDIZ_ORA"), 3u) << p.run.printed;
    EXPECT_EQ(Count(p.run.printed, "PowerManager <- PM_COLD_REBOOT_CMD (0xF40E) from ZURIDIZ_ORA"), 1u)
        << p.run.printed;
    // The connection request is left unanswered: the module never connects.
    EXPECT_EQ(Count(p.run.printed, "WifiSrv/Connected"), 0u) << p.run.printed;
}

}  // namespace
