// Dispatchers: routing by source and id, arrival order, dropped messages, the hooks of the main
// dispatcher, signals, the defer queue and sessions.
#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "tests/platform/fwk_test_util.h"
#include "tests/support/sandbox.h"

using fwk_test::ChildDispatcher;
using fwk_test::kSentinelTag;
using fwk_test::Rec;
using fwk_test::Recorder;
using fwk_test::SendTo;

namespace {

// The recorder and the hooks are shared by the whole process, so each test starts with both
// emptied. TearDown drops the hooks again, so that no function set by a finished test can run
// later. The sandbox is a member and therefore outlives the dispatchers and receivers that a test
// body holds as locals.
class FwkDispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::Get().Clear();
        fwk_test::TestHooks() = fwk_test::Hooks{};
    }
    void TearDown() override { fwk_test::TestHooks() = fwk_test::Hooks{}; }
    tiro_test::SandboxRoot root;
};

// Reduces the records to tag and payload in the order they were recorded, so that one comparison
// covers which callbacks ran, with what and in which order.
std::vector<std::pair<int, std::string>> TagsAndPayloads() {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& s : Recorder::Get().All()) out.emplace_back(s.tag, s.payload);
    return out;
}

TEST_F(FwkDispatcher, RoutesBySourceAndIdInArrivalOrderAndDropsTheRest) {
    ChildDispatcher d("TiroMgrThread");
    ASSERT_TRUE(d.ok());
    // Id 1804 is attached for two sources with different callbacks, so a dispatcher that looked at
    // the id alone would mix up tags 1 and 3.
    const _FwkProtocolCallbackHandler install[] = {{1804, Rec<1>}, {1808, Rec<2>}};
    ASSERT_EQ(FwkAttachCallbacksToDispatcher(d.app(), "InstallThread", install, 2), FWK_SUCCESS);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(d.app(), "USBInsertThread", 1804, Rec<3>), FWK_SUCCESS);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(d.app(), "PAL Application", 0x160, Rec<4>), FWK_SUCCESS);
    ASSERT_EQ(fwk_test::AttachSentinel(d.app()), FWK_SUCCESS);

    // Queued before the thread runs, so the order is the order of arrival; the sentinel last.
    ASSERT_TRUE(SendTo("TiroMgrThread", "InstallThread", 1804, "a"));
    ASSERT_TRUE(SendTo("TiroMgrThread", "USBInsertThread", 1804, "b"));
    // The two misses differ: here the source is known but not the id, in the next line the id is
    // known but not the source.
    ASSERT_TRUE(SendTo("TiroMgrThread", "InstallThread", 9999, "no such id"));
    ASSERT_TRUE(SendTo("TiroMgrThread", "HMI_MID", 1804, "no such source"));
    ASSERT_TRUE(SendTo("TiroMgrThread", "PAL Application", 0x160, "c"));
    ASSERT_TRUE(SendTo("TiroMgrThread", "InstallThread", 1808, "d"));
    ASSERT_TRUE(SendTo("TiroMgrThread", "USBInsertThread", 1804, "e"));
    ASSERT_TRUE(tiro_test::SendSentinel("TiroMgrThread"));
    ASSERT_EQ(d.Start(), FWK_SUCCESS);
    ASSERT_TRUE(Recorder::Get().WaitForTag(kSentinelTag, 1));
    // Of the seven ordinary messages the two without a callback leave no record; five records and
    // the sentinel remain.
    const std::vector<std::pair<int, std::string>> want = {{1, "a"}, {3, "b"}, {4, "c"},
                                                           {2, "d"}, {3, "e"}, {kSentinelTag, ""}};
    EXPECT_EQ(TagsAndPayloads(), want);
    const auto seen = Recorder::Get().All();
    EXPECT_EQ(seen[2].src, "PAL Application");
    EXPECT_EQ(seen[2].id, 0x160u);
    EXPECT_EQ(seen[2].app, "TiroMgrThread");

    // Detached callbacks drop their messages; the others stay.
    Recorder::Get().Clear();
    ASSERT_EQ(FwkDetachCallbackFromDispatcher(d.app(), "InstallThread", 1804), FWK_SUCCESS);
    // The first call already removed the pair, and detaching what is not attached is reported as a
    // failure.
    EXPECT_NE(FwkDetachCallbackFromDispatcher(d.app(), "InstallThread", 1804), FWK_SUCCESS);
    ASSERT_EQ(FwkDetachServiceFromDispatcher(d.app(), "USBInsertThread"), FWK_SUCCESS);
    ASSERT_TRUE(SendTo("TiroMgrThread", "InstallThread", 1804, "x"));
    ASSERT_TRUE(SendTo("TiroMgrThread", "USBInsertThread", 1804, "y"));
    ASSERT_TRUE(SendTo("TiroMgrThread", "InstallThread", 1808, "z"));
    ASSERT_TRUE(tiro_test::SendSentinel("TiroMgrThread"));
    // Clear also removed the record of the first sentinel, so the count of 1 is reached only when
    // the second one has been dispatched.
    ASSERT_TRUE(Recorder::Get().WaitForTag(kSentinelTag, 1));
    // Detaching 1804 left the callback for 1808 of the same source in place, hence "z".
    EXPECT_EQ(TagsAndPayloads(), (std::vector<std::pair<int, std::string>>{{2, "z"}, {kSentinelTag, ""}}));
}

