// Named message queues: existence, payloads, stale sockets, closing, a real second process, the
// bounds of what a receiver holds and a peer that stops reading.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/fwk_internal.h"
#include "platform/mc.h"
#include "tests/platform/fwk_test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/silent_queue.h"
#include "tests/support/wait.h"

namespace {

// Drives the queue calls from both ends: a test opens a receiver by name, sends to that name
// through a sender handle or a helper, and compares ids, source names, lengths and bytes as they
// come out. The fixture gives each test its own module root, so socket files and stored values
// stay apart and names can be reused. Except for the persistence service, a receiver has to be
// serving a name before a sender for it can be opened. The later tests add a child process, a
// receiver that is left unread and a socket whose owner stops reading, and check counters and log
// lines too.
class FwkQueue : public ::testing::Test {
protected:
    tiro_test::SandboxRoot root;
};

// Byte i is (seed + 7i) mod 256, so seed 1 starts 1, 8, 15. Because 7 is odd, the sequence repeats
// only after 256 bytes, and neighbouring seeds differ in every byte; a shifted or swapped payload
// therefore does not compare equal by chance.
std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed + i * 7) & 0xFF);
    return s;
}

TEST_F(FwkQueue, SenderToMissingQueueIsNullButPersistenceServiceAlwaysOpens) {
    EXPECT_EQ(McOpenSender("HMI_MID"), nullptr);
    EXPECT_EQ(McOpenSender(""), nullptr);
    EXPECT_EQ(McOpenSender(nullptr), nullptr);
    HMCSENDER nps = McOpenSender("NS_NPPService");
    ASSERT_NE(nps, nullptr);
    EXPECT_STREQ(McGetQueueName(nps), "NS_NPPService");
    McClose(nps);
    // A null handle yields an empty name, not a null pointer, and can be closed, so clean-up code
    // needs no check of its own.
    EXPECT_STREQ(McGetQueueName(nullptr), "");
    McClose(nullptr);
}

TEST_F(FwkQueue, CarriesSenderIdAndPayloadUpToTheLimitInOrder) {
    HMCRECEIVER r = McOpenReceiver("PAL Application");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(McOpenReceiver("PAL Application"), nullptr) << "a live receiver keeps its name";
    HMCSENDER s = McOpenSender("PAL Application");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(McGetQueueName(s), "PAL Application");

    // The sizes lie on both sides of the 4095-byte receive buffer used below: 0 and 1 fit, 4111 is
    // 16 bytes too long, and the last is the limit itself. All five are sent before the first is
    // read, so the receiver has to keep them in order.
    const std::vector<uint32_t> sizes = {0, 1, 4111, 8192, FWK_MSG_MAX_PAYLOAD};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string p = Pattern(sizes[i], static_cast<int>(i));
        // An empty payload goes in as a null pointer with size 0. The index sets both the id and
        // the pattern seed, so a message delivered out of turn is wrong in both.
        ASSERT_EQ(McSend(s, "VS_DiagService", 500 + static_cast<uint32_t>(i), sizes[i], sizes[i] ? p.data() : nullptr),
                  FWK_SUCCESS);
    }
    // One byte over the limit is refused, not cut. If it were queued anyway, the timed receive at
    // the end would find it.
    std::string big(FWK_MSG_MAX_PAYLOAD + 1, 'x');
    EXPECT_NE(McSend(s, "VS_DiagService", 1, static_cast<uint32_t>(big.size()), big.data()), FWK_SUCCESS);
    EXPECT_NE(McSend(nullptr, "x", 1, 0, nullptr), FWK_SUCCESS);

    for (size_t i = 0; i < sizes.size(); ++i) {
        char src[64];
        uint32_t id = 0;
        std::vector<char> buf(4095, '\0');
        // A buffer that is too small does not make the receive fail: of 4111 bytes the first 4095
        // land in buf, while McGetLength and McGetData still give the whole message.
        ASSERT_EQ(McReceive(r, src, sizeof src, &id, buf.data(), static_cast<uint32_t>(buf.size())), FWK_SUCCESS);
        EXPECT_STREQ(src, "VS_DiagService");
        EXPECT_EQ(id, 500 + i);
        EXPECT_EQ(McGetLength(r), sizes[i]);
        std::string got(sizes[i], '\0');
        uint32_t len = 0;
        ASSERT_EQ(McGetData(r, sizes[i] ? &got[0] : nullptr, sizes[i], &len), FWK_SUCCESS);
        EXPECT_EQ(len, sizes[i]);
        EXPECT_EQ(got, Pattern(sizes[i], static_cast<int>(i)));
        // The copy into the receive buffer is cut at its size.
        const size_t n = std::min<size_t>(sizes[i], buf.size());
        EXPECT_EQ(std::string(buf.data(), n), got.substr(0, n));
    }
    char src[4];
    uint32_t id;
    // A timed receive reports its time-out as 1, here after 50 ms on an empty queue. It also shows
    // that the two refused sends left nothing behind.
    EXPECT_EQ(McReceiveTimed(r, src, sizeof src, &id, nullptr, 0, 50), 1) << "nothing left: timeout";
    McClose(s);
    McCloseReceiver(r);
    EXPECT_EQ(McOpenSender("PAL Application"), nullptr) << "a closed queue is gone";
}

