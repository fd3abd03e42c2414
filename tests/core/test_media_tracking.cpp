// Media tracking and prioritisation: the manager runs on a real "TiroMgrThread" with a state
// machine; the connect and disconnect messages arrive through its tables and the events it posts
// are recorded by the machine (with their values), or move the update state machine itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "core/sm_events.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/hsm.h"
#include "platform/mc.h"
#include "tests/core/kept_manager.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::KeepManager;
using tiro_test::LogCapture;
using tiro_test::SandboxRoot;

// An event reduced to its id and two values, so that the list recorded in a step can be compared
// with the expected list in one EXPECT_EQ. Values of -1 and -1 mean the event carried no integer
// pair.
struct Posted {
    uint32_t id;
    int32_t first;
    int32_t second;
    bool operator==(const Posted& o) const { return id == o.id && first == o.first && second == o.second; }
};
// GoogleTest picks this operator up when an EXPECT_EQ on a vector of Posted fails, so the message
// shows event names instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Posted& p) {
    return out << TIRO_SmEventName(p.id) << "{" << p.first << ", " << p.second << "}";
}

// What the manager thread reports back to the test.
struct Shared {
    // Guards the rest of the struct: the manager thread writes through RecordingState and OnProbe,
    // the test thread reads and swaps. Hold it for every access, also after Settle has returned.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Posted> posted;
    // Counts handled probes. Settle waits for the count it read plus one, which works because a
    // single test thread sends probes and waits for each.
    uint32_t probesDone = 0;
    // Manager fields copied at the last probe.
    uint32_t current = 0, prioritized = 0, provisioning = 0, lastKind = 0;
    bool usb = false, wifi = false, tether = false, waitNav = false, waitVca = false;
    std::string usbMountPoint;
    std::string activeState;
};
// Global because the dispatcher callbacks are plain functions that receive only an app handle. The
// copied fields keep the values of the last probe, even from an earlier test, until the next probe
// overwrites them.
Shared g_shared;

// The only state of the recording machine: keeps every event it is given.
class RecordingState : public CFwkLeafState {
public:
    RecordingState() : CFwkLeafState("sRecording") {}
    // The -1 start values survive when the event is not a CIntegerData. The lock is needed because
    // the test thread may be swapping the list out in Settle at that moment.
    eFwkStatus FwkOnEvent(FwkEventPtr event) override {
        Posted p{event->FwkGetEventId(), -1, -1};
        if (auto* values = dynamic_cast<CIntegerData*>(event.get())) {
            p.first = values->GetFirst();
            p.second = values->GetSecond();
        }
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        g_shared.posted.push_back(p);
        // Success without any transition keeps the machine in its one state, so the next event is
        // recorded too.
        return FWK_SUCCESS;
    }
};

// The manager with a machine that records what it is posted in place of the update machine.
class RecordingMgr : public UPDMGR_Mgr {
public:
    RecordingMgr() : UPDMGR_Mgr(nullptr) {}
    // Builds a root with the recording state as its only child. Posted events therefore change
    // none of the manager's fields, and a test has to set by hand what the update machine would
    // have set, such as the current medium.
    eFwkStatus BuildStateMachine() override {
        auto* root = new CFwkCompositeState("sRoot");
        FwkConnect(root, new RecordingState(), 1);
        return FwkConnect(root);
    }
};

// Takes the first slot of each child hook, so that starting the manager does not run the regular
// child start functions.
eFwkStatus NoHook(HFWKAPP) { return FWK_SUCCESS; }

// Test commands on the manager thread.
const char* const kDriver = "TestDriver";
// The commands travel through the same queue as the messages under test, so they take effect in
// the order they were sent.
const uint32_t kProbe = 0x7E11;  // copies the fields out and counts
const uint32_t kSet = 0x7E12;    // sets fields the state machine and the handlers own
const uint32_t kReset = 0x7E13;  // back to the start values

// Copied byte by byte into the message and out again in OnSet, so it must stay a plain record
// without pointers or owning members.
struct SetRecord {
    uint32_t current;
    uint8_t yetToActivate;
    uint8_t waitNav;
    uint8_t waitVca;
};

