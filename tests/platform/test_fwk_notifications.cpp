// Notifications: several callbacks per name in subscription order, several subscriber queues,
// another process as publisher, and the kept values of type-2 notifications.
#include <dirent.h>
#include <signal.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "platform/mc.h"
#include "platform/linux/sandbox.h"
#include "tests/platform/fwk_test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

using fwk_test::ChildDispatcher;
using fwk_test::kSentinelTag;
using fwk_test::Rec;
using fwk_test::Recorder;

namespace {

// Exercises publishing and subscribing with dispatchers that run as child threads of the test
// process. Callbacks are attached first, then the dispatcher is started, and each callback puts
// what it was given into one shared recorder, which the test thread waits on and reads. The
// recorder outlives a test, so it is emptied before each one. Delivery is asynchronous: a test
// waits for a number of records or for a marker message before it compares anything.
class FwkNotifications : public ::testing::Test {
protected:
    void SetUp() override { Recorder::Get().Clear(); }
    tiro_test::SandboxRoot root;
};

// The entry starts zeroed and the copy stops one byte short of the field, so the name is
// terminated even when it is cut.
_FwkNotificationCallbackHandler Entry(const char* name, FwkCallbackFn fn) {
    _FwkNotificationCallbackHandler e{};
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.callback = fn;
    return e;
}

// Counts the files below the subscription folder, with paths relative to the module root. A
// subscription shows up as one file there, which the check for exactly one more entry relies on.
size_t RegistryEntries(const tiro_test::SandboxRoot& root) {
    size_t n = 0;
    for (const auto& f : root.ListFiles()) n += f.rfind("/var/run/nsfwk/ntfy/", 0) == 0;
    return n;
}

TEST_F(FwkNotifications, EveryCallbackInSubscriptionOrderInEverySubscriber) {
    ChildDispatcher main("ZURIDIZ_ORA");
    ChildDispatcher other("HMI_MID");
    ASSERT_TRUE(main.ok() && other.ok());
    // Shutdown is subscribed twice by the daemon: once by the power registration, once by the table.
    ASSERT_EQ(FwkSubscribeNotificationWithCallback(main.app(), "PwrMgr/Power/LevelS", Rec<1>), FWK_SUCCESS);
    // The VIN entry must stay silent: nothing publishes that name, so a record with tag 3 would
    // mean a wrong match. Tag 2 is subscribed after tag 1 and has to run after it.
    const _FwkNotificationCallbackHandler table[] = {Entry("CANShadow/VIN", Rec<3>),
                                                     Entry("PwrMgr/Power/LevelS", Rec<2>)};
    ASSERT_EQ(FwkSubscribeNotificationsWithCallback(main.app(), table, 2), FWK_SUCCESS);
    ASSERT_EQ(FwkSubscribeNotificationWithCallback(other.app(), "PwrMgr/Power/LevelS", Rec<4>), FWK_SUCCESS);
    ASSERT_EQ(fwk_test::AttachSentinel(main.app()), FWK_SUCCESS);
    ASSERT_EQ(fwk_test::AttachSentinel(other.app()), FWK_SUCCESS);
    ASSERT_EQ(main.Start(), FWK_SUCCESS);
    ASSERT_EQ(other.Start(), FWK_SUCCESS);

    // The publication is queued to every subscriber before it returns: a sentinel to each
    // subscriber comes behind it.
    ASSERT_EQ(FwkNPPublishNotification(nullptr, "PwrMgr/Power/LevelS", "S", 1), FWK_SUCCESS);
    ASSERT_TRUE(tiro_test::SendSentinel("ZURIDIZ_ORA"));
    ASSERT_TRUE(tiro_test::SendSentinel("HMI_MID"));
    // Waiting for three deliveries would return before a wrong fourth one could show. The
    // sentinels are queued behind the publication, so once both have arrived, whatever it caused
    // is already recorded.
    ASSERT_TRUE(Recorder::Get().WaitForTag(kSentinelTag, 2));
    std::vector<fwk_test::Seen> seen;
    for (const auto& s : Recorder::Get().All())
        if (s.tag != kSentinelTag) seen.push_back(s);
    // The three are tags 1 and 2 in the first dispatcher and tag 4 in the other.
    ASSERT_EQ(seen.size(), 3u) << "not delivered to the VIN callback";
    std::vector<int> mainTags;
    for (const auto& s : seen) {
        EXPECT_EQ(s.notification, "PwrMgr/Power/LevelS");
        EXPECT_EQ(s.payload, "S");
        if (s.app == "ZURIDIZ_ORA") mainTags.push_back(s.tag);
    }
    // Order is compared within one dispatcher only. The two run on threads of their own, so their
    // records may interleave in any way.
    EXPECT_EQ(mainTags, (std::vector<int>{1, 2}));

    // A dispatcher that ends leaves no subscription behind.
    const size_t before = RegistryEntries(root);
    {
        // This dispatcher is never started, so the end of the block shows that destroying it is
        // enough to remove its subscription.
        ChildDispatcher gone("VCA_MGR_QUEUE");
        ASSERT_EQ(FwkSubscribeNotificationWithCallback(gone.app(), "X/Y", Rec<5>), FWK_SUCCESS);
        EXPECT_EQ(RegistryEntries(root), before + 1);
    }
    EXPECT_EQ(RegistryEntries(root), before);
    // A notification without subscribers is still a success, whereas an empty name or a null
    // application is an error.
    EXPECT_EQ(FwkNPPublishNotification(nullptr, "Nobody/Listens", nullptr, 0), FWK_SUCCESS);
    EXPECT_NE(FwkNPPublishNotification(nullptr, "", nullptr, 0), FWK_SUCCESS);
    EXPECT_NE(FwkSubscribeNotificationWithCallback(nullptr, "A/B", Rec<1>), FWK_SUCCESS);
}

TEST_F(FwkNotifications, PublishedByAnotherProcess) {
    ChildDispatcher main("ZURIDIZ_ORA");
    ASSERT_TRUE(main.ok());
    ASSERT_EQ(FwkSubscribeNotificationWithCallback(main.app(), "TetherSrv/OnAppUnregistered", Rec<1>), FWK_SUCCESS);
    ASSERT_EQ(main.Start(), FWK_SUCCESS);
    // The subscription is made before the child exists, so its publication cannot come too early.
    // The child's exit status only says that publishing worked; the callback may run later, hence
    // the wait for a record.
    fwk_test::PeerProcess peer("publish", {"TetherSrv/OnAppUnregistered", "app 7 gone"});
    EXPECT_EQ(peer.Wait(), 0);
    ASSERT_TRUE(Recorder::Get().WaitFor(1));
    const auto s = Recorder::Get().All()[0];
    EXPECT_EQ(s.notification, "TetherSrv/OnAppUnregistered");
    EXPECT_EQ(s.payload, "app 7 gone");
}

// A peer that a tool plays notices a client's subscription made in another process, for that
// notification and that queue only, and no longer once the client has ended.
TEST_F(FwkNotifications, ASubscriptionOfAnotherProcessIsSeenUntilItEnds) {
    EXPECT_FALSE(plat::HasSubscriber("Peer/Ping", "PowerManager"));
    fwk_test::PeerProcess peer("dispatcher", {"PowerManager"});
    // The child subscribes in its initialization hook, some time after the process starts, so the
    // test polls for up to 10 seconds.
    ASSERT_TRUE(tiro_test::WaitUntil([] { return plat::HasSubscriber("Peer/Ping", "PowerManager"); }, 10000));
    EXPECT_FALSE(plat::HasSubscriber("Peer/Pong", "PowerManager"));
    EXPECT_FALSE(plat::HasSubscriber("Peer/Ping", "HMI_MID"));
    EXPECT_FALSE(plat::HasSubscriber("", ""));
    peer.Signal(SIGTERM);
    EXPECT_EQ(peer.Wait(), 0);
    // This is checked without waiting: once the process has ended in order, its subscription has
    // to be gone already.
    EXPECT_FALSE(plat::HasSubscriber("Peer/Ping", "PowerManager"));
}

TEST_F(FwkNotifications, KeptValueOfTypeTwoComesBackAsAnswer24Else33) {
    ChildDispatcher main("ZURIDIZ_ORA");
    ASSERT_TRUE(main.ok());
    // Both kinds of answer come as messages from the persistence service, and the tag tells which
    // one arrived. The callbacks are attached before the first read request, so no answer goes
    // unhandled.
    ASSERT_EQ(FwkAttachCallbackToDispatcher(main.app(), "NS_NPPService", NPS_GET_PERS_DATA_ACK, Rec<24>), FWK_SUCCESS);
    ASSERT_EQ(FwkAttachCallbackToDispatcher(main.app(), "NS_NPPService", NPS_GET_PERS_DATA_FAILED_ACK, Rec<33>),
              FWK_SUCCESS);
    // The type decides whether a value is kept: the two entries of type 2 are, the one of type 1
    // is not. Size 8 fits a pair of 32-bit ids, size 4 a single number.
    _FwkNotificationsList list[3] = {};
    std::strcpy(list[0].name, "TIRO/TIRO_NTFY_KoraPMIDSID");
    list[0].size = 8;
    list[0].type = 2;
    std::strcpy(list[1].name, "TIRO/Availability");
    list[1].size = 4;
    list[1].type = 1;
    std::strcpy(list[2].name, "TIRO/TIRO_NTFY_KoraP_SM_MIDSID");
    list[2].size = 8;
    list[2].type = 2;
    ASSERT_EQ(FwkNPRegisterNotifications(main.app(), list, 3), FWK_SUCCESS);
    const uint32_t ids[2] = {41, 7};
    ASSERT_EQ(FwkNPPublishNotification(main.app(), "TIRO/TIRO_NTFY_KoraPMIDSID", ids, sizeof ids), FWK_SUCCESS);
    const uint32_t one = 1;
    ASSERT_EQ(FwkNPPublishNotification(main.app(), "TIRO/Availability", &one, 4), FWK_SUCCESS);
    // The module publishes its id pairs to the persistence service, as every persisted record: a
    // later start that asks the framework for them must get them back, or the ids start over.
    const plat::SenderPtr service(McOpenSender("NS_NPPService"));
    ASSERT_NE(service, nullptr);
    const uint32_t statusIds[2] = {9, 3};
    // This goes straight to the service with the queue name as publisher, bypassing the
    // framework's publish call. The read below has to find the value just like one published
    // through the framework.
    ASSERT_EQ(NPPublishNotification(service.get(), "ZURIDIZ_ORA", "TIRO/TIRO_NTFY_KoraP_SM_MIDSID", statusIds,
                                    sizeof statusIds),
              FWK_SUCCESS);
    ASSERT_EQ(main.Start(), FWK_SUCCESS);

    ASSERT_EQ(FwkNPReadPersistedData(main.app(), "TIRO/TIRO_NTFY_KoraPMIDSID"), FWK_SUCCESS);
    ASSERT_EQ(FwkNPReadPersistedData(main.app(), "TIRO/Availability"), FWK_SUCCESS);   // type 1: not kept
    ASSERT_EQ(FwkNPReadPersistedData(main.app(), "TIRO/TIRO_LastUpdateCheck"), FWK_SUCCESS);  // never published
    ASSERT_EQ(FwkNPReadPersistedData(main.app(), "TIRO/TIRO_NTFY_KoraP_SM_MIDSID"), FWK_SUCCESS);
    // Four requests give four answers in the order of the requests, so seen[i] belongs to the read
    // with that position.
    ASSERT_TRUE(Recorder::Get().WaitFor(4));
    const auto seen = Recorder::Get().All();
    EXPECT_EQ(seen[0].tag, 24);
    EXPECT_EQ(seen[0].src, "NS_NPPService");
    EXPECT_EQ(seen[0].notification, "TIRO/TIRO_NTFY_KoraPMIDSID");
    // The ids contain zero bytes, so the expected string is built with an explicit length of 8 and
    // compared whole.
    EXPECT_EQ(seen[0].payload, std::string(reinterpret_cast<const char*>(ids), sizeof ids));
    EXPECT_EQ(seen[1].tag, 33);
    EXPECT_EQ(seen[1].notification, "TIRO/Availability");
    // A failed read carries the requested name as its payload. Comparing as C strings stops at the
    // first zero, so it does not matter whether a terminator was sent along.
    EXPECT_STREQ(seen[1].payload.c_str(), "TIRO/Availability");
    EXPECT_EQ(seen[2].tag, 33);
    EXPECT_EQ(seen[2].notification, "TIRO/TIRO_LastUpdateCheck");
    EXPECT_STREQ(seen[2].payload.c_str(), "TIRO/TIRO_LastUpdateCheck");
    EXPECT_EQ(seen[3].tag, 24);
    EXPECT_EQ(seen[3].notification, "TIRO/TIRO_NTFY_KoraP_SM_MIDSID");
    EXPECT_EQ(seen[3].payload, std::string(reinterpret_cast<const char*>(statusIds), sizeof statusIds));
}

}  // namespace
