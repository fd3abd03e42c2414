// The scenario "usb_provisioning": an unprovisioned module, the vehicle's VIN published, and a
// stick whose list is named after that VIN, which makes it a provisioning medium. Its update is
// copied and installed as a USB provisioning; the end steps mark the module provisioned (the
// flag and the state read back from the raw store) and clear the four provisioning trouble-code
// bits at the diagnostic service; then the cold reboot and the next start's activation.
#include <cstring>
#include <string>
#include <vector>

#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "tools/simulator/peer_diag.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/usb_stick.h"
#include "tools/simulator/usb_update.h"

namespace sim {
namespace {

const int kAnswerMs = 5000;
const int kSettleMs = 1000;
void Run(Context& ctx) {
    if (!ctx.Expect(!ctx.options().provisioned, "an unprovisioned module (without --provisioned)")) return;
    Say(Format("   raw store before: provisioning flag %u, state %u", static_cast<unsigned>(TIRO_Get_ProvFlag()),
               static_cast<unsigned>(TIRO_Get_ProvState())));
    if (!StartAndWake(ctx)) return;

    PlayUsbStick(ctx);

    ctx.Step("provisioning: the module is provisioned, the provisioning trouble codes are cleared");
    const unsigned flag = TIRO_Get_ProvFlag();
    const unsigned state = TIRO_Get_ProvState();
    Say(Format("   raw store: provisioning flag %u, state %u", flag, state));
    ctx.Expect(flag == 1 && state == 1, "provisioning flag 1 and state 1 in the raw store");
    ExpectProvisioningBitsCleared(ctx);

    ctx.Step("shutdown");
    PublishShutdown(ctx);
    ctx.Expect(AwaitAnswers(ctx, SHUTDOWN_COMPLETE, kAnswerMs, kSettleMs) >= 1, "SHUTDOWN_COMPLETE");
}

const ScenarioRegistration kRegistration(
    "usb_provisioning",
    "an unprovisioned module, a stick whose list is named after the published VIN: the provisioning update "
    "installed, the module provisioned and its provisioning trouble codes cleared, the cold reboot and the "
    "next start's activation, shutdown",
    Run);

}  // namespace
}  // namespace sim