// This dispatcher is never started, so it has no current message. Calls that return a status then
// fail, while those that return a value give an empty string or 0, which callers can use without a
// null check.
TEST_F(FwkDispatcher, MessageAccessorsOutsideACallback) {
    ChildDispatcher d("InstallThread");
    ASSERT_TRUE(d.ok());
    char buf[4];
    uint32_t len = 7;
    EXPECT_NE(FwkGetMsgData(d.app(), buf, sizeof buf), FWK_SUCCESS);
    EXPECT_NE(FwkGetMsgLength(d.app(), &len), FWK_SUCCESS);
    EXPECT_STREQ(FwkGetMsgSrc(d.app()), "");
    EXPECT_EQ(FwkGetMsgProtocol(d.app()), 0u);
    EXPECT_STREQ(FwkGetLastNotification(d.app()), "");
    EXPECT_STREQ(FwkGetAppName(d.app()), "InstallThread");
    // The name belongs to the dispatcher and not to a message, so it is known above without one;
    // only the null handle gives null here, a case Rec guards against.
    EXPECT_EQ(FwkGetAppName(nullptr), nullptr);
    EXPECT_NE(FwkAttachCallbackToDispatcher(nullptr, "X", 1, Rec<1>), FWK_SUCCESS);
    EXPECT_NE(FwkAttachCallbacksToDispatcher(d.app(), "X", nullptr, 1), FWK_SUCCESS);
}

std::atomic<bool> g_stopFromCallback{false};

// Records the message before asking for the stop, so the test can see the very message that ended
// the dispatcher.
eFwkStatus StopMain(HFWKAPP hApp) {
    Rec<9>(hApp);
    if (g_stopFromCallback) FwkDispatcherStop(hApp);
    return FWK_SUCCESS;
}

TEST_F(FwkDispatcher, MainDispatcherRunsTheHooksInOrderAndEndsOnStop) {
    g_stopFromCallback = true;
    // The callback is attached inside the hook because the handle of the main dispatcher first
    // becomes available there. The hook is set before the thread starts, so the two threads do not
    // touch it at the same time.
    fwk_test::TestHooks().onInitialization = [](HFWKAPP h) -> eFwkStatus {
        return FwkAttachCallbackToDispatcher(h, "HMI_MID", 0x160, StopMain);
    };
    // Starts with a value that is neither success nor a status set in this test, so the check
    // below cannot pass unless the call really returned FWK_SUCCESS.
    eFwkStatus result = 99;
    // The call returns only when the dispatcher has ended, so it gets a thread of its own.
    std::thread main([&] { result = FwkDispatcherWithArguments("ZURIDIZ_ORA", 0, nullptr, nullptr); });
    ASSERT_TRUE(fwk_test::WaitForQueue("ZURIDIZ_ORA"));
    ASSERT_TRUE(SendTo("ZURIDIZ_ORA", "HMI_MID", 0x160, "version?"));
    // Joining comes before reading result and the hook calls, which the other thread writes
    // without a lock.
    main.join();
    EXPECT_EQ(result, FWK_SUCCESS);
    const std::vector<std::string> want = {"FwkOnInitialization", "FwkCreateStateMachine", "FwkSSFrameworkInterface",
                                           "FwkOnStart", "FwkOnStop", "FwkOnDestroy"};
    // Only onInitialization was given a function; the hooks left empty are listed as well, so the
    // whole sequence is checked.
    EXPECT_EQ(fwk_test::TestHooks().calls, want);
    ASSERT_EQ(Recorder::Get().All().size(), 1u);
    EXPECT_EQ(Recorder::Get().All()[0].payload, "version?");
    EXPECT_EQ(McOpenSender("ZURIDIZ_ORA"), nullptr) << "the queue ends with the dispatcher";
}

