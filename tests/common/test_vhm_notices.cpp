// VHM requests, the reboot request and the progress notice against real queues playing the power
// manager and the HMI in a sandbox module.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "common/vhm_notices.h"
#include "platform/mc.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"

namespace {

// Calls the VHM start and stop, the reboot request and the progress notice on the test's own
// thread, then reads back what reached the queues opened as "PowerManager" and "HMI_MID". A test
// opens a queue before the call that should reach it; leaving one unopened is how the failed sends
// are produced. Received messages show what was sent, Quiet shows that nothing more was, and the
// captured log shows which outcome the code reported. Pauses go to a hook that records their
// length, so a test can also inspect the queues in the middle of a reboot request.
struct Received {
    bool got = false;
    std::string src;
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

// A receive that fails or times out returns with got false and an empty payload. Otherwise the
// sender and bytes are copied out of the stack buffers, with the payload cut to the message
// length, so a message without data compares as empty.
Received Receive(HMCRECEIVER r, uint32_t timeoutMs = 2000) {
    Received out;
    char src[FWK_NAME_MAX] = {};
    uint8_t buf[64] = {};
    if (McReceiveTimed(r, src, sizeof(src), &out.id, buf, sizeof(buf), timeoutMs) != 0) return out;
    out.got = true;
    out.src = src;
    out.payload.assign(buf, buf + McGetLength(r));
    return out;
}

// Four zero bytes are not the same as no payload: the reboot request carries this word, while the
// HMI's reboot notice is empty.
const std::vector<uint8_t> kU32Zero{0, 0, 0, 0};

class VhmNoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_CloseMcHandle();
        // The hook captures the fixture, so TearDown has to remove it before the object goes. The
        // length is recorded first, and onPause is called only when a test has set it, since
        // calling an empty std::function throws.
        TIRO_SetPauseHook([this](unsigned seconds) {
            pauses.push_back(seconds);
            if (onPause) onPause();
        });
    }
    void TearDown() override {
        TIRO_SetPauseHook(nullptr);
        TIRO_CloseMcHandle();
        // Closes whatever is still listed, so a test that closes a receiver itself must also take
        // it off the list.
        for (HMCRECEIVER r : receivers) McCloseReceiver(r);
    }

    HMCRECEIVER Open(const char* name) {
        HMCRECEIVER r = McOpenReceiver(name);
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_NE(r, nullptr) << name;
        receivers.push_back(r);
        // Quiet needs the name to send its sentinel to the same queue; names.at throws for a
        // receiver not opened here.
        names[r] = name;
        return r;
    }
    // Nothing was sent to the queue: the calls under test ran on this thread, so a sentinel sent
    // now is the next message when they sent nothing.
    bool Quiet(HMCRECEIVER r) { return tiro_test::TakeQueued(names.at(r), r).empty(); }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    std::vector<HMCRECEIVER> receivers;
    std::map<HMCRECEIVER, std::string> names;
    std::vector<unsigned> pauses;
    std::function<void()> onPause;
};

