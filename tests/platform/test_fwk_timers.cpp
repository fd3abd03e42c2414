// Timers: expiries from "TIMER", one-shot re-arming, periodic timers and deletion.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "tests/platform/fwk_test_util.h"
#include "tests/support/sandbox.h"

using fwk_test::ChildDispatcher;
using fwk_test::kSentinelTag;
using fwk_test::Rec;
using fwk_test::Recorder;

namespace {

// Has timer expiries delivered as messages to a child dispatcher named ZURIDIZ_ORA, where Rec<1>
// logs them in the shared Recorder. The tests create a timer on a sender to that queue, arm it in
// a separate step with NS_TimerSetTime and count the records. That nothing more arrives is shown
// by a wait of limited length or by sentinel messages that mark a place in the queue.
constexpr uint32_t kPauseTimeout = 38917;

class FwkTimers : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::Get().Clear();
        ASSERT_TRUE(main.ok());
        ASSERT_EQ(FwkAttachCallbackToDispatcher(main.app(), "TIMER", kPauseTimeout, Rec<1>), FWK_SUCCESS);
        ASSERT_EQ(main.Start(), FWK_SUCCESS);
        sender = McOpenSender("ZURIDIZ_ORA");
        ASSERT_NE(sender, nullptr);
    }
    void TearDown() override { McClose(sender); }
    static NS_TimerInfo Info(uint32_t firstMs, uint32_t intervalMs) {
        NS_TimerInfo i{};
        // Splits milliseconds so that the nanosecond part stays below one second: 1500 gives 1 s
        // and 500,000,000 ns.
        i.first_sec = firstMs / 1000;
        i.first_nsec = (firstMs % 1000) * 1000000u;
        i.interval_sec = intervalMs / 1000;
        i.interval_nsec = (intervalMs % 1000) * 1000000u;
        // An expiry arrives with this value as its message id, so it must equal the id attached in
        // SetUp.
        i.command = kPauseTimeout;
        return i;
    }
    // Declared before main, so the sandbox is in place when the dispatcher is built and is removed
    // after it.
    tiro_test::SandboxRoot root;
    ChildDispatcher main{"ZURIDIZ_ORA"};
    HMCSENDER sender = nullptr;
};

TEST_F(FwkTimers, OneShotExpiresOnceFromTimerAndCanBeArmedAgain) {
    const NS_TimerInfo info = Info(30, 0);
    HNSTIMER t = NS_TimerCreate(&info, 0, sender);
    ASSERT_NE(t, nullptr);
    // 150 ms is five times the delay in info, so a timer armed by its creation would have shown
    // up.
    EXPECT_FALSE(Recorder::Get().WaitFor(1, 150)) << "created, not armed";

    ASSERT_EQ(NS_TimerSetTime(t, &info), FWK_SUCCESS);
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 3000));
    const auto s = Recorder::Get().All()[0];
    EXPECT_EQ(s.src, "TIMER");
    EXPECT_EQ(s.id, kPauseTimeout);
    EXPECT_TRUE(s.payload.empty());
    EXPECT_FALSE(Recorder::Get().WaitFor(2, 150)) << "one-shot";

    ASSERT_EQ(NS_TimerSetTime(t, &info), FWK_SUCCESS);
    EXPECT_TRUE(Recorder::Get().WaitFor(2, 3000)) << "armed again after its expiry";

    // Re-arming before the expiry moves it; disarming (0 and 0) cancels it.
    const NS_TimerInfo later = Info(5000, 0);
    const NS_TimerInfo off = Info(0, 0);
    ASSERT_EQ(NS_TimerSetTime(t, &info), FWK_SUCCESS);
    ASSERT_EQ(NS_TimerSetTime(t, &later), FWK_SUCCESS);
    ASSERT_EQ(NS_TimerSetTime(t, &off), FWK_SUCCESS);
    // The count stays at two; the first 30 ms setting would have expired well within this wait.
    EXPECT_FALSE(Recorder::Get().WaitFor(3, 200));
    EXPECT_EQ(NS_TimerDelete(t), FWK_SUCCESS);
    EXPECT_NE(NS_TimerSetTime(t, &info), FWK_SUCCESS) << "deleted";
    EXPECT_NE(NS_TimerDelete(t), FWK_SUCCESS);
}

TEST_F(FwkTimers, PeriodicTimerStopsWhenDeleted) {
    const NS_TimerInfo info = Info(5, 5);
    HNSTIMER t = NS_TimerCreate(&info, 0, sender);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(NS_TimerSetTime(t, &info), FWK_SUCCESS);
    ASSERT_EQ(fwk_test::AttachSentinel(main.app()), FWK_SUCCESS);
    // Three records from a single arming show that the timer repeats.
    ASSERT_TRUE(Recorder::Get().WaitFor(3, 3000));
    ASSERT_EQ(NS_TimerDelete(t), FWK_SUCCESS);
    // No expiry goes out once the delete has returned: all that was sent is before the sentinel.
    ASSERT_TRUE(tiro_test::SendSentinel("ZURIDIZ_ORA"));
    ASSERT_TRUE(Recorder::Get().WaitForTag(kSentinelTag, 1));
    // Includes the first sentinel: seven expiries, for example, give n = 8.
    const size_t n = Recorder::Get().All().size();
    // Twenty periods: a timer still armed would have sent more before the second sentinel.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(tiro_test::SendSentinel("ZURIDIZ_ORA"));
    ASSERT_TRUE(Recorder::Get().WaitForTag(kSentinelTag, 2));
    // The one addition is the second sentinel, so n = 8 must become 9.
    EXPECT_EQ(Recorder::Get().All().size(), n + 1);
}

TEST_F(FwkTimers, CreateNeedsInfoAndSender) {
    const NS_TimerInfo info = Info(10, 0);
    EXPECT_EQ(NS_TimerCreate(nullptr, 0, sender), nullptr);
    EXPECT_EQ(NS_TimerCreate(&info, 0, nullptr), nullptr);
    EXPECT_NE(NS_TimerSetTime(nullptr, &info), FWK_SUCCESS);
}

}  // namespace