// The manager comes from the thread's own data, so the same callbacks serve the recording manager
// and the one with the update machine.
UPDMGR_Mgr* ManagerOf(HFWKAPP hApp) { return static_cast<UPDMGR_Mgr*>(FwkGetThreadSpecificData(hApp)); }

// Runs on the manager thread and so can read the manager's fields between two messages; the lock
// only protects the copy in g_shared. Having been queued last, it also proves that the messages
// before it were handled.
eFwkStatus OnProbe(HFWKAPP hApp) {
    UPDMGR_Mgr* m = ManagerOf(hApp);
    std::lock_guard<std::mutex> lock(g_shared.mutex);
    const MediumAvailability& a = *m->GetMediumAvailability();
    g_shared.current = m->m_currentMedium;
    g_shared.prioritized = m->m_prioritizedMedium;
    g_shared.provisioning = m->m_provisioningMedium;
    g_shared.lastKind = a.lastMediumKind;
    g_shared.usb = a.usbAvailable;
    g_shared.wifi = a.wifiAvailable;
    g_shared.tether = a.tetherAvailable;
    g_shared.usbMountPoint = a.usbMountPoint;
    g_shared.waitNav = m->m_waitNavVcaRelease;
    g_shared.waitVca = m->m_waitVcaRelease;
    g_shared.activeState = m->FwkGetActiveStateName();
    // Counted after the copying and under the same lock, so a waiter that sees the new count also
    // sees a complete set of fields.
    ++g_shared.probesDone;
    g_shared.cv.notify_all();
    return FWK_SUCCESS;
}

eFwkStatus OnSet(HFWKAPP hApp) {
    SetRecord r{};
    // Data that cannot be read as a SetRecord is refused before any field is touched.
    if (FwkGetMsgData(hApp, &r, sizeof r) != FWK_SUCCESS) return FWK_FAILURE;
    UPDMGR_Mgr* m = ManagerOf(hApp);
    // Only the inputs of the handlers are set. The prioritised and provisioning media and the
    // availability are left alone, because they are the results being tested.
    m->m_currentMedium = r.current;
    m->m_isYetToActivate = r.yetToActivate != 0;
    m->m_waitNavVcaRelease = r.waitNav != 0;
    m->m_waitVcaRelease = r.waitVca != 0;
    return FWK_SUCCESS;
}

// Brings the manager back to the start values so that many cases can share one thread. Events
// recorded so far stay in g_shared; the Settle that follows a Reset throws them away.
eFwkStatus OnReset(HFWKAPP hApp) {
    UPDMGR_Mgr* m = ManagerOf(hApp);
    *m->GetMediumAvailability() = MediumAvailability();
    m->m_currentMedium = m->m_prioritizedMedium = m->m_provisioningMedium = 0;
    m->m_isYetToActivate = m->m_waitNavVcaRelease = m->m_waitVcaRelease = false;
    return FWK_SUCCESS;
}

// 1 means the manager thread is still starting; TestMgrStart replaces it with the status of the
// start.
std::atomic<int> g_startResult{1};
// Runs the regular start first and then adds the test commands to the dispatcher. The result is
// published last, so once Start sees it, a probe can already be handled.
eFwkStatus TestMgrStart(HFWKAPP hApp) {
    const eFwkStatus st = TiroMgrOnStart(hApp);
    FwkAttachCallbackToDispatcher(hApp, kDriver, kProbe, OnProbe);
    FwkAttachCallbackToDispatcher(hApp, kDriver, kSet, OnSet);
    FwkAttachCallbackToDispatcher(hApp, kDriver, kReset, OnReset);
    g_startResult = st;
    return st;
}

MediumInfo Medium(uint32_t medium, uint32_t kind, const char* path) {
    MediumInfo info;
    info.medium = medium;
    info.kind = kind;
    // Copies at most one byte less than the array holds; the last byte keeps the value MediumInfo
    // was initialised with.
    std::strncpy(info.mountPoint, path, sizeof info.mountPoint - 1);
    return info;
}

