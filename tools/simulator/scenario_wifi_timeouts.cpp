// The scenario "wifi_timeouts": the connection to the provisioning access point times out three
// times; the first two are only counted, the third asks the power manager for a cold reboot.
#include "channels/wifi_client.h"
#include "common/tiro_messages.h"
#include "tools/simulator/cloud_server.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_wifi.h"

namespace sim {
namespace {

const int kAnswerMs = 5000;
const int kSettleMs = 1000;
const int kTimeouts = 3;
const char* const kTimeoutLine = "DOZOZO::WiFi Connection Time out";

void Run(Context& ctx) {
    if (!StartAndWake(ctx)) return;
    const auto cloud = StartCloudServer(ctx);
    if (!cloud) return;
    // The service leaves the connection request unanswered, as when the access point is not in reach.
    SetWifiConnects(ctx, false);
    if (!StartWifiProvisioning(ctx, kAnswerMs)) return;
    if (TIRO_WifiProvKeyState() == TiroWifiKeyState::kUsable &&
        ctx.peer(TIRO_WIFI_SERVICE).WaitFor(WIFI_SERVICE_CONNECT_AP_REQ, ctx.Budget(kAnswerMs))) {
        Say("   the access point is out of reach: the connection request stays unanswered");
    }

    Peer& pm = ctx.peer("PowerManager");
    for (int i = 1; i <= kTimeouts; ++i) {
        ctx.Step(Format("WIFI_MID: connection time-out %d of %d", i, kTimeouts));
        if (!ctx.Expect(CueWifiError(ctx, WIFI_SERVICE_CONN_TIMEOUT), "the time-out reply was sent")) return;
        if (!ctx.Expect(ctx.WaitForDaemonLog(kTimeoutLine, ctx.Budget(kAnswerMs), static_cast<size_t>(i)),
                        Format("the daemon counted time-out %d", i))) {
            return;
        }
        if (i < kTimeouts) {
            ctx.Expect(!pm.WaitFor(PM_COLD_REBOOT_CMD, ctx.Budget(kSettleMs)), Format("no reboot request after time-out %d", i));
            Say(Format("   time-out %d is only counted", i));
        }
    }
    Received reboot;
    if (ctx.Expect(pm.WaitFor(PM_COLD_REBOOT_CMD, ctx.Budget(kAnswerMs), &reboot), "PM_COLD_REBOOT_CMD (0xF40E)")) {
        const std::vector<uint8_t> zero(4, 0);
        ctx.Expect(reboot.src == TIRO_APP_NAME && reboot.payload == zero, "a cold reboot request, u32 0, from ZURIDIZ_ORA");
        Say("   the third time-out asks the power manager for a cold reboot");
    }
    ctx.Expect(!pm.WaitFor(PM_COLD_REBOOT_CMD, ctx.Budget(kSettleMs)), "exactly one reboot request");
}

const ScenarioRegistration kRegistration(
    "wifi_timeouts", "three connection time-outs on the way to the access point, then one cold reboot request", Run);

}  // namespace
}  // namespace sim
