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
#include "tools/simulator/peer_power.h"
#include "tools/simulator/usb_stick.h"
#include "tools/simulator/usb_update.h"

namespace sim {
namespace {

const int kAnswerMs = 5000;
const int kSettleMs = 1000;
// The provisioning step clears these trouble-code bits, in this order.
const uint32_t kClearedBits[] = {5, 4, 7, 6};

// Every trouble-code bit message the diagnostic service got so far, oldest first.
std::vector<DiagDtcBitMessage> DtcMessages(Context& ctx) {
    std::vector<DiagDtcBitMessage> bits;
    Received msg;
    while (ctx.peer(TIRO_DIAG_SERVICE).WaitFor(DIAG_DTC_BIT_REQ, 0, &msg)) {
        DiagDtcBitMessage bit{};
        if (msg.payload.size() != sizeof bit) continue;
        std::memcpy(&bit, msg.payload.data(), sizeof bit);
        bits.push_back(bit);
    }
    return bits;
}

// True when the four bits were cleared one after the other, in their order.
bool ClearedInOrder(const std::vector<DiagDtcBitMessage>& bits) {
    const size_t n = sizeof kClearedBits / sizeof kClearedBits[0];
    for (size_t start = 0; start + n <= bits.size(); ++start) {
        bool all = true;
        for (size_t k = 0; k < n && all; ++k) {
            const uint32_t bit = bits[start + k].bit;
            const uint32_t value = bits[start + k].value;
            all = bit == kClearedBits[k] && value == 0;
        }
        if (all) return true;
    }
    return false;
}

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
    const std::vector<DiagDtcBitMessage> bits = DtcMessages(ctx);
    std::string shown;
    for (const DiagDtcBitMessage& b : bits) {
        const uint32_t bit = b.bit;
        const uint32_t value = b.value;
        shown += Format("%s%u %s", shown.empty() ? "" : ", ", static_cast<unsigned>(bit), value ? "set" : "cleared");
    }
    Say("   VS_DiagService got DTC bits: " + (shown.empty() ? std::string("none") : shown));
    ctx.Expect(ClearedInOrder(bits), "DTC bits 5, 4, 7 and 6 cleared, in this order");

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
