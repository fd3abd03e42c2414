// The daemon as a real process beside peers that misbehave: a power manager that stops reading and
// a flood of the largest messages on the daemon's own queue. Through both it keeps answering the
// HMI, and its log accounts for every message it did not send or did not keep.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/core/daemon_process.h"
#include "tests/core/peer_queue.h"
#include "tests/support/sandbox.h"
#include "tests/support/silent_queue.h"

namespace {

using tiro_test::DaemonProcess;
using tiro_test::PeerMessage;
using tiro_test::PeerQueue;

size_t Occurrences(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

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
    // power manager's socket full.
    const int requests = 30;
    for (int i = 0; i < requests; ++i) ASSERT_TRUE(PeerQueue::SendAs("PowerManager", TIRO_APP_NAME, PM_RESEND_SHUTDOWN));
    // Queued behind them. Had each answer that does not fit waited its old 5 s, this would take
    // well over a minute.
    ASSERT_TRUE(AboutIsAnswered(hmi, 30000)) << daemon.Log();

    const std::string log = daemon.Log();
    EXPECT_EQ(Occurrences(log, "queue PowerManager does not read"), 1u) << "logged once, not per answer";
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
    // A send waits up to 3 s here, so that the flood surely lands while the main thread waits.
    DaemonProcess daemon(sandbox, "daemon.log", {"TIRO_SEND_TIMEOUT_MS=3000"});
    ASSERT_TRUE(daemon.WaitForLog("Sent CID_PM_GET_CURRENT_STATE_REQ successfully to the PM", 15000)) << daemon.Log();

    // Shutdown requests until one answer waits on the full power-manager socket, then the flood
    // right behind them: none of it is dispatched before that wait is over.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(PeerQueue::SendAs("PowerManager", TIRO_APP_NAME, PM_RESEND_SHUTDOWN));
    const char* const flooder = "TiroTestFlood";
    const std::string payload(FWK_MSG_MAX_PAYLOAD, 'f');
    plat::SenderPtr s(McOpenSender(TIRO_APP_NAME));
    ASSERT_NE(s, nullptr);
    uint64_t sent = 0;
    for (int i = 0; i < 20000; ++i)
        sent += McSend(s.get(), flooder, 0x7001, FWK_MSG_MAX_PAYLOAD, payload.data()) == FWK_SUCCESS;
    s.reset();
    ASSERT_GT(sent, 0u);

    // Every message sent was either dispatched (it has no callback) or dropped at the bound.
    const std::string dispatched = std::string("no callback for ") + flooder + "/";
    uint64_t handled = 0, dropped = 0;
    std::string log;
    for (int waited = 0; waited < 120000; waited += 100) {
        log = daemon.Log();
        handled = Occurrences(log, dispatched);
        dropped = DropsLogged(log);
        if (handled + dropped >= sent) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(Occurrences(log, "queue PowerManager does not read"), 1u);
    EXPECT_EQ(handled + dropped, sent);
    EXPECT_GT(dropped, 0u);
    // The largest messages meet the byte bound (8 MiB) long before the message bound.
    EXPECT_LE(handled, 1024u);
    const size_t runs = Occurrences(log, "queue ZURIDIZ_ORA is full");
    EXPECT_GE(runs, 1u);
    EXPECT_LT(runs, 100u) << "a line per run of drops, not per drop";

    EXPECT_TRUE(AboutIsAnswered(hmi, 15000)) << "the daemon answers after the flood";
}

}  // namespace