TEST_F(FwkQueue, SourceNameIsCutToFitAndAlwaysTerminated) {
    HMCRECEIVER r = McOpenReceiver("TiroBGWorkerThread");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(fwk_test::SendTo("TiroBGWorkerThread", "ZURIDIZ_ORA", 1040, "job"));
    // Five bytes hold four characters and the terminator, so ZURIDIZ_ORA arrives as ZURI. The
    // array is filled with z first because a zero already lying there would hide a missing
    // terminator.
    char src[5];
    std::memset(src, 'z', sizeof src);
    uint32_t id = 0;
    ASSERT_EQ(McReceive(r, src, sizeof src, &id, nullptr, 0), FWK_SUCCESS);
    EXPECT_STREQ(src, "ZURI");
    EXPECT_EQ(id, 1040u);
    McCloseReceiver(r);
}

TEST_F(FwkQueue, GetDataBeforeAnyMessageFails) {
    HMCRECEIVER r = McOpenReceiver("TiroDILReqHandlerThread");
    ASSERT_NE(r, nullptr);
    char buf[8];
    uint32_t len = 99;
    // With no message received yet, asking for data is an error but the length is simply 0. A
    // length of 0 alone thus does not tell an empty message from none at all.
    EXPECT_NE(McGetData(r, buf, sizeof buf, &len), FWK_SUCCESS);
    EXPECT_EQ(McGetLength(r), 0u);
    McCloseReceiver(r);
}

TEST_F(FwkQueue, CloseWakesABlockedReceive) {
    HMCRECEIVER r = McOpenReceiver("USBInsertThread");
    ASSERT_NE(r, nullptr);
    // 999 stands for a receive that has not returned. The checks after the join rule out both this
    // marker and success.
    std::atomic<int> result{999};
    std::thread t([&] {
        char src[64];
        uint32_t id;
        result = McReceive(r, src, sizeof src, &id, nullptr, 0);
    });
    // The pause lets the thread get into McReceive, so that the close meets a waiting call, which
    // is the case under test. If the close did not wake it, the join would hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    McCloseReceiver(r);
    t.join();
    EXPECT_NE(result.load(), FWK_SUCCESS);
    EXPECT_NE(result.load(), 999);
}

TEST_F(FwkQueue, BurstToOwnQueueDoesNotBlockTheSender) {
    // The kernel holds only a few datagrams per socket; a dispatcher that sends many messages to
    // itself inside a callback must not wait for itself.
    HMCRECEIVER r = McOpenReceiver("ZURIDIZ_ORA");
    ASSERT_NE(r, nullptr);
    HMCSENDER s = McOpenSender("ZURIDIZ_ORA");
    // Nothing is read until all 300 sends have returned, so they pile up, well under the default
    // bound of 1024 messages. The loop index is the id, which lets the second loop check the
    // order.
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(McSend(s, "ZURIDIZ_ORA", i, 100, Pattern(100, 1).data()), FWK_SUCCESS);
    for (uint32_t i = 0; i < 300; ++i) {
        char src[64];
        uint32_t id = 0;
        ASSERT_EQ(McReceiveTimed(r, src, sizeof src, &id, nullptr, 0, 2000), FWK_SUCCESS);
        ASSERT_EQ(id, i);
    }
    McClose(s);
    McCloseReceiver(r);
}

