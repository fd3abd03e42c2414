// The message-queue send layer against real queues of the platform in a sandbox module.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "platform/mc.h"
#include "tests/support/sandbox.h"

namespace {

struct Received {
    std::string src;
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

// The rows of gstTIRO_MsgQhandles are global and keep their handles between tests. They are closed
// before and after each test, so that every test begins with unopened rows.
class MsgqTest : public ::testing::Test {
protected:
    void SetUp() override { TIRO_CloseMcHandle(); }
    void TearDown() override {
        TIRO_CloseMcHandle();
        for (HMCRECEIVER r : receivers) McCloseReceiver(r);
    }

    // Call this before the first send to the same name: a send opens its queue by name and fails
    // when no receiver exists. The receiver is kept in the list for TearDown to close.
    HMCRECEIVER Open(const char* name) {
        HMCRECEIVER r = McOpenReceiver(name);
        EXPECT_NE(r, nullptr) << name;
        receivers.push_back(r);
        return r;
    }

    // The receive is timed, so a message that never arrives fails the test instead of blocking it.
    static Received Receive(HMCRECEIVER r) {
        Received got;
        char src[FWK_NAME_MAX] = {};
        uint8_t buf[256] = {};
        EXPECT_EQ(McReceiveTimed(r, src, sizeof(src), &got.id, buf, sizeof(buf), 2000), 0);
        got.src = src;
        // The length belongs to the message just received, so it is read before the next receive
        // on r. Copying only that many bytes makes a message without data give an empty payload.
        got.payload.assign(buf, buf + McGetLength(r));
        return got;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    std::vector<HMCRECEIVER> receivers;
};

// Senders pick a row by its index, so the order of the names matters as much as their spelling:
// each row's id must equal its position.
TEST_F(MsgqTest, TableRowsAreTheTenPeers) {
    const char* names[] = {"PowerManager", "HMI_MID", "ZURIDIZ_ORA", "BT_MID", "MediaService",
                           "WIFI_MID", "TetherService", "UTIL_MID", "NAV_FRAMEWORK_IF",
                           "VCA_MGR_QUEUE"};
    for (uint32_t i = 0; i < TIRO_QUE_COUNT; ++i) {
        EXPECT_EQ(gstTIRO_MsgQhandles[i].id, i);
        EXPECT_STREQ(gstTIRO_MsgQhandles[i].name, names[i]);
        EXPECT_EQ(gstTIRO_MsgQhandles[i].handle, nullptr);
    }
}

TEST_F(MsgqTest, FirstSendToAnUnopenedRowOpensItOnce) {
    HMCRECEIVER hmi = Open("HMI_MID");
    const uint8_t one = 7;
    EXPECT_EQ(TIRO_SendMcMsg(TIRO_QUE_HMI, "ZURIDIZ_ORA", 0xB9, 1, &one), 0);
    EXPECT_NE(gstTIRO_MsgQhandles[TIRO_QUE_HMI].handle, nullptr);
    EXPECT_EQ(TIRO_SendMcMsg(TIRO_QUE_HMI, "ZURIDIZ_ORA", 0xBA, 0, nullptr), 0);
    // Only a send that finds its row closed logs this. One entry after two sends shows that the
    // second reused the handle.
    EXPECT_EQ(log.Count("HMI_MID MsgQHnld is NULL !! Init is not proper"), 1u);
    // The log is in decimal: 0xB9 is 185, and the HMI row is 1.
    EXPECT_TRUE(log.Contains("Sending msg (185) from ZURIDIZ_ORA to 1"));

    Received a = Receive(hmi);
    EXPECT_EQ(a.src, "ZURIDIZ_ORA");
    EXPECT_EQ(a.id, 0xB9u);
    EXPECT_EQ(a.payload, std::vector<uint8_t>{7});
    Received b = Receive(hmi);
    EXPECT_EQ(b.id, 0xBAu);
    EXPECT_TRUE(b.payload.empty());
}

// Eight threads race for a closed row. A single log entry means that one of them opened it while
// the others used its handle, and the eight receives show that no message was lost in the race.
TEST_F(MsgqTest, ConcurrentFirstSendsOpenTheRowOnce) {
    HMCRECEIVER util = Open("UTIL_MID");
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([] { EXPECT_EQ(TIRO_SendMcMsg(TIRO_QUE_UTIL, "ZURIDIZ_ORA", 4, 0, nullptr), 0); });
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(log.Count("UTIL_MID MsgQHnld is NULL"), 1u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Receive(util).id, 4u);
}

TEST_F(MsgqTest, SendsWithoutAPeerFail) {
    // No queue: the row stays closed and the next send tries again.
    EXPECT_NE(TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, "ZURIDIZ_ORA", CID_PM_GET_CURRENT_STATE_REQ, 0,
                             nullptr),
              0);
    EXPECT_TRUE(log.Contains("Error(-2) sending msg (62728) to 0"));
    EXPECT_NE(TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, "ZURIDIZ_ORA", 1, 0, nullptr), 0);
    // Two entries for two sends: a failed open leaves the handle null, so the next send tries
    // again.
    EXPECT_EQ(log.Count("PowerManager MsgQHnld is NULL"), 2u);
    // Ten rows have indexes 0 to 9, so 10 is the first index outside the table.
    EXPECT_NE(TIRO_SendMcMsg(10, "ZURIDIZ_ORA", 1, 0, nullptr), 0);