TEST_F(FwkDispatcher, FailedInitializationOrTakenNameEndsTheDispatcher) {
    // The status of the failed hook becomes the result of the dispatcher unchanged, and none of
    // the later hooks runs, not even those for stop and destroy.
    fwk_test::TestHooks().onInitialization = [](HFWKAPP) { return eFwkStatus{9}; };
    EXPECT_EQ(FwkDispatcherWithArguments("ZURIDIZ_ORA", 0, nullptr, nullptr), 9);
    EXPECT_EQ(fwk_test::TestHooks().calls, std::vector<std::string>{"FwkOnInitialization"});
    EXPECT_EQ(McOpenSender("ZURIDIZ_ORA"), nullptr);

    // Removes the failing hook and the recorded calls, so that the second half can fail only
    // because of the taken name.
    fwk_test::TestHooks() = fwk_test::Hooks{};
    HMCRECEIVER taken = McOpenReceiver("ZURIDIZ_ORA");
    ASSERT_NE(taken, nullptr);
    EXPECT_NE(FwkDispatcherWithArguments("ZURIDIZ_ORA", 0, nullptr, nullptr), FWK_SUCCESS);
    // The name is claimed before the first hook, so a second instance ends without having run any
    // application code.
    EXPECT_TRUE(fwk_test::TestHooks().calls.empty());
    McCloseReceiver(taken);
}

// A dispatcher in another process: commands and notifications both ways, then a signal ends it
// cleanly (exit status 0 means it returned 0 after FwkOnStop and FwkOnDestroy).
class FwkDispatcherSignal : public FwkDispatcher, public ::testing::WithParamInterface<int> {};

TEST_P(FwkDispatcherSignal, PeerProcessAnswersAndReturnsCleanlyOnSignal) {
    // Opened before the peer starts, so that its answers have a queue to go to.
    HMCRECEIVER mine = McOpenReceiver("FwkTestParent");
    ASSERT_NE(mine, nullptr);
    fwk_test::PeerProcess peer("dispatcher", {"PowerManager"});
    ASSERT_TRUE(fwk_test::WaitForQueue("PowerManager"));

    ASSERT_TRUE(SendTo("PowerManager", "FwkTestParent", 7, "ping"));
    char src[64];
    uint32_t id = 0;
    // No buffer is passed for the body; the message stays current in the receiver, and its length
    // and data are fetched below into a string of the exact size.
    ASSERT_EQ(McReceiveTimed(mine, src, sizeof src, &id, nullptr, 0, 5000), FWK_SUCCESS);
    EXPECT_STREQ(src, "PowerManager");
    // The peer answers id 7 with id 8 and the same payload. This also proves that its dispatcher
    // is running before the notification is published.
    EXPECT_EQ(id, 8u);
    std::string got(McGetLength(mine), '\0');
    McGetData(mine, &got[0], static_cast<uint32_t>(got.size()), nullptr);
    EXPECT_EQ(got, "ping");

    // The peer subscribed "Peer/Ping" in its own process; this one publishes without a dispatcher.
    ASSERT_EQ(FwkNPPublishNotification(nullptr, "Peer/Ping", "n1", 2), FWK_SUCCESS);
    ASSERT_EQ(McReceiveTimed(mine, src, sizeof src, &id, nullptr, 0, 5000), FWK_SUCCESS);
    // The peer reports a notification as id 9, with its name, a colon and the two payload bytes
    // joined into one string.
    EXPECT_EQ(id, 9u);
    got.assign(McGetLength(mine), '\0');
    McGetData(mine, &got[0], static_cast<uint32_t>(got.size()), nullptr);
    EXPECT_EQ(got, "Peer/Ping:n1");

    peer.Signal(GetParam());
    // A peer killed by the signal itself would give 128 plus its number, 143 for SIGTERM or 130
    // for SIGINT, so 0 shows that the signal was handled.
    EXPECT_EQ(peer.Wait(5000), 0);
    EXPECT_EQ(McOpenSender("PowerManager"), nullptr);
    McCloseReceiver(mine);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, FwkDispatcherSignal, ::testing::Values(SIGTERM, SIGINT));