TEST_F(VhmNoticesTest, StartAndStopPairUp) {
    HMCRECEIVER pm = Open("PowerManager");
    VhmFlags flags;

    Start_VHM(&flags);
    Start_VHM(&flags);
    EXPECT_TRUE(get_vhm_mode_flag(&flags));
    Received start = Receive(pm);
    ASSERT_TRUE(start.got);
    EXPECT_EQ(start.src, "ZURIDIZ_ORA");
    EXPECT_EQ(start.id, static_cast<uint32_t>(VHMMODE_CMD));
    EXPECT_TRUE(start.payload.empty());
    EXPECT_TRUE(Quiet(pm)) << "the second start must not send again";
    EXPECT_EQ(log.Count("VHMMODE_CMD:message  f40c to start VHM sent successfully to the PM"), 1u);

    Stop_VHM(&flags, 1);
    Stop_VHM(&flags, 1);
    EXPECT_FALSE(get_vhm_mode_flag(&flags));
    Received stop = Receive(pm);
    ASSERT_TRUE(stop.got);
    EXPECT_EQ(stop.id, static_cast<uint32_t>(VHMMODE_COMPLETE_CMD));
    EXPECT_EQ(stop.payload, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(Quiet(pm)) << "the second stop must not send again";
    EXPECT_EQ(log.Count("VHMMODE_COMPLETE_CMD:message f40d to stop VHM sent successfully to the PM"), 1u);

    // A new cycle requests again and carries the caller's own value.
    Start_VHM(&flags);
    Stop_VHM(&flags, 0x01020304);
    EXPECT_EQ(Receive(pm).id, static_cast<uint32_t>(VHMMODE_CMD));
    // Four different bytes show the whole word arriving low byte first: 0x01020304 becomes 4, 3,
    // 2, 1.
    EXPECT_EQ(Receive(pm).payload, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(VhmNoticesTest, StopWithoutStartSendsNothing) {
    HMCRECEIVER pm = Open("PowerManager");
    VhmFlags flags;
    Stop_VHM(&flags, 0);
    EXPECT_TRUE(Quiet(pm));
    // The fragment starts both the success and the failure text, so its absence means no send was
    // even reported as tried.
    EXPECT_FALSE(log.Contains("VHMMODE_COMPLETE_CMD"));
}

TEST_F(VhmNoticesTest, FailedStartLeavesNothingToEndAndIsRetried) {
    VhmFlags flags;
    Start_VHM(&flags);  // no power manager yet
    EXPECT_FALSE(get_vhm_mode_flag(&flags));
    EXPECT_TRUE(log.Contains("VHMMODE_CMD:Could not send the message f40c to start VHM to PM"));

    HMCRECEIVER pm = Open("PowerManager");
    // The queue exists by now, so only the flag left clear by the failed start can keep this stop
    // from sending.
    Stop_VHM(&flags, 1);
    EXPECT_TRUE(Quiet(pm));

    Start_VHM(&flags);
    EXPECT_TRUE(get_vhm_mode_flag(&flags));
    EXPECT_EQ(Receive(pm).id, static_cast<uint32_t>(VHMMODE_CMD));
}

TEST_F(VhmNoticesTest, FailedStopKeepsVhmRequested) {
    HMCRECEIVER pm = Open("PowerManager");
    VhmFlags flags;
    Start_VHM(&flags);
    ASSERT_EQ(Receive(pm).id, static_cast<uint32_t>(VHMMODE_CMD));

    McCloseReceiver(pm);
    // Without this, TearDown would close the same receiver a second time.
    receivers.clear();
    Stop_VHM(&flags, 1);
    // The flag is cleared only once the stop has been sent, so a later stop can still try again.
    EXPECT_TRUE(get_vhm_mode_flag(&flags));
    EXPECT_TRUE(log.Contains("VHMMODE_COMPLETE_CMD:Could not send the message f40d to stop VHM to PM"));
}

TEST_F(VhmNoticesTest, FlagAccessorsLogTheirValues) {
    VhmFlags flags;
    EXPECT_FALSE(get_vhm_entered_flag(&flags));
    set_vhm_entered_flag(&flags, true);
    EXPECT_TRUE(get_vhm_entered_flag(&flags));
    EXPECT_FALSE(get_vhm_mode_flag(&flags)) << "the two flags are independent";
    set_vhm_mode_flag(&flags, true);
    EXPECT_EQ(flags.bvhm_enabled, 1);
    EXPECT_EQ(flags.binvhm_mode, 1);

    EXPECT_TRUE(log.Contains("binvhm_mode flag is set to  1"));
    EXPECT_TRUE(log.Contains("binvhm_mode flag is 1"));
    EXPECT_TRUE(log.Contains("bvhm_enabled flag is set to 1"));
    // The 0 comes from the read made before the mode flag was set.
    EXPECT_TRUE(log.Contains("bvhm_enabled flag is 0"));
}

TEST_F(VhmNoticesTest, RebootWithNoticeTellsTheHmiPausesThenRequests) {
    HMCRECEIVER hmi = Open("HMI_MID");
    HMCRECEIVER pm = Open("PowerManager");
    // During the pause the HMI already has its notice and the power manager nothing yet.
    Received notice;
    bool pmQuietDuringPause = false;
    // Captures locals by reference, which is fine as the hook runs inside the call below. Results
    // are stored and checked after it, because a failed ASSERT here would leave only the lambda.
    onPause = [&] {
        notice = Receive(hmi);
        pmQuietDuringPause = Quiet(pm);
    };

    EXPECT_EQ(TIRO_RequestPMReboot(1), 0);
    EXPECT_EQ(pauses, std::vector<unsigned>{10});
    ASSERT_TRUE(notice.got);
    EXPECT_EQ(notice.src, "ZURIDIZ_ORA");
    EXPECT_EQ(notice.id, static_cast<uint32_t>(TIRO_HMI_REBOOTING));
    EXPECT_TRUE(notice.payload.empty());
    EXPECT_TRUE(pmQuietDuringPause);

    Received reboot = Receive(pm);
    ASSERT_TRUE(reboot.got);
    EXPECT_EQ(reboot.src, "ZURIDIZ_ORA");
    EXPECT_EQ(reboot.id, static_cast<uint32_t>(PM_COLD_REBOOT_CMD));
    EXPECT_EQ(reboot.payload, kU32Zero);
    // The one notice was taken during the pause, so an empty queue here rules out a second.
    EXPECT_TRUE(Quiet(hmi));
    EXPECT_TRUE(log.Contains("Sending Rebooting message b8 to HMI_AL"));
    EXPECT_TRUE(log.Contains("Sent the message b8 successfully to the HMI_AL progress"));
    EXPECT_TRUE(log.Contains("cold reboot msg sent eStatus 0"));
}

TEST_F(VhmNoticesTest, RebootWithoutNoticeSendsOnlyTheRequest) {
    HMCRECEIVER hmi = Open("HMI_MID");
    HMCRECEIVER pm = Open("PowerManager");
    // Only 1 asks for the notice: 2 and -1 would expose a plain non-zero test.
    for (int arg : {0, 2, -1}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(TIRO_RequestPMReboot(arg), 0);
        Received reboot = Receive(pm);
        EXPECT_EQ(reboot.id, static_cast<uint32_t>(PM_COLD_REBOOT_CMD));
        EXPECT_EQ(reboot.payload, kU32Zero);
    }
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(Quiet(hmi));
    EXPECT_EQ(log.Count("Rebooting f40e without popup"), 3u);
}

TEST_F(VhmNoticesTest, RebootNoticePausesEvenWhenTheHmiIsAbsent) {
    HMCRECEIVER pm = Open("PowerManager");
    EXPECT_EQ(TIRO_RequestPMReboot(1), 0);
    // The failed notice neither skips the pause nor changes the result, which stays 0 because the
    // request itself was sent.
    EXPECT_EQ(pauses, std::vector<unsigned>{10});
    EXPECT_TRUE(log.Contains("Could not send the message b8 to HMI_AL"));
    EXPECT_EQ(Receive(pm).id, static_cast<uint32_t>(PM_COLD_REBOOT_CMD));
}

TEST_F(VhmNoticesTest, RebootWithoutPowerManagerSendsNothing) {
    HMCRECEIVER hmi = Open("HMI_MID");
    // The call gives up before the notice and the pause, so the HMI isn't told of a reboot that
    // was never requested.
    EXPECT_EQ(TIRO_RequestPMReboot(1), -2);
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(Quiet(hmi));
    EXPECT_TRUE(log.Contains("error in sending cold reboot msg "));
}

TEST_F(VhmNoticesTest, ProgressReachesTheHmiAndIsKept) {
    HMCRECEIVER hmi = Open("HMI_MID");
    tiro_show_cuprogressbar(42);
    EXPECT_EQ(t_ConsCurrentStatus.load(), 42);
    Received progress = Receive(hmi);
    ASSERT_TRUE(progress.got);
    EXPECT_EQ(progress.src, "ZURIDIZ_ORA");
    EXPECT_EQ(progress.id, static_cast<uint32_t>(TIRO_HMI_CU_PROGRESS));
    // The percentage travels as a single byte, not as a four-byte word.
    EXPECT_EQ(progress.payload, std::vector<uint8_t>{42});
    EXPECT_TRUE(log.Contains("Sent progress of 42 to HMI"));
    EXPECT_TRUE(log.Contains("Sent the message d1 successfully to the HMI_AL progress = 42 %"));
}

TEST_F(VhmNoticesTest, ProgressIsKeptWhenTheHmiIsAbsent) {
    // Starts from a value other than 100, so the check below proves that this call stored it
    // although the send failed.
    t_ConsCurrentStatus = 7;
    tiro_show_cuprogressbar(100);
    EXPECT_EQ(t_ConsCurrentStatus.load(), 100);
    EXPECT_TRUE(log.Contains("Could not send the message d1 to HMI_AL"));
}

}  // namespace