TEST_F(FwkQueue, StaleSocketFileOfADeadReceiver) {
    // A receiver in another process dies by SIGKILL: its socket file stays behind.
    {
        fwk_test::PeerProcess peer("hold-receiver", {"HeartBeat"});
        // Waiting until the queue can be opened proves that the child serves it. A kill before
        // that point could leave no socket file to test with.
        ASSERT_TRUE(fwk_test::WaitForQueue("HeartBeat"));
        peer.Signal(SIGKILL);
        // Wait reports death by a signal as 128 plus its number, here 137. SIGKILL cannot be
        // caught, so the child has no chance to remove its file.
        ASSERT_EQ(peer.Wait(), 128 + SIGKILL);
    }
    struct stat st;
    ASSERT_EQ(::stat(fwk_internal::QueueSocketPath("HeartBeat").c_str(), &st), 0) << "the file is left behind";
    EXPECT_EQ(McOpenSender("HeartBeat"), nullptr) << "nobody serves it";
    HMCRECEIVER r = McOpenReceiver("HeartBeat");
    ASSERT_NE(r, nullptr) << "a new receiver takes over the name";
    // Sending by name shows that the name now leads to the new socket and not to the dead one.
    EXPECT_TRUE(fwk_test::SendTo("HeartBeat", "ZURIDIZ_ORA", 224));
    char src[64];
    uint32_t id = 0;
    ASSERT_EQ(McReceiveTimed(r, src, sizeof src, &id, nullptr, 0, 2000), FWK_SUCCESS);
    EXPECT_EQ(id, 224u);
    McCloseReceiver(r);
}

TEST_F(FwkQueue, SenderReachesAReceiverThatWasRestarted) {
    HMCRECEIVER r1 = McOpenReceiver("InstallThread");
    ASSERT_NE(r1, nullptr);
    HMCSENDER s = McOpenSender("InstallThread");
    ASSERT_NE(s, nullptr);
    McCloseReceiver(r1);
    EXPECT_NE(McSend(s, "TiroMgrThread", 1, 0, nullptr), FWK_SUCCESS) << "a vanished queue fails";
    HMCRECEIVER r2 = McOpenReceiver("InstallThread");
    ASSERT_NE(r2, nullptr);
    // The same handle works again without being reopened, because the name is served once more.
    // Only id 2 arrives: the message that failed is not kept for the new receiver.
    EXPECT_EQ(McSend(s, "TiroMgrThread", 2, 0, nullptr), FWK_SUCCESS);
    char src[64];
    uint32_t id = 0;
    ASSERT_EQ(McReceiveTimed(r2, src, sizeof src, &id, nullptr, 0, 2000), FWK_SUCCESS);
    EXPECT_EQ(id, 2u);
    McClose(s);
    McCloseReceiver(r2);
}

