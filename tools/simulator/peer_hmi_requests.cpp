// The scenario "hmi_requests": the HMI asks for the software version, the about texts, the
// installed-version report and the update details and switches automatic update on and off;
// the power manager publishes the ignition count and the vehicle clock publishes the date. The
// HMI peer itself is "HMI_MID" (peer_hmi.cpp); this file only drives it and decodes the answers.
#include <cstring>
#include <string>

#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/cu_triggers.h"
#include "core/hmi_requests.h"
#include "core/power_client.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/sim.h"
#include "tools/simulator/vehicle_clock.h"

namespace sim {
namespace {

// Plays the HMI's side of a session with the daemon, from start-up to switching automatic update
// on and off. Run first has to bring the daemon through its wake-up exchange. Versions then reads
// four kinds of answer by fixed byte offsets, Triggers publishes the ignition count and the clock
// while automatic update is off, and AutomaticUpdate switches it on, which may start the check
// left pending. The last two depend on that order.
const char* const kHmi = "HMI_MID";
const int kStartMs = 15000;
const int kAnswerMs = 5000;
const int kSettleMs = 1000;

// Returns the text of a fixed-size field, ended by a zero byte, the field's size or the payload's
// end. A 25-byte field at offset 1140 of 1150 bytes yields at most 10 characters, and an offset
// past the end yields "", so short answers can be decoded without a size check first.
std::string Text(const std::vector<uint8_t>& p, size_t offset, size_t size) {
    if (offset >= p.size()) return "";
    const char* s = reinterpret_cast<const char*>(p.data() + offset);
    return std::string(s, strnlen(s, std::min(size, p.size() - offset)));
}

// Sends one request and waits for its answer; prints the decoded answer. False when none came.
bool Ask(Context& ctx, uint32_t request, const std::string& what, uint32_t answer, Received* out) {
    ctx.peer(kHmi).Send(TIRO_APP_NAME, request, nullptr, 0, what);
    return ctx.peer(kHmi).WaitFor(answer, ctx.Budget(kAnswerMs), out);
}

void Versions(Context& ctx) {
    ctx.Step("HMI: software version");
    Received m;
    if (Ask(ctx, TIRO_MSG_CCPU_VERSION_REQ, "software version", TIRO_MSG_CCPU_VERSION_RES, &m)) {
        Say("   version \"" + std::string(m.payload.begin(), m.payload.end()) + "\"");
    } else {
        // Silence is an accepted outcome for this request, unlike the three below, whose answers
        // are expected.
        ctx.RequireTime(Format("TIRO_MSG_CCPU_VERSION_RES, or %d s without it", kAnswerMs / 1000));
        Say("   no answer: the installed application version carries no \"_\" (or no application is installed)");
    }

    ctx.Step("HMI: about (version and build)");
    if (ctx.Expect(Ask(ctx, TIRO_MSG_CCPU_ABOUT_REQ, "about", TIRO_MSG_CCPU_ABOUT_RES, &m), "TIRO_MSG_CCPU_ABOUT_RES")) {
        ctx.Expect(m.payload.size() == sizeof(TiroAboutResponse), "a 62-byte about answer");
        // Two fields of 31 bytes each make up the 62-byte answer, so the build starts at offset
        // 31.
        Say("   version \"" + Text(m.payload, 0, 31) + "\", build \"" + Text(m.payload, 31, 31) + "\"");
    }

    ctx.Step("HMI: installed-version report");
    if (ctx.Expect(Ask(ctx, TIRO_MSG_VERSION_DATA_REQ, "version report", TIRO_MSG_VERSION_DATA_RES, &m),
                   "TIRO_MSG_VERSION_DATA_RES")) {
        ctx.Expect(m.payload.size() == sizeof(TiroVersionDataResponse), "a 1150-byte version report");
        int shown = 0;
        for (size_t i = 0; i < TIRO_VERSION_RECORDS; ++i) {
            const size_t at = i * sizeof(TiroVersionRecord);
            const std::string part = Text(m.payload, at, 25);
            // An empty part number marks an unused record. Records beyond the end of a short
            // payload also read as empty and are skipped.
            if (part.empty()) continue;
            Say(Format("   record %zu: part %s, version %s", i, part.c_str(), Text(m.payload, at + 25, 25).c_str()));
            ++shown;
        }
        if (shown == 0) Say("   no installed records");
    }

    ctx.Step("HMI: update details");
    if (ctx.Expect(Ask(ctx, TIRO_MSG_SW_DETAILS_REQ, "update details", TIRO_MSG_SW_DETAILS_RES, &m),
                   "TIRO_MSG_SW_DETAILS_RES")) {
        ctx.Expect(m.payload.size() == sizeof(TiroSwDetailsResponse), "a 201-byte details answer");
        // Byte 0 says whether there is a details file, and its path fills the other 200 of the 201
        // bytes.
        if (!m.payload.empty() && m.payload[0] != 0) {
            Say("   details in " + Text(m.payload, 1, 200));
        } else {
            Say("   no update details file");
        }
    }
}

void Triggers(Context& ctx) {
    ctx.Step("vehicle: ignition count and clock (automatic update is off)");
    const uint32_t ignitions = 5;
    ctx.Publish(TIRO_NTFY_IGNITION_COUNT, &ignitions, sizeof ignitions, Format("ignition %u", ignitions));
    PublishVehicleClock(ctx);
    // Both outcomes are accepted, since whether a check is due depends on the daemon's own state.
    if (ctx.peer(kHmi).WaitFor(TIRO_MSG_CU_AVAILABLE, ctx.Budget(kAnswerMs))) {
        Say("   the daemon tells the HMI that a cloud-update check is due (automatic update is off)");
    } else {
        ctx.RequireTime(Format("TIRO_MSG_CU_AVAILABLE, or %d s without it", kAnswerMs / 1000));
        Say("   no cloud-update check is due");
    }
    // The first notice, if there was one, has been taken above, so anything that arrives within
    // this second wait is a repeat and fails the step.
    ctx.Expect(!ctx.peer(kHmi).WaitFor(TIRO_MSG_CU_AVAILABLE, ctx.Budget(kSettleMs)),
               "the HMI is told at most once per process life");
}

void AutomaticUpdate(Context& ctx) {
    ctx.Step("HMI: automatic update on");
    ctx.Expect(Ask(ctx, TIRO_MSG_AUTO_UPDATE_ON_REQ, "automatic update on", TIRO_MSG_AUTO_UPDATE_ON_RES, nullptr),
               "TIRO_MSG_AUTO_UPDATE_ON_RES");
    // Only printed, not expected: without a pending trigger the daemon has no update to start.
    if (ctx.WaitForDaemonLog("DIL request to DIL thread from source 0", ctx.Budget(kSettleMs))) {
        Say("   the pending trigger starts the cloud update: the daemon asks for a vehicle inventory");
    }
    ctx.Step("HMI: automatic update off");
    ctx.Expect(Ask(ctx, TIRO_MSG_AUTO_UPDATE_OFF_REQ, "automatic update off", TIRO_MSG_AUTO_UPDATE_OFF_RES, nullptr),
               "TIRO_MSG_AUTO_UPDATE_OFF_RES");
}

void Run(Context& ctx) {
    ctx.Step("start: the daemon initialises and asks the power manager for its state");
    // Nothing later can work without this request, so the scenario ends here if it is missing; the
    // failures after it are recorded and the run goes on.
    if (!ctx.Expect(AwaitCurrentStateRequest(ctx, kStartMs), "CID_PM_GET_CURRENT_STATE_REQ from ZURIDIZ_ORA")) return;
    AnswerCurrentState(ctx, TIRO_PM_STATUS_WAKEUP, 0);
    ctx.Expect(AwaitAnswers(ctx, WAKEUP_COMPLETE, kAnswerMs, kSettleMs) == 1, "exactly one WAKEUP_COMPLETE");
    Versions(ctx);
    Triggers(ctx);
    AutomaticUpdate(ctx);
}

const ScenarioRegistration kRegistration(
    "hmi_requests", "HMI version, details and automatic-update requests, ignition count and clock", Run);

}  // namespace
}  // namespace sim