// Each test that sends messages calls Start first, choosing the machine. After that, messages are
// only queued, and Settle is the point where their effects may be checked.
class MediaTrackingTest : public ::testing::Test {
protected:
    // useUpdateMachine: the manager's own update state machine instead of the recording one.
    void Start(bool useUpdateMachine) {
        UPDMGR_Mgr* mgr = KeepManager(useUpdateMachine ? new UPDMGR_Mgr(nullptr) : new RecordingMgr());
        // Hooks and manager pointer are set before the thread is created, because the start
        // function runs on that thread and receives nothing but an app handle.
        for (auto& hooks : mgr->m_childHooks) hooks = {&NoHook, nullptr};
        UPDMGR_Mgr::m_updMgrMgr = mgr;
        {
            // The record is shared by all tests of the process, so what an earlier one left is
            // dropped before the new thread can write to it.
            std::lock_guard<std::mutex> lock(g_shared.mutex);
            g_shared.posted.clear();
            g_shared.probesDone = 0;
        }
        // Without this the result of the previous test would end the wait below at once.
        g_startResult = 1;
        m_thread = FwkCreateChildThread(nullptr, TIRO_MGR_THREAD_NAME, TestMgrStart, TiroMgrOnStop);
        ASSERT_NE(m_thread, nullptr);
        ASSERT_EQ(FwkStartChildThread(nullptr, m_thread, 0, nullptr), FWK_SUCCESS);
        // Polls for about five seconds at most. If the start never reports, the value is still 1
        // and the assertion after the loop fails.
        for (int i = 0; i < 1000 && g_startResult.load() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(g_startResult.load(), FWK_SUCCESS);
        m_sender = McOpenSender(TIRO_MGR_THREAD_NAME);
        ASSERT_NE(m_sender, nullptr);
        m_mgr = mgr;
    }
    // A test that never called Start has neither sender nor thread, hence the checks. DeInit comes
    // before the stop and the destroy because it needs the app handle of a thread that still
    // exists.
    void TearDown() override {
        if (m_sender != nullptr) McClose(m_sender);
        if (m_thread != nullptr) {
            m_mgr->DeInit(FwkGetChildAppHandle(m_thread));
            FwkStopChildThread(nullptr, m_thread, 0, nullptr);
            FwkDestroyChildThread(nullptr, m_thread);
        }
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on and
    // usually fails in its next Settle.
    void Send(const char* source, uint32_t id, const void* data, uint32_t length) {
        ASSERT_EQ(McSend(m_sender, source, id, length, data), 0);
    }
    void Connect(const char* source, const MediumInfo& info) {
        Send(source, ETIRO_Manager_MediumConnected, &info, sizeof info);
    }
    void Disconnect(const char* source, const MediumInfo& info) {
        Send(source, ETIRO_Manager_MediumDisconnected, &info, sizeof info);
    }
    // Only queues the record; the fields have changed for certain once a later Settle returns.
    void Set(uint32_t current, bool yetToActivate, bool waitNav = false, bool waitVca = false) {
        const SetRecord r{current, static_cast<uint8_t>(yetToActivate), static_cast<uint8_t>(waitNav),
                          static_cast<uint8_t>(waitVca)};
        Send(kDriver, kSet, &r, sizeof r);
    }
    void Reset() { Send(kDriver, kReset, nullptr, 0); }
    // Waits until every message sent before is handled; gives the events posted since the last
    // call and leaves the fields in g_shared.
    std::vector<Posted> Settle() {
        uint32_t target = 0;
        {
            std::lock_guard<std::mutex> lock(g_shared.mutex);
            // With three probes done the target is 4, so a count left by earlier probes cannot
            // satisfy the wait. The lock is released before the probe is sent, as OnProbe needs
            // it.
            target = g_shared.probesDone + 1;
        }
        Send(kDriver, kProbe, nullptr, 0);
        std::unique_lock<std::mutex> lock(g_shared.mutex);
        // The predicate covers a probe that finishes before the wait begins. After ten seconds the
        // check fails, but the events recorded so far are still returned.
        EXPECT_TRUE(g_shared.cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_shared.probesDone >= target; }));
        std::vector<Posted> out;
        // Swapping empties the shared list, so each call returns only the events posted since the
        // previous one.
        out.swap(g_shared.posted);
        return out;
    }