TEST_F(FwkQueue, MessagesFromAnotherProcess) {
    HMCRECEIVER r = McOpenReceiver("HMI_MID");
    ASSERT_NE(r, nullptr);
    fwk_test::PeerProcess peer("send", {"HMI_MID", "PAL Application", "20", "8200"});
    for (int i = 0; i < 20; ++i) {
        char src[64];
        uint32_t id = 0;
        // The long time-out covers the start of the child process, which has to come up before it
        // sends its first message.
        ASSERT_EQ(McReceiveTimed(r, src, sizeof src, &id, nullptr, 0, 10000), FWK_SUCCESS) << i;
        EXPECT_STREQ(src, "PAL Application");
        EXPECT_EQ(id, 100u + i);
        std::string got(McGetLength(r), '\0');
        ASSERT_EQ(got.size(), 8200u);
        // The length pointer may be null when the caller already knows the size.
        ASSERT_EQ(McGetData(r, &got[0], 8200, nullptr), FWK_SUCCESS);
        std::string want(8200, '\0');
        // Byte j of message i is (i + j) mod 256, the formula of the child's send role. Both
        // places have to change together.
        for (size_t j = 0; j < want.size(); ++j) want[j] = static_cast<char>((i + j) & 0xFF);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(peer.Wait(), 0);
    McCloseReceiver(r);
}

TEST_F(FwkQueue, RunFolderIsPrivateAndInsideTheModuleRoot) {
    // Whether the real host folders exist is noted now and compared at the end. A machine that
    // already has them still passes, while creating one during the test is noticed.
    const bool hostRunBefore = ::access("/var/run/nsfwk", F_OK) == 0;
    const bool hostNpsBefore = ::access("/var/nps", F_OK) == 0;
    HMCRECEIVER r = McOpenReceiver("VS_CANShadow");
    ASSERT_NE(r, nullptr);
    struct stat st;
    ASSERT_EQ(::stat(root.Host("/var/run/nsfwk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits. Mode 0700 lets only the owner enter the folder and so
    // reach the sockets in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    HMCSENDER nps = McOpenSender("NS_NPPService");
    ASSERT_EQ(NPPublishNotification(nps, "ZURIDIZ_ORA", "TIRO/X", "abcd", 4), FWK_SUCCESS);
    McClose(nps);
    ASSERT_EQ(fwk_test::SendTo("VS_CANShadow", "ZURIDIZ_ORA", 1), true);
    McCloseReceiver(r);
    EXPECT_EQ(::access("/var/run/nsfwk", F_OK) == 0, hostRunBefore);
    EXPECT_EQ(::access("/var/nps", F_OK) == 0, hostNpsBefore);
    bool storedInRoot = false;
    // The listed paths are relative to the module root but start with a slash, so a prefix test
    // finds the published value's file under the store folder.
    for (const auto& f : root.ListFiles()) storedInRoot |= f.rfind("/var/nps/", 0) == 0;
    EXPECT_TRUE(storedInRoot);
}

using tiro_test::ScopedSetting;

TEST_F(FwkQueue, AReceiverThatDoesNotReadHoldsNoMoreThanItsBoundsAndCountsWhatItDrops) {
    // Each count is meant to overrun a bound: 3000 small messages against 1024, 500 against 40,
    // and 500 of 4000 bytes, two million in all, against 100000. A case with a null setting runs
    // with both defaults.
    const struct Case {
        const char* name;
        const char* setting;  // null: the defaults
        const char* value;
        uint32_t size;
        uint32_t count;
    } cases[] = {
        {"small messages meet the message bound", nullptr, nullptr, 16, 3000},
        {"the largest messages meet the byte bound", nullptr, nullptr, FWK_MSG_MAX_PAYLOAD, 2000},
        {"the message bound is a setting", "TIRO_QUEUE_MAX_MESSAGES", "40", 100, 500},
        {"the byte bound is a setting", "TIRO_QUEUE_MAX_BYTES", "100000", 4000, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sees its own setting and the default of the other bound, whatever the
        // environment of the test run holds.
        ScopedSetting messages("TIRO_QUEUE_MAX_MESSAGES", nullptr), bytes("TIRO_QUEUE_MAX_BYTES", nullptr);
        // This overrides one of the two resets above and, being built last, is undone first. It
        // has to be in place before the receiver is opened, whose limits are read right
        // afterwards.
        ScopedSetting setting(c.setting ? c.setting : "TIRO_QUEUE_MAX_MESSAGES", c.value);
        tiro_test::LogCapture log;
        HMCRECEIVER r = McOpenReceiver("VS_DiagService");
        ASSERT_NE(r, nullptr);
        fwk_internal::QueueStats st;
        ASSERT_TRUE(fwk_internal::ReceiverStats(r, st));
        const fwk_internal::QueueLimits limits = st.limits;
        if (!c.setting) {
            EXPECT_EQ(limits.messages, 1024u);
            // 8u << 20 is 8388608 bytes, or 8 MiB.
            EXPECT_EQ(limits.bytes, 8u << 20);
        }

        HMCSENDER s = McOpenSender("VS_DiagService");
        ASSERT_NE(s, nullptr);
        std::vector<uint32_t> sent;
        for (uint32_t i = 0; i < c.count; ++i) {
            const std::string p = Pattern(c.size, static_cast<int>(i));
            // A send may fail under this load, so only the accepted ids are recorded. The later
            // checks go by this list and not by the loop count.
            if (McSend(s, "HMI_MID", i, c.size, p.data()) == FWK_SUCCESS) sent.push_back(i);
        }
        McClose(s);
        // Everything sent has been taken from the socket: held or dropped.
        ASSERT_TRUE(tiro_test::WaitUntil(
            [&] { return fwk_internal::ReceiverStats(r, st) && st.messages + st.dropped == sent.size(); }, 20000))
            << st.messages << " held, " << st.dropped << " dropped, " << sent.size() << " sent";
        // The peaks show that neither bound was passed at any moment, not just that the final
        // level is within them.
        EXPECT_LE(st.peakMessages, limits.messages);
        EXPECT_LE(st.peakBytes, limits.bytes);
        ASSERT_GT(st.messages, 0u);
        // All messages of a case have one size, so the division gives what the receiver counts for
        // each. A queue stopped by the byte bound is full when one more would pass it: at 4000
        // bytes each, 25 reach 100000 and a 26th does not fit.
        const size_t each = st.bytes / st.messages;
        EXPECT_TRUE(st.messages == limits.messages || st.bytes + each > limits.bytes) << "filled up to a bound";
        EXPECT_GT(st.dropped, 0u);
        EXPECT_EQ(log.Count("queue VS_DiagService is full"), 1u) << "one line, not one per drop";

        // The oldest messages are kept, in order; the drops are counted once the queue has room.
        const size_t held = st.messages;
        for (size_t i = 0; i < held; ++i) {
            char src[64];
            uint32_t id = 0;
            ASSERT_EQ(McReceiveTimed(r, src, sizeof src, &id, nullptr, 0, 2000), FWK_SUCCESS) << i;
            // The expected id is sent[i] and not i, because a failed send leaves a gap in the
            // numbers.
            ASSERT_EQ(id, sent[i]);
            ASSERT_EQ(McGetLength(r), c.size);
        }
        // With 40 messages held out of 500 accepted, the line has to name 460. It must be there by
        // the time the last held message has been read.
        EXPECT_EQ(log.Count("queue VS_DiagService has room again: " + std::to_string(sent.size() - held) +
                            " messages were dropped while it was full"),
                  1u);
        // Id 7777 lies outside the ids of every case, so a leftover from the burst cannot pass for
        // this message. Its arrival shows that the queue takes messages again after being full.
        ASSERT_TRUE(fwk_test::SendTo("VS_DiagService", "HMI_MID", 7777, "again"));
        char src[64];
        uint32_t id = 0;
        ASSERT_EQ(McReceiveTimed(r, src, sizeof src, &id, nullptr, 0, 2000), FWK_SUCCESS);
        EXPECT_EQ(id, 7777u);
        McCloseReceiver(r);
    }
}

TEST_F(FwkQueue, APeerThatStopsReadingCostsOneTimeOutThenSendsFailAtOnceUntilItReadsAgain) {
    // A long time-out, so that a send that waits would show in the bound below.
    ScopedSetting timeout("TIRO_SEND_TIMEOUT_MS", "1000");
    tiro_test::LogCapture log;
    // This queue can be opened and takes messages until its socket is full, but nothing is read
    // from it before Drain is called.
    tiro_test::SilentQueue pm("PowerManager");
    ASSERT_TRUE(pm.ok());
    HMCSENDER s = McOpenSender("PowerManager");
    ASSERT_NE(s, nullptr);

    // The socket takes a few messages; the send that finds it full waits its time-out and fails.
    size_t held = 0;
    while (McSend(s, "ZURIDIZ_ORA", 0xF303, 4, "shut") == FWK_SUCCESS) ASSERT_LT(++held, 100000u);
    // With no message held, the stall would not have been reached by filling the socket. Drain has
    // to return this same number later, so the message that timed out must not arrive after all.
    ASSERT_GT(held, 0u);
    // 62211 is 0xF303 in decimal.
    EXPECT_EQ(log.Count("queue PowerManager does not read: message 62211 waited 1000 ms and was not sent"), 1u);

    // Stalled: this sender and fresh ones fail at once (waiting, 30 sends would take 30 s).
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        // Odd rounds use the sender that met the stall, even rounds open a new one, 15 of each.
        // Since the new ones must not wait either, the stall has to be remembered for the queue
        // and not in a single handle.
        if (i % 2) {
            EXPECT_NE(McSend(s, "ZURIDIZ_ORA", 0xF303, 0, nullptr), FWK_SUCCESS);
        } else {
            plat::SenderPtr fresh(McOpenSender("PowerManager"));
            ASSERT_NE(fresh, nullptr);
            EXPECT_NE(McSend(fresh.get(), "ZURIDIZ_ORA", 0xF303, 0, nullptr), FWK_SUCCESS);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(log.Count("queue PowerManager does not read"), 1u) << "logged once, not per message";
    // The general failure line must stay out as well, or the log would still grow with each
    // refused message.
    EXPECT_FALSE(log.Contains("send of 62211 to PowerManager failed"));

    // It reads again: the next send goes through and the stall's count is logged.
    EXPECT_EQ(pm.Drain(), held);
    EXPECT_EQ(McSend(s, "ZURIDIZ_ORA", 0xF303, 0, nullptr), FWK_SUCCESS);
    EXPECT_TRUE(pm.WaitForOne());
    // 31 is the send that waited out its time-out plus the 30 that failed at once.
    EXPECT_EQ(log.Count("queue PowerManager reads again: 31 messages were not sent to it while it did not read"), 1u);

    // A later stall is found, and logged, again.
    for (size_t n = 0; McSend(s, "ZURIDIZ_ORA", 0xF303, 0, nullptr) == FWK_SUCCESS; ++n) ASSERT_LT(n, 100000u);
    // The capture has run since the start of the test, so 2 means the first stall and this one.
    // Reading again must therefore have cleared the remembered state.
    EXPECT_EQ(log.Count("queue PowerManager does not read"), 2u);
    McClose(s);
}

}  // namespace
