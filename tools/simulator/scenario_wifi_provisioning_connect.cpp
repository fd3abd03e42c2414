// The scenario "wifi_provisioning_connect": the update manager resumes a Wi-Fi provisioning, the
// daemon follows the Wi-Fi service from its availability to the provisioning access point, and
// the connection reaches the manager as a provisioning medium. A provisioned module connects
// too, but reports nothing.
#include <cstring>

#include "channels/medium_report.h"
#include "channels/wifi_client.h"
#include "common/tiro_messages.h"
#include "tools/simulator/cloud_server.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_wifi.h"

namespace sim {
namespace {

const int kAnswerMs = 5000;
const int kSettleMs = 1000;

// The record as it should be: the access point's SSID and security, a key, zeros elsewhere.
bool IsProvisioningRecord(const std::vector<uint8_t>& p) {
    if (p.size() != sizeof(WifiAccessPointInfo)) return false;
    WifiAccessPointInfo ap;
    std::memcpy(&ap, p.data(), sizeof ap);
    const bool ok = std::strcmp(ap.SSID, TIRO_WIFI_PROV_SSID) == 0 && std::strcmp(ap.security, TIRO_WIFI_PROV_SECURITY) == 0 &&
                    TIRO_IsWifiProvKey(ap.psk);
    std::memset(&ap, 0, sizeof ap);
    return ok;
}

void Run(Context& ctx) {
    if (!StartAndWake(ctx)) return;
    const auto cloud = StartCloudServer(ctx);
    if (!cloud) return;
    if (!StartWifiProvisioning(ctx, kAnswerMs)) return;
    Peer& wifi = ctx.peer(TIRO_WIFI_SERVICE);

    if (TIRO_WifiProvKeyState() != TiroWifiKeyState::kUsable) {
        ctx.Step("no access-point request: this build carries no provisioning key");
        ctx.Expect(ctx.WaitForDaemonLog("no connection request to the provisioning access point", ctx.Budget(kAnswerMs)),
                   "the daemon logs why it sends no connection request");
        ctx.Expect(!wifi.WaitFor(WIFI_SERVICE_CONNECT_AP_REQ, ctx.Budget(kSettleMs)), "no WIFI_SERVICE_CONNECT_AP_REQ");
        Say("   build with -DTIRO_WIFI_PROV_PSK=<64 hexadecimal digits> (scripts/run-module.sh passes a test key)");
        return;
    }

    Received ap;
    if (!ctx.Expect(wifi.WaitFor(WIFI_SERVICE_CONNECT_AP_REQ, ctx.Budget(kAnswerMs), &ap),
                    "WIFI_SERVICE_CONNECT_AP_REQ (18)")) {
        return;
    }
    ctx.Expect(IsProvisioningRecord(ap.payload), "a 308-byte record for KORAPROV0, WPA2-PSK, with a 64-digit key");

    ctx.Step("connected to the access point: the daemon reports the network to the update manager");
    if (ctx.options().provisioned) {
        ctx.Expect(ctx.WaitForDaemonLog("Module Already Provisioned! So Cannot Proceed further with WiFi provisioning.",
                                        ctx.Budget(kAnswerMs)),
                   "the provisioned module refuses the provisioning network");
        // Expect judges nothing once the time has run out: the wait may have been cut short.
        if (ctx.Expect(!ctx.WaitForDaemonLog("Medium Connected is 2:", ctx.Budget(kSettleMs)),
                       "nothing sent to TiroMgrThread")) {
            Say("   nothing goes to TiroMgrThread: the module is already provisioned");
        }
        return;
    }
    ctx.Expect(ctx.WaitForDaemonLog("module is  not provisioned yet! Can do Provisioning!", ctx.Budget(kAnswerMs)),
               "the unprovisioned module takes the provisioning network (provisioning flag 0 written)");
    ExpectWifiMediumConnected(ctx, TIRO_CHANNEL_KIND_PROVISIONING, kAnswerMs);
}

const ScenarioRegistration kRegistration(
    "wifi_provisioning_connect",
    "Wi-Fi provisioning resumed: availability, session, Wi-Fi on, the access point, a provisioning medium", Run,
    "Wi-Fi provisioning resumed on a provisioned module: the access point is joined, nothing is reported");

}  // namespace
}  // namespace sim