    // TearDown ends the manager thread before these members are destroyed, so the sandbox and the
    // log capture outlast everything that thread does.
    SandboxRoot m_sandbox;
    LogCapture m_log;
    UPDMGR_Mgr* m_mgr = nullptr;
    HFWKTHREAD m_thread = nullptr;
    HMCSENDER m_sender = nullptr;
};

// The dispatcher ties a callback to a source name and a message id, so connects and ejects must
// come from the name their table entry expects.
const char* const kUsbSrc = "USBInsertThread";
const char* const kEjectSrc = "USBRemoveThread";
const char* const kMainSrc = "ZURIDIZ_ORA";

// Medium 1 is USB, 2 Wi-Fi and 3 the phone link. Kind 2 marks an update medium, kind 1 a
// provisioning one. The two USB records differ only in their path, which lets a test eject a stick
// that is not the one in use.
const MediumInfo kUsb0 = Medium(1, 2, "/fs/usb0/");
const MediumInfo kUsb1 = Medium(1, 2, "/fs/usb1/");
const MediumInfo kWifi = Medium(2, 2, "Invalid Mount Point");
const MediumInfo kTether = Medium(3, 2, "");

// One step of a case: a message from a source, or fields set as the state machine would.
struct Step {
    // Selects which members count: source and info for a connect or disconnect, the current medium
    // and the two flags for kSet. The others hold fillers.
    enum What { kConnect, kDisconnect, kSet } what;
    const char* source;
    MediumInfo info;
    uint32_t current;
    bool yetToActivate;
    bool waitNav;
    std::vector<Posted> expected;  // posted by this step, in order
};
Step Conn(const char* src, const MediumInfo& info, std::vector<Posted> expected) {
    return {Step::kConnect, src, info, 0, false, false, std::move(expected)};
}
Step Disc(const char* src, const MediumInfo& info, std::vector<Posted> expected) {
    return {Step::kDisconnect, src, info, 0, false, false, std::move(expected)};
}
// Expects no events, because OnSet writes fields without posting anything.
Step Fields(uint32_t current, bool yetToActivate, bool waitNav = false) {
    return {Step::kSet, nullptr, MediumInfo(), current, yetToActivate, waitNav, {}};
}
// The event carries the current medium first and the newly chosen one second: Switch(1, 2) leaves
// USB for Wi-Fi.
Posted Switch(int32_t current, int32_t prioritized) { return {evswitchMedium, current, prioritized}; }
Posted Prov(int32_t medium) { return {evProvisioningMedium, medium, medium}; }
// Posted without an integer pair, so RecordingState leaves both values at -1.
const Posted kNetError{evNetError, -1, -1};