// ---- Defer queue: a packet arriving while one is in work waits and is handed back later ------

std::atomic<bool> g_busy{false};

// Accepts a packet only while none is in work and records it under tag 1. Otherwise the current
// message goes to the defer queue and leaves no record, so a deferred packet shows up only after
// OnReplay has handed it back.
eFwkStatus OnPacket(HFWKAPP hApp) {
    if (g_busy) {
        EXPECT_EQ(FwkDeferMessage(hApp), FWK_SUCCESS);
        return FWK_SUCCESS;
    }
    g_busy = true;
    return Rec<1>(hApp);
}

eFwkStatus OnReplay(HFWKAPP hApp) {
    Rec<2>(hApp);
    EXPECT_EQ(FwkGetDeferQueueCnt(hApp), 2u);
    // Hands back one message, the oldest, and leaves the rest waiting. It is not dispatched inside
    // this call: g_busy is still set here, so OnPacket would defer it again and the count would
    // stay at 2.
    EXPECT_EQ(FwkRetrieveDeferMessage(hApp), FWK_SUCCESS);
    EXPECT_EQ(FwkGetDeferQueueCnt(hApp), 1u);
    // Has to happen before this callback returns, because the message handed back is dispatched
    // next and must find the flag cleared.
    g_busy = false;
    return FWK_SUCCESS;
}

eFwkStatus OnCount(HFWKAPP hApp) {
    // The id field carries the length of the defer queue here, not a message id, so the test can
    // read the count from the record.
    fwk_test::Seen s{3, "", "", FwkGetDeferQueueCnt(hApp), "", ""};
    Recorder::Get().Add(s);
    return FWK_SUCCESS;
}

eFwkStatus OnClear(HFWKAPP hApp) {
    EXPECT_EQ(FwkClearDeferMessages(hApp), FWK_SUCCESS);
    EXPECT_TRUE(FwkIsDeferQueueEmpty(hApp));
    return OnCount(hApp);
}

TEST_F(FwkDispatcher, DeferredMessageIsHandedBackBeforeOtherQueuedMessages) {
    // The flag outlives the test, and the replayed p2 leaves it set, so a repeated run would
    // otherwise defer p1 as well.
    g_busy = false;
    ChildDispatcher d("ZURIDIZ_ORA");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(FwkAttachCallbackToDispatcher(d.app(), "TetherService", 185, OnPacket), FWK_SUCCESS);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(d.app(), "ZURIDIZ_ORA", 159, OnReplay), FWK_SUCCESS);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(d.app(), "ZURIDIZ_ORA", 160, OnCount), FWK_SUCCESS);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(d.app(), "ZURIDIZ_ORA", 161, OnClear), FWK_SUCCESS);
    EXPECT_NE(FwkDeferMessage(d.app()), FWK_SUCCESS) << "nothing to defer outside a callback";
    EXPECT_NE(FwkRetrieveDeferMessage(d.app()), FWK_SUCCESS);

    // All messages are queued before the start, which fixes the run: p1 is accepted, p2 and p3 are
    // deferred, 159 hands back p2, p2 is accepted, p4 is deferred behind p3, 160 counts 2, and 161
    // clears the queue and counts 0.
    for (const char* p : {"p1", "p2", "p3"}) ASSERT_TRUE(SendTo("ZURIDIZ_ORA", "TetherService", 185, p));
    ASSERT_TRUE(SendTo("ZURIDIZ_ORA", "ZURIDIZ_ORA", 159));
    ASSERT_TRUE(SendTo("ZURIDIZ_ORA", "TetherService", 185, "p4"));  // queued while 159 is handled
    ASSERT_TRUE(SendTo("ZURIDIZ_ORA", "ZURIDIZ_ORA", 160));
    ASSERT_TRUE(SendTo("ZURIDIZ_ORA", "ZURIDIZ_ORA", 161));
    ASSERT_EQ(d.Start(), FWK_SUCCESS);
    ASSERT_TRUE(Recorder::Get().WaitFor(5));
    const auto seen = Recorder::Get().All();
    // Message 161 is the last one queued and writes the fifth record, so an exact count is sound
    // without a sentinel.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].tag, 1);
    EXPECT_EQ(seen[0].payload, "p1");
    EXPECT_EQ(seen[1].tag, 2);
    EXPECT_EQ(seen[2].tag, 1) << "the retrieved message comes before p4";
    EXPECT_EQ(seen[2].payload, "p2");
    EXPECT_EQ(seen[2].src, "TetherService");
    EXPECT_EQ(seen[2].id, 185u);
    EXPECT_EQ(seen[3].tag, 3);
    EXPECT_EQ(seen[3].id, 2u) << "p3 and p4 wait";
    EXPECT_EQ(seen[4].tag, 3);
    EXPECT_EQ(seen[4].id, 0u) << "cleared";
}

