// The scenario "vehicle_answers": the vehicle of the sandbox's table answers outbound ECU
// requests, and the module's main thread sorts the answers. The scenario sends the requests on the
// inventory's behalf, outside any inventory generation (reply queue "ZURIDIZ_ORA"): the presence of the three ECUs of the default vehicle, the head unit's trouble
// codes, a DID value nobody waits for, and the four data-blob DIDs.
#include <cstring>
#include <memory>

#include "common/tiro_messages.h"
#include "inventory/outbound_requests.h"
#include "platform/mc.h"
#include "tools/simulator/peer_power.h"

namespace sim {
namespace {

const int kAnswerMs = 5000;

struct Ask {
    uint8_t target;
    uint8_t b0, b1, b2;
    uint32_t appId;
};

const Ask kAsks[] = {
    {0xD0, 0x22, 0xD1, 0x00, 0x7D0},     {0x26, 0x22, 0xD1, 0x00, 0x726},     {0xE0, 0x22, 0xD1, 0x00, 0x7E0},
    {0xD0, 0x19, 0x02, 0x08, 0x7D0},     {0x26, 0x22, 0xF1, 0x88, 0xF188},    {0xD0, 0x22, 0xF1, 0x11, 0xF111DB},
    {0xD0, 0x22, 0xF1, 0x13, 0xF113DB},  {0xD0, 0x22, 0xF1, 0x88, 0xF188DB},  {0xD0, 0x22, 0xD7, 0x04, 0xD704DB},
};

// One request as the module's inventory builds it, sent to the service under the module's name.
bool SendAsModule(const Ask& a) {
    std::unique_ptr<uint8_t[]> msg(new uint8_t[sizeof(VSOutboundDiagRequest) + sizeof(VSOutboundDiagContext)]());
    VSOutboundDiagRequest request{};
    request.ADataBufferLength = 3;
    request.SourceAddress = TIRO_HEAD_UNIT_ADDRESS;
    request.TargetAddress = a.target;
    request.ADataBuffer[0] = a.b0;
    request.ADataBuffer[1] = a.b1;
    request.ADataBuffer[2] = a.b2;
    VSOutboundDiagContext context{};
    std::strncpy(context.ReplyQueueName, TIRO_APP_NAME, sizeof context.ReplyQueueName - 1);
    context.AppID = a.appId;
    std::memcpy(msg.get(), &request, sizeof request);
    std::memcpy(msg.get() + sizeof request, &context, sizeof context);
    const plat::SenderPtr sender(McOpenSender(TIRO_DIAG_SERVICE));
    return sender && McSend(sender.get(), TIRO_APP_NAME, DIAG_OUTBOUND_REQ,
                            static_cast<uint32_t>(sizeof request + sizeof context), msg.get()) == FWK_SUCCESS;
}

std::string Forwarded(uint32_t id) {
    return Format("Success: Sent the message [ID %x] from %s to %s successfully", id, TIRO_APP_NAME,
                  TIRO_DIL_THREAD_NAME);
}

void Run(Context& ctx) {
    if (!StartAndWake(ctx)) return;
    ctx.Step("vehicle: outbound requests on the inventory's behalf, answered from the vehicle table");
    for (const Ask& a : kAsks) {
        if (!ctx.Expect(SendAsModule(a), "a request to VS_DiagService")) return;
        ctx.Expect(ctx.peer(TIRO_DIAG_SERVICE).WaitFor(DIAG_OUTBOUND_REQ, ctx.Budget(kAnswerMs)),
                   "VS_DiagService takes the request");
    }
    ctx.Step("the main thread hands the answers on to TiroDILReqHandlerThread");
    ctx.Expect(ctx.WaitForDaemonLog(Forwarded(TIRO_OB_FWD_DID_MESSAGE), ctx.Budget(kAnswerMs), 3),
               "three presence answers forwarded (435)");
    ctx.Expect(ctx.WaitForDaemonLog(Forwarded(TIRO_OB_FWD_DTC_MESSAGE), ctx.Budget(kAnswerMs)),
               "the trouble-code answer forwarded (436)");
    ctx.Expect(ctx.DaemonLogContains("DTC 0 Data = 9A011308"), "the head unit's trouble code logged");
    ctx.Expect(ctx.WaitForDaemonLog(Forwarded(TIRO_OB_FWD_DBDID_MESSAGE), ctx.Budget(kAnswerMs), 4),
               "four data-blob answers forwarded (437)");
    ctx.Expect(ctx.WaitForDaemonLog("DID answer for AppID f188 is not awaited; dropped", ctx.Budget(kAnswerMs)),
               "the DID value nobody waits for dropped");
}

const ScenarioRegistration kRegistration(
    "vehicle_answers", "the vehicle answers outbound ECU requests from its table; the main thread sorts them", Run);

}  // namespace
}  // namespace sim
