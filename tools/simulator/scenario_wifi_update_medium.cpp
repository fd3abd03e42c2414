// The scenario "wifi_update_medium": the module joins a network other than the provisioning
// access point, which the update manager gets as an update medium, and leaves it again.
#include "channels/medium_report.h"
#include "channels/wifi_client.h"
#include "tools/simulator/cloud_server.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_wifi.h"

namespace sim {
namespace {

// Upper limit of each log wait in milliseconds; Budget shortens it to what is left of the
// scenario's time.
const int kAnswerMs = 5000;
// Has to differ from the provisioning access point's SSID, since the steps below expect an update
// medium.
const char* const kNetwork = "HomeNetwork";

void Run(Context& ctx) {
    if (!StartAndWake(ctx)) return;
    const auto cloud = StartCloudServer(ctx);
    if (!cloud) return;

    ctx.Step(std::string("Wi-Fi: the module joins \"") + kNetwork + "\"");
    PublishWifiConnected(ctx, kNetwork);
    // The result is not checked: a missing line counts as a failure, yet the disconnection is
    // still played unless the scenario's time has run out.
    ctx.Expect(ctx.WaitForDaemonLog("Connectivity is established for WiFi Consumer update", ctx.Budget(kAnswerMs)),
               "the daemon takes the network for a consumer update");
    ExpectWifiMediumConnected(ctx, TIRO_CHANNEL_KIND_UPDATE, kAnswerMs);

    ctx.Step("Wi-Fi: the module leaves the network");
    PublishWifiDisconnected(ctx);
    // This line shows the sending side only; the next wait looks for the manager's own line, so a
    // message sent but not handled still fails.
    ctx.Expect(ctx.WaitForDaemonLog("FwkSendMsg ETIRO_Manager_MediumDisconnected success", ctx.Budget(kAnswerMs)),
               "the daemon reports the disconnection");
    if (ctx.Expect(ctx.WaitForDaemonLog("Medium DisConnected is 2:", ctx.Budget(kAnswerMs)),
                   "TiroMgrThread got ETIRO_Manager_MediumDisconnected for Wi-Fi")) {
        Say("   TiroMgrThread <- ETIRO_Manager_MediumDisconnected (1802) from ZURIDIZ_ORA: {2, 2}");
    }
}

const ScenarioRegistration kRegistration("wifi_update_medium",
                                         "Wi-Fi joins another network (an update medium) and leaves it", Run);

}  // namespace
}  // namespace sim