// ---- Sessions ---------------------------------------------------------------------------------

std::atomic<HFWKSESSION> g_session{nullptr};

// The session handle can be asked for only while the answer is being handled, so it is kept in
// g_session for the test thread. It is stored before the record is added, since the test waits on
// records before it uses the handle.
eFwkStatus OnSessionOpened(HFWKAPP hApp) {
    g_session = FwkGetOpenSessionHandle(hApp);
    Rec<4>(hApp);
    return FwkSendMsg(hApp, g_session, 224, 0, nullptr);
}

TEST_F(FwkDispatcher, SessionWithAServiceDispatcher) {
    ChildDispatcher client("ZURIDIZ_ORA");
    ASSERT_TRUE(client.ok());
    // A service is found by the name of its dispatcher; the same call succeeds below once one
    // called HeartBeat exists.
    EXPECT_EQ(FwkOpenService(client.app(), "HeartBeat"), nullptr) << "no such service yet";
    ChildDispatcher service("HeartBeat");
    ASSERT_TRUE(service.ok());
    ASSERT_EQ(FwkAttachCallbackToDispatcher(service.app(), "ZURIDIZ_ORA", 224, Rec<5>), FWK_SUCCESS);
    // Opening and closing reach the client as messages with the service as their source, so they
    // are attached like other callbacks. The service attaches nothing for them: the framework
    // answers the request for a session itself.
    ASSERT_EQ(FwkAttachCallbackToDispatcher(client.app(), "HeartBeat", FWK_SESSION_OPENED, OnSessionOpened),
              FWK_SUCCESS);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(client.app(), "HeartBeat", FWK_SESSION_CLOSED, Rec<6>), FWK_SUCCESS);
    ASSERT_EQ(service.Start(), FWK_SUCCESS);
    ASSERT_EQ(client.Start(), FWK_SUCCESS);

    EXPECT_EQ(FwkGetOpenSessionHandle(client.app()), nullptr) << "not inside an answer";
    EXPECT_NE(FwkSendMsg(client.app(), nullptr, 224, 0, nullptr), FWK_SUCCESS);
    HFWKSERVICE svc = FwkOpenService(client.app(), "HeartBeat");
    ASSERT_NE(svc, nullptr);
    ASSERT_EQ(FwkOpenSession(client.app(), svc), FWK_SUCCESS);
    // The order of the two records is certain, because OnSessionOpened records tag 4 before it
    // sends the message that the service records as tag 5.
    ASSERT_TRUE(Recorder::Get().WaitFor(2));
    auto seen = Recorder::Get().All();
    EXPECT_EQ(seen[0].tag, 4);
    ASSERT_EQ(seen[0].payload.size(), 4u) << "the answer carries the session id";
    EXPECT_EQ(seen[1].tag, 5);
    EXPECT_EQ(seen[1].src, "ZURIDIZ_ORA");
    EXPECT_EQ(seen[1].id, 224u);
    ASSERT_NE(g_session.load(), nullptr);

    ASSERT_EQ(FwkCloseSession(client.app(), g_session), FWK_SUCCESS);
    ASSERT_TRUE(Recorder::Get().WaitFor(3));
    EXPECT_EQ(Recorder::Get().All()[2].tag, 6);
    // The stored handle is still not null, but after the close a send through it is refused.
    EXPECT_NE(FwkSendMsg(client.app(), g_session, 224, 0, nullptr), FWK_SUCCESS) << "closed";
    EXPECT_EQ(FwkCloseService(client.app(), svc), FWK_SUCCESS);
}

}  // namespace