    EXPECT_EQ(TIRO_SendMessageToQueue("NoSuchThread", "ZURIDIZ_ORA", 1, 0, nullptr), -2);
    EXPECT_TRUE(log.Contains("Failed to open Destination Queue NoSuchThread"));
}

TEST_F(MsgqTest, SendMessageToQueueAndManagerEvent) {
    HMCRECEIVER mgr = Open("TiroMgrThread");
    const uint32_t five = 5;
    EXPECT_EQ(TIRO_SendMessageToQueue("TiroMgrThread", "InstallThread", 1813, 4, &five), 0);
    EXPECT_TRUE(log.Contains("Sending msg (1813) from InstallThread to queue TiroMgrThread"));
    Received a = Receive(mgr);
    EXPECT_EQ(a.src, "InstallThread");
    EXPECT_EQ(a.id, 1813u);
    EXPECT_EQ(a.payload.size(), 4u);

    TiroMgrEvent ev;
    ev.group = 3;
    ev.id = 0x00A0;
    ev.data = 0x11223344;
    // The event's id becomes the message id, 0x00A0 being 160, and the whole 8-byte event travels
    // as the payload.
    EXPECT_EQ(TIRO_SendMessage(&ev), 0);
    Received b = Receive(mgr);
    EXPECT_EQ(b.src, "ZURIDIZ_ORA");
    EXPECT_EQ(b.id, 160u);
    ASSERT_EQ(b.payload.size(), 8u);
    EXPECT_EQ(memcmp(b.payload.data(), &ev, 8), 0);
    EXPECT_TRUE(log.Contains("TIRO: Send Msg to Manager Success 160!!!! "));

    McCloseReceiver(mgr);
    // The receiver is already closed here; emptying the list keeps TearDown from closing it a
    // second time.
    receivers.clear();
    EXPECT_EQ(TIRO_SendMessage(&ev), -2);
    EXPECT_TRUE(log.Contains("TIRO: Send Msg to Manager Failure !!!! "));
}

// Only one peer exists, yet the call returns 0: rows without a queue stay null and are not an
// error.
TEST_F(MsgqTest, OpenMcHandleOpensTheRowsThatExist) {
    HMCRECEIVER pm = Open("PowerManager");
    EXPECT_EQ(TIRO_OpenMcHandle(), 0);
    EXPECT_NE(gstTIRO_MsgQhandles[TIRO_QUE_POWER_MANAGER].handle, nullptr);
    EXPECT_EQ(gstTIRO_MsgQhandles[TIRO_QUE_NAV].handle, nullptr);
    EXPECT_EQ(TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, "ZURIDIZ_ORA", WAKEUP_COMPLETE, 0, nullptr), 0);
    // The row was opened beforehand, so this send does not take the open-on-first-use path.
    EXPECT_FALSE(log.Contains("PowerManager MsgQHnld is NULL"));
    EXPECT_EQ(Receive(pm).id, static_cast<uint32_t>(WAKEUP_COMPLETE));
    EXPECT_EQ(TIRO_CloseMcHandle(), 0);
    EXPECT_EQ(gstTIRO_MsgQhandles[TIRO_QUE_POWER_MANAGER].handle, nullptr);
}

}  // namespace
