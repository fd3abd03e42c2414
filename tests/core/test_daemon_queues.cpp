// The daemon as a real process beside peers that misbehave: a power manager that stops reading and
// a flood of the largest messages on the daemon's own queue. Through both it keeps answering the
// HMI, and its log accounts for every message it did not send or did not keep.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/core/daemon_process.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/silent_queue.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::DaemonProcess;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;

// Asks for the about texts as the HMI does and waits for the answer.
bool AboutIsAnswered(PeerQueue& hmi, int timeoutMs) {
    if (!hmi.SendTo(TIRO_APP_NAME, TIRO_MSG_CCPU_ABOUT_REQ)) return false;
    PeerMessage m;
    while (hmi.Next(m, timeoutMs))
        if (m.id == TIRO_MSG_CCPU_ABOUT_RES) return true;
    return false;
}

TEST(DaemonQueues, APowerManagerThatStopsReadingDoesNotHoldOffTheHmi) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::SilentQueue pm("PowerManager");
    ASSERT_TRUE(pm.ok());
    PeerQueue hmi("HMI_MID");
    ASSERT_TRUE(hmi.ok());
    DaemonProcess daemon(sandbox);
    ASSERT_TRUE(daemon.WaitForLog("Sent CID_PM_GET_CURRENT_STATE_REQ successfully to the PM", 15000)) << daemon.Log();

    // Every re-sent shutdown request is answered on the main thread; the answers soon find the
    // power manager's socket full, whatever number of datagrams this host's kernel keeps.
    const size_t requests = tiro_test::SilentQueue::KernelHolds() + 20;
    for (size_t i = 0; i < requests; ++i) ASSERT_TRUE(PeerQueue::SendAs("PowerManager", TIRO_APP_NAME, PM_RESEND_SHUTDOWN));
    // Queued behind them. Had each answer that does not fit waited its old 5 s, this would take
    // well over a minute.
    ASSERT_TRUE(AboutIsAnswered(hmi, 30000)) << daemon.Log();

    EXPECT_EQ(daemon.LogCount("queue PowerManager does not read"), 1u) << "logged once, not per answer";
    const size_t answers = 1 + requests;  // the current-state request and one answer per request
    const size_t held = pm.Drain();
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, answers);

    // It reads again: the next answer reaches it, and the count of the others is logged.
    ASSERT_TRUE(PeerQueue::SendAs("PowerManager", TIRO_APP_NAME, PM_RESEND_SHUTDOWN));
    EXPECT_TRUE(pm.WaitForOne());
    EXPECT_TRUE(daemon.WaitForLog("queue PowerManager reads again: " + std::to_string(answers - held) +
                                  " messages were not sent to it"))
        << daemon.Log();
}

// Sum of the drops the daemon's queue reported once it had room again.
uint64_t DropsLogged(const std::string& log) {
    const std::string line = "queue ZURIDIZ_ORA has room again: ";
    uint64_t sum = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        sum += std::strtoull(log.c_str() + at + line.size(), nullptr, 10);
    return sum;
}

TEST(DaemonQueues, AFloodWhileTheMainThreadWaitsIsDroppedBeyondTheBoundAndTheDaemonAnswersAfterwards) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::SilentQueue pm("PowerManager");
    PeerQueue hmi("HMI_MID");
    ASSERT_TRUE(pm.ok() && hmi.ok());
    // A send may wait up to a minute here: the main thread stays in the answer that does not fit
    // until this test reads the power manager's socket, so the whole flood lands while it waits.
    DaemonProcess daemon(sandbox, "daemon.log", {"TIRO_SEND_TIMEOUT_MS=60000"});
    ASSERT_TRUE(daemon.WaitForLog("Sent CID_PM_GET_CURRENT_STATE_REQ successfully to the PM", 15000)) << daemon.Log();

    // Shutdown requests until one answer waits on the full power-manager socket, then the flood
    // right behind them: none of it is dispatched before that wait is over.
    const size_t requests = tiro_test::SilentQueue::KernelHolds() + 5;
    for (size_t i = 0; i < requests; ++i) ASSERT_TRUE(PeerQueue::SendAs("PowerManager", TIRO_APP_NAME, PM_RESEND_SHUTDOWN));
    const char* const flooder = "TiroTestFlood";
    const std::string payload(FWK_MSG_MAX_PAYLOAD, 'f');
    plat::SenderPtr s(McOpenSender(TIRO_APP_NAME));
    ASSERT_NE(s, nullptr);
    uint64_t sent = 0;
    for (int i = 0; i < 20000; ++i)
        sent += McSend(s.get(), flooder, 0x7001, FWK_MSG_MAX_PAYLOAD, payload.data()) == FWK_SUCCESS;
    s.reset();
    ASSERT_GT(sent, 0u);
    // The power manager reads again: the waiting answer goes through and the main thread goes on.
    // Every message sent is then either dispatched (it has no callback) or dropped at the bound.
    const std::string dispatched = std::string("no callback for ") + flooder + "/";
    uint64_t handled = 0, dropped = 0;
    ASSERT_TRUE(tiro_test::WaitUntil(
        [&] {
            pm.Drain();
            handled = daemon.LogCount(dispatched);
            dropped = DropsLogged(daemon.Log());
            return handled + dropped >= sent;
        },
        120000));
    EXPECT_EQ(handled + dropped, sent);
    EXPECT_GT(dropped, 0u);
    // The largest messages meet the byte bound (8 MiB) long before the message bound.
    EXPECT_LE(handled, 1024u);
    const size_t runs = daemon.LogCount("queue ZURIDIZ_ORA is full");
    EXPECT_GE(runs, 1u);
    EXPECT_LT(runs, 100u) << "a line per run of drops, not per drop";

    EXPECT_TRUE(AboutIsAnswered(hmi, 15000)) << "the daemon answers after the flood";
}

}  // namespace