TEST_F(MediaTrackingTest, PrioritisationPostsTheSwitchAndProvisioningEvents) {
    Start(false);
    struct Case {
        const char* what;
        std::vector<Step> steps;
        uint32_t current, prioritized, provisioning;  // at the end
    };
    // USB outranks Wi-Fi, which outranks the phone link. In the eject case with Wi-Fi connected,
    // Wi-Fi gives Switch(0, 2), USB then gives Switch(0, 1), Fields makes USB current, and the
    // eject gives Switch(1, 2). Current is still 1 at the end, since no update machine follows the
    // event; it drops to 0 only when the ejected stick was the last medium.
    const Case cases[] = {
        {"USB connected while idle", {Conn(kUsbSrc, kUsb0, {Switch(0, 1)})}, 0, 1, 0},
        {"Wi-Fi then the phone link while nothing is current",
         {Conn(kMainSrc, kTether, {Switch(0, 3)}), Conn(kMainSrc, kWifi, {Switch(0, 2)})}, 0, 2, 0},
        {"Wi-Fi connects while USB is current: USB keeps the choice",
         {Conn(kUsbSrc, kUsb0, {Switch(0, 1)}), Fields(1, false), Conn(kMainSrc, kWifi, {})}, 1, 1, 0},
        {"the USB in use is ejected while Wi-Fi is connected",
         {Conn(kMainSrc, kWifi, {Switch(0, 2)}), Conn(kUsbSrc, kUsb0, {Switch(0, 1)}), Fields(1, false),
          Disc(kEjectSrc, kUsb0, {Switch(1, 2)})},
         1, 2, 0},
        {"the USB in use is ejected and nothing else is there",
         {Conn(kUsbSrc, kUsb0, {Switch(0, 1)}), Fields(1, false), Disc(kEjectSrc, kUsb0, {})}, 0, 0, 0},
        {"a disconnect of another path changes nothing",
         {Conn(kUsbSrc, kUsb0, {Switch(0, 1)}), Fields(1, false), Disc(kEjectSrc, kUsb1, {}),
          Disc(kMainSrc, Medium(1, 2, "Invalid Mount Point"), {})},
         1, 1, 0},
        {"a connect without a usable path changes nothing",
         {Conn(kUsbSrc, Medium(1, 2, "Invalid Mount Point"), {})}, 0, 0, 0},
        {"the provisioning access point, then an update medium",
         {Conn(kMainSrc, Medium(2, 1, ""), {Prov(2)}), Conn(kUsbSrc, kUsb0, {Prov(2)})}, 0, 2, 2},
        {"a USB stick with a VIN list",
         {Conn(kUsbSrc, Medium(1, 1, "/fs/usb0/"), {Prov(1)})}, 0, 1, 1},
        {"awaiting activation: Wi-Fi posts nothing, USB always switches",
         {Fields(0, true), Conn(kMainSrc, kWifi, {}), Conn(kUsbSrc, kUsb0, {Switch(0, 1)}), Fields(1, true),
          Conn(kUsbSrc, kUsb1, {Switch(1, 1)})},
         1, 1, 0},
        {"awaiting activation a provisioning medium does not take over",
         {Fields(0, true), Conn(kMainSrc, Medium(2, 1, ""), {})}, 0, 0, 2},
        {"a USB eject while waiting for the navigation or voice services",
         {Conn(kUsbSrc, kUsb0, {Switch(0, 1)}), Fields(1, false, true), Disc(kEjectSrc, kUsb0, {kNetError})},
         0, 0, 0},
        {"a medium that does not exist, as provisioning medium", {Conn(kMainSrc, Medium(4, 1, ""), {})}, 0, 0, 4},
        {"a provisioning record of no medium", {Conn(kMainSrc, Medium(0, 1, ""), {})}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // Makes sure the reset has been handled and discards events of the case before.
        Settle();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.what) {
                case Step::kConnect: Connect(s.source, s.info); break;
                case Step::kDisconnect: Disconnect(s.source, s.info); break;
                case Step::kSet: Set(s.current, s.yetToActivate, s.waitNav); break;
            }
            // Settling after every step ties each event to the step that caused it; one event too
            // many fails as well as one too few.
            EXPECT_EQ(Settle(), s.expected) << "step " << i;
        }
        // Lives until the end of the iteration only. It must be gone before the next Settle, which
        // locks the same mutex.
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        EXPECT_EQ(g_shared.current, c.current);
        EXPECT_EQ(g_shared.prioritized, c.prioritized);
        EXPECT_EQ(g_shared.provisioning, c.provisioning);
    }
}

