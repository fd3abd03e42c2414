// Framework child threads: start data, thread-specific data, names, stop hooks and start hooks
// that never return.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "platform/linux/fwk_internal.h"
#include "tests/platform/fwk_test_util.h"
#include "tests/support/sandbox.h"

using fwk_test::Recorder;

namespace {

// Takes framework child threads through their life: create, attach callbacks, start with data,
// dispatch, stop, destroy. Hooks and callbacks run on the child and report through the shared
// Recorder and a few globals; the test thread waits for a number of records and then checks them.
// Callbacks are attached between create and start, so that no early message is missed. A second
// group of hooks blocks on a flag, to show that stop and destroy do not depend on the start hook
// returning.
class FwkThreads : public ::testing::Test {
protected:
    // The Recorder is shared by the whole process, and records left by an earlier test would
    // satisfy WaitFor too soon.
    void SetUp() override { Recorder::Get().Clear(); }
    tiro_test::SandboxRoot root;
};

struct StartRecord {
    uint32_t words[4];
};

int g_worker = 0;  // the "worker object" kept as thread-specific data
std::atomic<bool> g_stopHookOnChild{false};
// Set in OnStart and compared in OnStop; the test thread reads only the atomic result.
std::thread::id g_childId;

eFwkStatus OnStart(HFWKAPP hApp) {
    g_childId = std::this_thread::get_id();
    char kernelName[32] = {};
    pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
    StartRecord rec{};
    // The start data is read like a message: while the start hook runs, it is the current one.
    const eFwkStatus st = FwkGetMsgData(hApp, &rec, sizeof rec);
    uint32_t len = 0;
    FwkGetMsgLength(hApp, &len);
    // Some fields are borrowed for other values: src carries the kernel's thread name and id the
    // length of the start data.
    fwk_test::Seen s{1, FwkGetAppName(hApp), kernelName, len, "", std::string(reinterpret_cast<char*>(&rec), sizeof rec)};
    // A failed read turns the tag into -1, which the test's check for tag 1 then reports.
    if (st != FWK_SUCCESS) s.tag = -1;
    Recorder::Get().Add(s);
    return FwkSetThreadSpecificData(hApp, &g_worker);
}

eFwkStatus OnWork(HFWKAPP hApp) {
    fwk_test::Seen s{2, "", "", 0, "", ""};
    // The comparison has to happen here on the child; id takes its result, 1 or 0, back to the
    // test.
    s.id = FwkGetThreadSpecificData(hApp) == &g_worker ? 1 : 0;
    Recorder::Get().Add(s);
    return FWK_SUCCESS;
}

eFwkStatus OnStop(HFWKAPP hApp) {
    g_stopHookOnChild = std::this_thread::get_id() == g_childId;
    FwkSetThreadSpecificData(hApp, nullptr);
    Recorder::Get().Add({3, "", "", 0, "", ""});
    return FWK_SUCCESS;
}

TEST_F(FwkThreads, StartDataThreadDataLongNamesAndStopHook) {
    const std::string name = "TiroWifiConsUpdatThread";  // 23 characters: the kernel keeps 15
    HFWKTHREAD t = FwkCreateChildThread(nullptr, name.c_str(), OnStart, OnStop);
    ASSERT_NE(t, nullptr);
    // The name is reserved from creation on, even though the thread has not started.
    EXPECT_EQ(FwkCreateChildThread(nullptr, name.c_str(), OnStart, OnStop), nullptr) << "name taken";
    HFWKAPP app = FwkGetChildAppHandle(t);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(app, "TiroMgrThread", 1813, OnWork), FWK_SUCCESS);
    const StartRecord rec{{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}};
    ASSERT_EQ(FwkStartChildThread(nullptr, t, sizeof rec, &rec), FWK_SUCCESS);
    EXPECT_NE(FwkStartChildThread(nullptr, t, sizeof rec, &rec), FWK_SUCCESS) << "started once";
    // Sent without waiting for the start hook. The order checked below, tag 1 and then tag 2,
    // shows that dispatching begins after that hook.
    ASSERT_TRUE(fwk_test::SendTo(name, "TiroMgrThread", 1813));
    ASSERT_TRUE(Recorder::Get().WaitFor(2));

    auto seen = Recorder::Get().All();
    ASSERT_EQ(seen[0].tag, 1);
    EXPECT_EQ(seen[0].app, name) << "the queue keeps the whole name";
    // Linux allows 16 bytes with the terminating zero, which leaves "TiroWifiConsUpd".
    EXPECT_EQ(seen[0].src, name.substr(0, 15));
    EXPECT_EQ(seen[0].id, sizeof rec);
    EXPECT_EQ(0, std::memcmp(seen[0].payload.data(), &rec, sizeof rec));
    EXPECT_EQ(seen[1].tag, 2);
    EXPECT_EQ(seen[1].id, 1u) << "thread-specific data set by the start hook";