TEST_F(MediaTrackingTest, AvailabilityFollowsConnectAndDisconnect) {
    Start(false);
    Connect(kUsbSrc, kUsb0);
    Connect(kMainSrc, kWifi);
    Connect(kMainSrc, kTether);
    // Called for the wait and the copied fields; the events of these connects are covered by the
    // cases above.
    Settle();
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        EXPECT_TRUE(g_shared.usb && g_shared.wifi && g_shared.tether);
        EXPECT_EQ(g_shared.usbMountPoint, "/fs/usb0/");
        EXPECT_EQ(g_shared.lastKind, 2u);
    }
    EXPECT_TRUE(m_log.Contains("Medium Connected is 1:and mount point is /fs/usb0/"));
    EXPECT_TRUE(m_log.Contains("USB mount point set as available: /fs/usb0/"));

    // The waiting flags are cleared with the evNetError, and a disconnect that is not USB only
    // clears its own medium.
    Set(0, false, false, true);
    Disconnect(kEjectSrc, kUsb0);
    Disconnect(kMainSrc, kWifi);
    // The last record is of kind 1, so the checks below expect a last kind of 1 and a provisioning
    // medium of 3: a disconnect updates both, just as a connect does.
    Disconnect(kMainSrc, Medium(3, 1, ""));
    const std::vector<Posted> posted = Settle();
    ASSERT_FALSE(posted.empty());
    // Only the first event is pinned down; the later disconnects may add others.
    EXPECT_EQ(posted.front(), kNetError);
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        EXPECT_FALSE(g_shared.usb || g_shared.wifi || g_shared.tether);
        EXPECT_EQ(g_shared.usbMountPoint, "Invalid Mount Point");
        EXPECT_FALSE(g_shared.waitNav || g_shared.waitVca);
        EXPECT_EQ(g_shared.lastKind, 1u);
        EXPECT_EQ(g_shared.provisioning, 3u);
    }
    EXPECT_TRUE(m_log.Contains("Medium DisConnected is 1: and mount point is /fs/usb0/"));
    EXPECT_TRUE(m_log.Contains("USB mount point set as unavailable: /fs/usb0/"));
    EXPECT_TRUE(m_log.Contains("USB is ejected when waiting for NAV/VCA Response"));
}

TEST_F(MediaTrackingTest, MessagesOfTheWrongSizeAreRefusedAndChangeNothing) {
    Start(false);
    const MediumInfo usb = kUsb0;
    // One byte short of the record and no data at all. Together with the longer record below, this
    // shows that the handlers want the exact size.
    for (uint32_t length : {0u, 107u}) {
        Send(kUsbSrc, ETIRO_Manager_MediumConnected, &usb, length);
        Send(kEjectSrc, ETIRO_Manager_MediumDisconnected, &usb, length);
    }
    // 109 bytes: a record with one byte more.
    char longer[sizeof(MediumInfo) + 1] = {};
    std::memcpy(longer, &usb, sizeof usb);
    Send(kMainSrc, ETIRO_Manager_MediumConnected, longer, sizeof longer);
    EXPECT_TRUE(Settle().empty());
    // Two lengths for two messages make four refusals, and the longer record is the fifth.
    EXPECT_EQ(m_log.Count("Can't read data Invalid Message size received."), 5u);
    std::lock_guard<std::mutex> lock(g_shared.mutex);
    EXPECT_FALSE(g_shared.usb);
    EXPECT_EQ(g_shared.usbMountPoint, "Invalid Mount Point");
    EXPECT_EQ(g_shared.lastKind, 0u);
}

TEST_F(MediaTrackingTest, HandlersOutsideAMessage) {
    // No thread is started here: the handlers are called directly from the test. A null handle is
    // logged and still answered with success.
    RecordingMgr mgr;
    LogCapture log;
    EXPECT_EQ(mgr.OnMediumConnected(nullptr), FWK_SUCCESS);
    EXPECT_EQ(mgr.OnMediumDisConnected(nullptr), FWK_SUCCESS);
    EXPECT_EQ(log.Count("Handle is NULL"), 2u);
    mgr.SetMediumStatus(nullptr, true);  // nothing
    EXPECT_FALSE(mgr.GetMediumAvailability()->usbAvailable);
}

TEST_F(MediaTrackingTest, AUsbConnectMovesTheUpdateMachineOutOfIdle) {
    Start(true);
    // Fills activeState with the resting state, so the change after the connect is known to come
    // from the connect.
    Settle();
    {
        std::lock_guard<std::mutex> lock(g_shared.mutex);
        ASSERT_EQ(g_shared.activeState, "sIdle");
    }
    Connect(kUsbSrc, kUsb0);
    Settle();
    EXPECT_TRUE(m_log.Contains(" Posting evswitchMedium event to state machine"));
    EXPECT_TRUE(m_log.Contains("fwkOnEntry of sInitiation +"));
    std::lock_guard<std::mutex> lock(g_shared.mutex);
    // The machine may already have moved on from sInitiation when the probe runs, so the entry is
    // checked in the log and the state only for having left sIdle.
    EXPECT_NE(g_shared.activeState, "sIdle");
}

}  // namespace