    ASSERT_EQ(FwkStopChildThread(nullptr, t, 2000, nullptr), FWK_SUCCESS);
    seen = Recorder::Get().All();
    // There is no wait before this check: the stop hook must have recorded its entry by the time
    // the stop returns.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].tag, 3);
    EXPECT_TRUE(g_stopHookOnChild) << "the stop hook runs on the child thread";
    // Passes if the send is refused or, should it be accepted, if no fourth record arrives within
    // 100 ms.
    EXPECT_FALSE(fwk_test::SendTo(name, "TiroMgrThread", 1813) && Recorder::Get().WaitFor(4, 100));
    EXPECT_EQ(McOpenSender(name.c_str()), nullptr) << "the queue is closed when the thread stops";
    EXPECT_FALSE(root.Exists("/var/run/nsfwk/q" + fwk_internal::NameHash(name) + ".sock"));
    ASSERT_EQ(FwkDestroyChildThread(nullptr, t), FWK_SUCCESS);
    EXPECT_EQ(McOpenSender(name.c_str()), nullptr);
    EXPECT_EQ(FwkGetChildAppHandle(t), nullptr);
}

// A watcher whose start hook loops for ever (here: until the test releases it).
std::atomic<bool> g_release{false};
std::atomic<bool> g_loopRunning{false};
std::atomic<int> g_stopHooks{0};

eFwkStatus EndlessStart(HFWKAPP hApp) {
    g_loopRunning = true;
    while (!g_release) {
        (void)FwkGetAppName(hApp);  // a handle that was destroyed meanwhile finds nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return FWK_SUCCESS;
}

eFwkStatus CountStop(HFWKAPP) {
    ++g_stopHooks;
    return FWK_SUCCESS;
}

TEST_F(FwkThreads, StartHookThatNeverReturnsIsLeftBehindWithoutHanging) {
    // The flags outlive a test, and a g_release left true by a repeated run would let the start
    // hook return at once.
    g_release = false;
    g_loopRunning = false;
    g_stopHooks = 0;
    HFWKTHREAD t = FwkCreateChildThread(nullptr, "USBInsertThread", EndlessStart, CountStop);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(FwkStartChildThread(nullptr, t, 0, nullptr), FWK_SUCCESS);
    while (!g_loopRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(FwkStopChildThread(nullptr, t, 100, nullptr), FWK_SUCCESS);
    EXPECT_EQ(McOpenSender("USBInsertThread"), nullptr) << "no dispatcher will read it: closed at the stop";
    EXPECT_EQ(FwkDestroyChildThread(nullptr, t), FWK_SUCCESS);
    // One limit covers the stop, the failed open and the destroy together, while the hook is still
    // looping.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(g_stopHooks.load(), 0) << "never run beside the code still running on the thread";

    // The name is free again while the old thread still runs.
    HFWKTHREAD again = FwkCreateChildThread(nullptr, "USBInsertThread", nullptr, nullptr);
    EXPECT_NE(again, nullptr);
    FwkDestroyChildThread(nullptr, again);

    // If the hook ever returns, the thread ends by itself and runs its stop hook once.
    g_release = true;
    // Polls for up to about two seconds (400 times 5 ms) and leaves as soon as the hook has been
    // counted.
    for (int i = 0; i < 400 && g_stopHooks == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_stopHooks.load(), 1);
}

// Stops nothing in spite of its name: it is passed as a start hook, and the thread it belongs to
// is never started.
eFwkStatus StopSelf(HFWKAPP) {
    return FWK_SUCCESS;
}

TEST_F(FwkThreads, StopOfAThreadNeverStartedAndBadHandles) {
    HFWKTHREAD t = FwkCreateChildThread(nullptr, "InstallThread", StopSelf, CountStop);
    ASSERT_NE(t, nullptr);
    // The test before this one leaves the counter at 1.
    g_stopHooks = 0;
    EXPECT_EQ(FwkStopChildThread(nullptr, t, 0, nullptr), FWK_SUCCESS);
    EXPECT_EQ(FwkDestroyChildThread(nullptr, t), FWK_SUCCESS);
    EXPECT_EQ(g_stopHooks.load(), 0);
    // From here t is a destroyed handle, which start and destroy must recognise and refuse.
    EXPECT_NE(FwkStartChildThread(nullptr, t, 0, nullptr), FWK_SUCCESS);
    EXPECT_NE(FwkStopChildThread(nullptr, nullptr, 0, nullptr), FWK_SUCCESS);
    EXPECT_NE(FwkDestroyChildThread(nullptr, t), FWK_SUCCESS);
    EXPECT_EQ(FwkCreateChildThread(nullptr, "", nullptr, nullptr), nullptr);
    EXPECT_NE(FwkSetThreadSpecificData(nullptr, &g_worker), FWK_SUCCESS);
    EXPECT_EQ(FwkGetThreadSpecificData(nullptr), nullptr);
}

}  // namespace
