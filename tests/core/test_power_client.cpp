// Power-manager client: the wake-up matrix and the answers of every power phase, in process on a
// real dispatcher (registered as the daemon registers, plus the main-thread table's direct
// subscriptions of the phases), and from a peer process against the daemon itself.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/power_client.h"
#include "tests/core/daemon_process.h"
#include "tests/support/peer_queue.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using Ids = std::vector<uint32_t>;

// A test-only command of "PowerManager" answered with kFenceAnswer: messages are handled in
// arrival order, so every answer before the fence's belongs to what was sent before it.
constexpr uint32_t kFenceRequest = 0xBA55;
constexpr uint32_t kFenceAnswer = 0xFE0C;

// The start hook runs on the manager's thread while the test polls from its own, hence the
// atomics. The plain record beside them is readable once the count has risen.
std::atomic<int> g_mgrStarts{0};
std::atomic<uint32_t> g_mgrStartLength{0};
TiroMgrStartRecord g_mgrStartData;

// Stands in for the update manager's start hook: records the start data.
eFwkStatus RecordingMgrStart(HFWKAPP hApp) {
    uint32_t length = 0;
    FwkGetMsgLength(hApp, &length);
    g_mgrStartLength = length;
    FwkGetMsgData(hApp, &g_mgrStartData, sizeof g_mgrStartData);
    // Counted last: a test that has seen the new count finds the length and the data already
    // written.
    ++g_mgrStarts;
    return FWK_SUCCESS;
}

eFwkStatus Fence(HFWKAPP) { return TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, TIRO_APP_NAME, kFenceAnswer, 0, nullptr); }

struct HarnessConfig {
    uint32_t level = 4;
    bool emergency = false;
    bool notificationTable = true;  // the main-thread table's direct subscriptions
};
HarnessConfig g_config;
std::atomic<eFwkStatus> g_registerStatus{0};
std::atomic<bool> g_registered{false};

// These subscriptions come on top of those of PowerRegisterForOnWakeupLevel, so one shutdown or
// suspend notification runs its callback twice and gives two answers.
const _FwkNotificationCallbackHandler kPhaseTable[] = {
    {"PwrMgr/Power/LevelS", FwkOnShutdown},
    {"PwrMgr/Power/LevelE", FwkOnEShutdown},
    {"PwrMgr/Power/LevelSP", FwkOnSuspend},
};

eFwkStatus RegisterAsDaemon(HFWKAPP hApp) {
    // The status is recorded and not returned: after a refused level the dispatcher has to keep
    // running, so that the fence can still prove that nothing else was answered.
    g_registerStatus = PowerRegisterForOnWakeupLevel(hApp, g_config.level, g_config.emergency);
    FwkAttachCallbacksToDispatcher(hApp, "PowerManager", TIRO_PWMProtocolMsgHandlers, 1);
    FwkAttachCallbackToDispatcher(hApp, "PowerManager", kFenceRequest, Fence);
    if (g_config.notificationTable) FwkSubscribeNotificationsWithCallback(hApp, kPhaseTable, 3);
    // Set last, because the constructor takes it as the sign that messages can be sent; a
    // notification published before its subscription would be missed.
    g_registered = true;
    return FWK_SUCCESS;
}

// The power-manager client on a dispatcher "ZURIDIZ_ORA" of its own, in a fresh module root,
// with the test playing "PowerManager".
class PowerHarness {
public:
    explicit PowerHarness(HarnessConfig config = HarnessConfig()) {
        // The client's state is process-wide. The queue handles, the wake-up flag and the thread
        // handle left by an earlier test would otherwise carry over; a wake-up flag still set, for
        // instance, makes a first wake-up count as already received.
        TIRO_CloseMcHandle();
        g_wakealreadyrecieved = 0;
        g_hThreadHandle = nullptr;
        g_mgrStarts = 0;
        g_mgrStartLength = 0;
        g_mgrStartData = TiroMgrStartRecord();
        g_TiroMgrStartHook = RecordingMgrStart;
        g_TiroMgrStopHook = nullptr;
        TIRO_CreatePersistData();
        TIRORegisterImmediatePersistence(nullptr);
        g_config = config;
        // Cleared before the thread exists, or the wait below would end at once on the value of
        // the harness before.
        g_registered = false;
        m_thread = FwkCreateChildThread(nullptr, TIRO_APP_NAME, RegisterAsDaemon, nullptr);
        if (m_thread != nullptr && FwkStartChildThread(nullptr, m_thread, 0, nullptr) == FWK_SUCCESS) {
            // Polls for up to 500 times 10 ms, five seconds. After a timeout or a failed start the
            // flag stays false and ok() tells the test.
            for (int i = 0; i < 500 && !g_registered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PowerHarness() {
        // Both threads must be gone before the hooks are put back and before the sandbox, the log
        // and the queue are destroyed after this body. The client's dispatcher is stopped first,
        // then the manager thread it created, if there is one.
        for (HFWKTHREAD t : {m_thread, g_hThreadHandle}) {
            if (t == nullptr) continue;
            FwkStopChildThread(nullptr, t, 2000, nullptr);
            FwkDestroyChildThread(nullptr, t);
        }
        g_hThreadHandle = nullptr;
        g_TiroMgrStartHook = TiroMgrOnStart;
        g_TiroMgrStopHook = TiroMgrOnStop;
        TIRO_CloseMcHandle();
    }

    bool ok() const { return g_registered && pm.ok(); }
    void Notify(const char* name, const void* data = nullptr, uint32_t size = 0) {
        ASSERT_EQ(FwkNPPublishNotification(nullptr, name, data, size), 0) << name;
    }
    void Command(uint32_t id, const void* data = nullptr, uint32_t size = 0) {
        ASSERT_TRUE(PeerQueue::SendAs("PowerManager", TIRO_APP_NAME, id, data, size));
    }
    // Every answer to what was sent so far.
    Ids Answers() {
        // Sends the fence and collects ids until its answer arrives. After one normal wake-up the
        // queue holds WAKEUP_COMPLETE and kFenceAnswer, so the result is {WAKEUP_COMPLETE}; with
        // nothing answered it is empty, without waiting for a timeout. The fence answer is
        // consumed, so the next call starts clean.
        Command(kFenceRequest);
        Ids ids;
        PeerMessage m;
        while (pm.Next(m, 10000) && m.id != kFenceAnswer) {
            EXPECT_EQ(m.src, TIRO_APP_NAME);
            EXPECT_TRUE(m.payload.empty());
            ids.push_back(m.id);
        }
        EXPECT_EQ(m.id, kFenceAnswer) << "the dispatcher stopped answering";
        return ids;
    }
    // Waits until the recording start hook ran n times.
    bool WaitForStarts(int n) {
        // The manager starts on its own thread, so WAKEUP_COMPLETE can arrive before the hook has
        // run; up to three seconds are allowed. The comparison is for equality, so a start too
        // many fails, and with n = 0 it checks at once.
        for (int i = 0; i < 300 && g_mgrStarts < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return g_mgrStarts == n;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    PeerQueue pm{"PowerManager"};

private:
    HFWKTHREAD m_thread = nullptr;
};

std::vector<uint8_t> WakeupMsg(uint32_t startupType, uint32_t wakeMode, uint32_t status = 1) {
    TIRO_PMWakeupMsg msg;
    msg.status = status;
    msg.startup_type = startupType;
    msg.wake_mode = wakeMode;
    std::vector<uint8_t> bytes(sizeof msg);
    memcpy(bytes.data(), &msg, sizeof msg);
    return bytes;
}

// The status is at offset 0 and the startup type at offset 16, so the type needs 16 + 4 = 20
// bytes; a 4-byte answer carries the status alone. The size must be at least 4. The full answer
// has 32 bytes, and 33 is too long.
std::vector<uint8_t> CurrentState(uint32_t status, uint32_t startupType, size_t size = 32) {
    std::vector<uint8_t> bytes(size, 0);
    memcpy(bytes.data(), &status, sizeof status);
    if (size >= 20) memcpy(bytes.data() + 16, &startupType, sizeof startupType);
    return bytes;
}

// Level3 and Resume are published notifications, Resend and CurrentState are commands from
// "PowerManager". The four routes share one wake-up flag, so a wake-up on one can block a later
// one on another.
enum class Via { Level3, Resume, Resend, CurrentState };

struct Step {
    Via via;
    std::vector<uint8_t> bytes;
};

void Deliver(PowerHarness& h, const Step& s) {
    const uint32_t size = static_cast<uint32_t>(s.bytes.size());
    switch (s.via) {
        case Via::Level3: h.Notify(TIRO_NTFY_PWR_LEVEL3, s.bytes.data(), size); break;
        case Via::Resume: h.Notify(TIRO_NTFY_PWR_LEVELRE, s.bytes.data(), size); break;
        case Via::Resend: h.Command(PM_RESEND_WAKEUP, s.bytes.data(), size); break;
        case Via::CurrentState: h.Command(CID_PM_GET_CURRENT_STATE_RESP, s.bytes.data(), size); break;
    }
}

// A wake-up that sets the flag shuts out the ones after it. Type 17 over Level3 sets it without a
// start, so the normal wake-up that follows is ignored: 0 starts, flag 1. The same type in a state
// answer leaves the flag clear, so the next normal wake-up still starts the manager: 1 start, flag
// 1. Messages of a wrong length or with status 0 leave the flag at 0.
TEST(PowerWakeup, MatrixStartsTheManagerAtMostOnceAndOnlyOnANormalFirstWakeup) {
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        int starts;
        uint8_t flag;
        const char* logged;
    } cases[] = {
        {"transport mode first, then normal", {{Via::Level3, WakeupMsg(17, 1)}, {Via::Level3, WakeupMsg(0, 1)}}, 0, 1,
         "KORA came up with Transport mode"},
        {"suspend wake-up first, then normal", {{Via::Level3, WakeupMsg(0, 3)}, {Via::Resend, WakeupMsg(0, 1)}}, 0, 1,
         "KORA - suspend WakeUp"},
        {"LVI wake-up first, then the state answer", {{Via::Resume, WakeupMsg(0, 5)}, {Via::CurrentState, CurrentState(1, 0)}},
         0, 1, "KORA - LVI functionality"},
        {"unknown wake mode first", {{Via::Resend, WakeupMsg(0, 7)}, {Via::Level3, WakeupMsg(0, 1)}}, 0, 1,
         "KORA wake mode = 7"},
        {"normal wake-up, then the state answer", {{Via::Level3, WakeupMsg(0, 1)}, {Via::CurrentState, CurrentState(1, 0)}},
         1, 1, "Ignore Wake status message from PM"},
        {"normal resume", {{Via::Resume, WakeupMsg(0, 1)}}, 1, 1, "KORA came up with normal WakeUp"},
        {"state answer starts once",
         {{Via::CurrentState, CurrentState(1, 0)}, {Via::CurrentState, CurrentState(1, 0)}, {Via::Level3, WakeupMsg(0, 1)}},
         1, 1, "Wake is already received"},
        {"transport state answer keeps the flag clear", {{Via::CurrentState, CurrentState(1, 17)}, {Via::Level3, WakeupMsg(0, 1)}},
         1, 1, "KORA came up with normal WakeUp"},
        {"short state answer with status 1", {{Via::CurrentState, CurrentState(1, 0, 4)}}, 1, 1,
         "Status is wakeup, intialize UPD_MGR threads"},
        {"state answer that is no wake-up", {{Via::CurrentState, CurrentState(2, 0)}}, 0, 0,
         "Ignore Wake status message from PM"},
        {"malformed wake-ups change nothing",
         {{Via::Level3, [] { auto b = WakeupMsg(0, 1); b.pop_back(); return b; }()},
          {Via::Resend, [] { auto b = WakeupMsg(0, 1); b.push_back(0); return b; }()},
          {Via::Resume, WakeupMsg(0, 1, 0)},
          {Via::CurrentState, CurrentState(1, 0, 33)}},
         0, 0, "Message length is greater than buffer size, so can't proceed !!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerHarness h;
        ASSERT_TRUE(h.ok());
        for (const Step& s : c.steps) Deliver(h, s);
        // Each start of the manager answers WAKEUP_COMPLETE once.
        EXPECT_EQ(h.Answers(), Ids(c.starts, WAKEUP_COMPLETE));
        EXPECT_TRUE(h.WaitForStarts(c.starts));
        EXPECT_EQ(g_wakealreadyrecieved.load(), c.flag);
        EXPECT_TRUE(h.log.Contains(c.logged)) << c.logged;
        if (c.starts == 0) {
            EXPECT_EQ(g_hThreadHandle, nullptr);
        }
    }
}

TEST(PowerWakeup, TheManagerGetsTheFourRecordsAndTheWakeUpFlagIsSet) {
    PowerHarness h;
    ASSERT_TRUE(h.ok());
    // Taken before the wake-up, so that the start data is compared with the records that existed
    // then.
    const TiroMgrStartRecord expected{Obj_PersistData, ObjTrans_session, ObjInstall_session, ObjSystem_date};
    ASSERT_NE(expected.persistData, nullptr);
    ASSERT_NE(expected.systemDate, nullptr);
    const auto msg = WakeupMsg(0, 1);
    h.Notify(TIRO_NTFY_PWR_LEVEL3, msg.data(), static_cast<uint32_t>(msg.size()));
    EXPECT_EQ(h.Answers(), Ids{WAKEUP_COMPLETE});
    ASSERT_TRUE(h.WaitForStarts(1));
    // The start data consists of the four pointers, not of copies of the records, so the records
    // have to outlive the manager's use of them.
    EXPECT_EQ(g_mgrStartLength.load(), sizeof(TiroMgrStartRecord));
    EXPECT_EQ(g_mgrStartData.persistData, expected.persistData);
    EXPECT_EQ(g_mgrStartData.transSession, expected.transSession);
    EXPECT_EQ(g_mgrStartData.installSession, expected.installSession);
    EXPECT_EQ(g_mgrStartData.systemDate, expected.systemDate);
    EXPECT_EQ(Obj_PersistData->WakeUp_flag, 1);
    EXPECT_TRUE(h.log.Contains("Thread started."));
    // The queue table was opened for the whole process.
    EXPECT_NE(gstTIRO_MsgQhandles[TIRO_QUE_POWER_MANAGER].handle, nullptr);
}

TEST(PowerWakeup, WithoutTheManagerOrWithoutAnAppNoThreadIsCreatedButWakeupIsAnswered) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    PeerQueue pm("PowerManager");
    TIRO_CloseMcHandle();
    const TiroMgrStartRecord record;
    g_hThreadHandle = nullptr;

    // Called directly, without a dispatcher. The wake-up is answered whatever the result, so the
    // power manager is not left waiting when no manager thread can start.
    EXPECT_EQ(Tiro_Mgr_Initialization(&record, nullptr), 2);
    const FwkCallbackFn saved = g_TiroMgrStartHook;
    g_TiroMgrStartHook = nullptr;
    int anyApp = 0;
    EXPECT_EQ(Tiro_Mgr_Initialization(&record, &anyApp), -2);
    g_TiroMgrStartHook = saved;
    EXPECT_TRUE(log.Contains("TiroMgrThread not available in this build"));
    EXPECT_EQ(g_hThreadHandle, nullptr);
    EXPECT_EQ(pm.TakeQueuedIds(), (Ids{WAKEUP_COMPLETE, WAKEUP_COMPLETE}));
    TIRO_CloseMcHandle();
}

TEST(PowerPhases, ShutdownAnswersOncePerCallbackAndKeepsTheRecordsAlive) {
    PowerHarness h;
    ASSERT_TRUE(h.ok());
    PersistData* record = Obj_PersistData;
    // A value other than 0, so that the clearing of the record shows. The pointer is kept in a
    // local because the global one no longer leads to the record after the shutdown.
    record->reserved152 = 7;
    TiroConfig* config = TIRO_CreateConfig();
    ASSERT_NE(config, nullptr);
    // Unlike the record, the configuration keeps its contents when its global pointer is cleared,
    // so 9 must still be there afterwards.
    config->max_num_retry = 9;

    // Subscribed twice (power registration and the table): both callbacks answer.
    h.Notify(TIRO_NTFY_PWR_LEVELS);
    // The first callback releases the record and the second finds it gone; both have to answer.
    EXPECT_EQ(h.Answers(), (Ids{SHUTDOWN_COMPLETE, SHUTDOWN_COMPLETE}));
    EXPECT_FALSE(tiro_test::RecordExists(PERSIST_SW_UPDATE));
    EXPECT_EQ(Obj_tiro_koraconfig, nullptr);
    // What another thread still holds stays valid (the sanitizer build catches a freed record).
    EXPECT_EQ(record->reserved152, 0u);
    EXPECT_EQ(config->max_num_retry, 9);
    EXPECT_EQ(h.log.Count("SHUTDOWN_COMPLETE:message sent f303 successfully to the PM"), 2u);

    // Released once: a re-sent shutdown answers again and finds nothing more to release.
    h.Command(PM_RESEND_SHUTDOWN);
    EXPECT_EQ(h.Answers(), Ids{SHUTDOWN_COMPLETE});
    EXPECT_FALSE(tiro_test::RecordExists(PERSIST_SW_UPDATE));
    EXPECT_TRUE(tiro_test::RecordExists(PERSIST_TRANSACTION_SESSION));  // the other records stay
}

TEST(PowerPhases, SuspendAnswersByTypeAndClearsTheCachesAtMasterReset) {
    const struct Case {
        const char* name;
        bool notification;  // LevelSP (two callbacks) or the re-send command (one)
        // The suspend type is a 32-bit number in machine order: {1, 0, 0, 0} is 1 on a
        // little-endian machine. A message of three or five bytes is ignored without an answer.
        std::vector<uint8_t> bytes;
        Ids answers;
    } cases[] = {
        {"normal suspend, both subscriptions", true, {0, 0, 0, 0}, {SUSPEND_COMPLETE, SUSPEND_COMPLETE}},
        {"normal suspend, re-sent", false, {0, 0, 0, 0}, {SUSPEND_COMPLETE}},
        {"master reset, re-sent", false, {1, 0, 0, 0}, {MASTER_RESET_COMPLETE}},
        {"master reset, both subscriptions", true, {1, 0, 0, 0}, {MASTER_RESET_COMPLETE, MASTER_RESET_COMPLETE}},
        {"another type answers nothing", true, {2, 0, 0, 0}, {}},
        {"three bytes", false, {0, 0, 0}, {}},
        {"five bytes", true, {0, 0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerHarness h;
        ASSERT_TRUE(h.ok());
        h.sandbox.WriteFile("/fs/images/tiro_cache/ca.pem", "x");
        h.sandbox.WriteFile("/fs/images/tiro_installcache/pkg.tar.gz", "x");
        const uint32_t size = static_cast<uint32_t>(c.bytes.size());
        if (c.notification) {
            h.Notify(TIRO_NTFY_PWR_LEVELSP, c.bytes.data(), size);
        } else {
            h.Command(PM_RESEND_SUSPEND, c.bytes.data(), size);
        }
        EXPECT_EQ(h.Answers(), c.answers);
        const bool masterResetCase = !c.answers.empty() && c.answers[0] == MASTER_RESET_COMPLETE;
        EXPECT_EQ(h.sandbox.Exists("/fs/images/tiro_cache"), !masterResetCase);
        EXPECT_EQ(h.sandbox.Exists("/fs/images/tiro_installcache"), !masterResetCase);
        if (masterResetCase) {
            EXPECT_TRUE(h.log.Contains("Cleared contens @ /fs/images/tiro_cache/"));
        }
        if (c.bytes.size() == 4 && c.bytes[0] == 2) {
            EXPECT_TRUE(h.log.Contains("Invalid suspend type"));
        }
    }
}

TEST(PowerPhases, EmergencyShutdownIsAnsweredByEveryRegisteredRoute) {
    {
        SCOPED_TRACE("registered as the daemon: the table's subscription only");
        PowerHarness h;
        ASSERT_TRUE(h.ok());
        h.Command(PM_RESEND_EMERGENCY_SHUTDOWN);  // not attached without the emergency flag
        EXPECT_EQ(h.Answers(), Ids{});
        h.Notify(TIRO_NTFY_PWR_LEVELE);
        EXPECT_EQ(h.Answers(), Ids{EMERGENCY_SHUTDOWN_COMPLETE});
        EXPECT_NE(Obj_PersistData, nullptr);  // changes nothing else
    }
    {
        SCOPED_TRACE("registered with emergency shutdown");
        HarnessConfig config;
        config.emergency = true;
        PowerHarness h(config);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(g_registerStatus.load(), 0);
        h.Notify(TIRO_NTFY_PWR_LEVELE);
        EXPECT_EQ(h.Answers(), (Ids{EMERGENCY_SHUTDOWN_COMPLETE, EMERGENCY_SHUTDOWN_COMPLETE}));
        h.Command(PM_RESEND_EMERGENCY_SHUTDOWN);
        EXPECT_EQ(h.Answers(), Ids{EMERGENCY_SHUTDOWN_COMPLETE});
    }
}

TEST(PowerRegistration, OnlyLevelsFourToSixRegister) {
    // The ends of the accepted range and the values just outside: 4 and 6 register, 3 and 7 are
    // refused with status 9.
    for (uint32_t level : {3u, 4u, 6u, 7u}) {
        SCOPED_TRACE(level);
        HarnessConfig config;
        config.level = level;
        // Without the table, an answer can come only through the power registration that is under
        // test.
        config.notificationTable = false;
        PowerHarness h(config);
        ASSERT_TRUE(h.ok());
        const bool valid = level >= 4 && level <= 6;
        EXPECT_EQ(g_registerStatus.load(), valid ? 0 : 9);
        const auto msg = WakeupMsg(0, 1);
        h.Notify(TIRO_NTFY_PWR_LEVEL3, msg.data(), static_cast<uint32_t>(msg.size()));
        // The re-sent shutdown is attached by the same registration, so a refused level leaves
        // this command unanswered too.
        h.Command(PM_RESEND_SHUTDOWN);
        EXPECT_EQ(h.Answers(), valid ? (Ids{WAKEUP_COMPLETE, SHUTDOWN_COMPLETE}) : Ids{});
        if (!valid) {
            EXPECT_TRUE(h.log.Contains("Invalid  Wake-up Power Level Entered Status:0x9 "));
        }
    }
}

// ---- The daemon as a real process -----------------------------------------------------------------

std::set<std::string> ThreadNames(pid_t pid) {
    // Linux lists each thread of a process as a folder under task, with the name in comm. A
    // process that is gone gives an empty set; a thread that ends during the walk gives an empty
    // name, which does no harm to a lookup.
    std::set<std::string> names;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return names;
    while (dirent* e = readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    return names;
}

// Waits for n answers (each may take long on a loaded machine), then for quietMs more: an
// answer too many shows here, or, if it comes later still, at the next step.
Ids Take(PeerQueue& pm, size_t n, int quietMs = 300) {
    // With n = 0 the step expects silence and spends just the quiet time. A missing answer ends
    // the first loop after its timeout, and the shorter result fails the comparison at the caller.
    Ids ids;
    PeerMessage m;
    while (ids.size() < n && pm.Next(m, 15000)) ids.push_back(m.id);
    for (uint32_t id : pm.Drain(quietMs)) ids.push_back(id);
    return ids;
}

Ids Exchange(PeerQueue& pm, size_t n, uint32_t id, const void* data = nullptr, uint32_t size = 0) {
    EXPECT_TRUE(pm.SendTo(TIRO_APP_NAME, id, data, size));
    return Take(pm, n);
}

Ids Publish(PeerQueue& pm, size_t n, const char* name, const void* data = nullptr, uint32_t size = 0) {
    EXPECT_EQ(FwkNPPublishNotification(nullptr, name, data, size), 0) << name;
    return Take(pm, n);
}

TEST(DaemonPower, APeerPowerManagerSeesEveryAnswer) {
    tiro_test::SandboxRoot sandbox;
    // The queue has to exist before the daemon starts, because the first message the daemon sends
    // to it is the request for the current state.
    PeerQueue pm("PowerManager");
    ASSERT_TRUE(pm.ok());
    tiro_test::DaemonProcess daemon(sandbox);
    ASSERT_GT(daemon.pid(), 0);

    PeerMessage m;
    ASSERT_TRUE(pm.Next(m, 15000)) << daemon.Log();
    ASSERT_EQ(m.id, static_cast<uint32_t>(CID_PM_GET_CURRENT_STATE_REQ));
    // Shutdown and suspend are subscribed twice once the main-thread notification table is part
    // of the build (and emergency shutdown only through it): one answer per callback.
    const bool table = daemon.LogContains("Able to register to the notifications from other services");
    // Two callbacks with the table, one without it; the counts below are derived from this, so the
    // test fits both builds.
    const size_t perPhase = table ? 2 : 1;

    // Wake-up through the current-state answer: WAKEUP_COMPLETE once, and no second start.
    const auto state = CurrentState(1, 0);
    EXPECT_EQ(Exchange(pm, 1, CID_PM_GET_CURRENT_STATE_RESP, state.data(), 32), Ids{WAKEUP_COMPLETE});
    const auto wake = WakeupMsg(0, 1);
    EXPECT_EQ(Publish(pm, 0, TIRO_NTFY_PWR_LEVEL3, wake.data(), 24), Ids{});
    EXPECT_TRUE(daemon.WaitForLog("Wake is already received"));
    if (daemon.LogContains("TiroMgrThread not available in this build")) {
        std::printf("note: the update manager is not part of this build; TiroMgrThread was not started\n");
    } else {
        EXPECT_TRUE(daemon.WaitForLog("Thread started."));
        // Linux cuts thread names at 15 characters; "TiroMgrThread" has 13 and can be compared
        // whole.
        EXPECT_EQ(ThreadNames(daemon.pid()).count("TiroMgrThread"), 1u);
    }

    // Suspend: normal, master reset (the caches go first), an unknown type answers nothing.
    const uint32_t normal = 0, masterReset = 1, unknown = 2;
    EXPECT_EQ(Exchange(pm, 1, PM_RESEND_SUSPEND, &normal, 4), Ids{SUSPEND_COMPLETE});
    ASSERT_TRUE(sandbox.Exists("/fs/images/tiro_cache"));
    EXPECT_EQ(Exchange(pm, 1, PM_RESEND_SUSPEND, &masterReset, 4), Ids{MASTER_RESET_COMPLETE});
    EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache"));
    EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_installcache"));
    EXPECT_EQ(Exchange(pm, 0, PM_RESEND_SUSPEND, &unknown, 4), Ids{});
    // Parentheses make perPhase copies of the id; braces would make a list of two numbers.
    EXPECT_EQ(Publish(pm, perPhase, TIRO_NTFY_PWR_LEVELSP, &normal, 4), Ids(perPhase, SUSPEND_COMPLETE));

    EXPECT_EQ(Publish(pm, table ? 1 : 0, TIRO_NTFY_PWR_LEVELE), table ? Ids{EMERGENCY_SHUTDOWN_COMPLETE} : Ids{});

    // Shutdown, once per callback; the daemon keeps running and answering afterwards.
    EXPECT_EQ(Publish(pm, perPhase, TIRO_NTFY_PWR_LEVELS), Ids(perPhase, SHUTDOWN_COMPLETE));
    EXPECT_EQ(Exchange(pm, 1, PM_RESEND_SHUTDOWN), Ids{SHUTDOWN_COMPLETE});
    EXPECT_EQ(Exchange(pm, 1, PM_RESEND_SUSPEND, &normal, 4), Ids{SUSPEND_COMPLETE});

    const int status = daemon.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (!table) {
        std::printf("note: the main-thread notification table is not part of this build; emergency shutdown "
                    "and the second shutdown and suspend answers were not expected\n");
    }
}

// The shutdown arrives on the main thread while "InstallThread" works through a queue of changes
// of the update record: each change finds the record or "released", never a record released
// between its test and its use, and once released the record stays so. The daemon ends cleanly
// (under ThreadSanitizer a race would end it with the sanitizer's status).
TEST(DaemonPower, ShutdownWhileTheInstallThreadChangesTheUpdateRecord) {
    tiro_test::SandboxRoot sandbox;
    PeerQueue pm("PowerManager");
    ASSERT_TRUE(pm.ok());
    tiro_test::DaemonProcess daemon(sandbox);
    ASSERT_GT(daemon.pid(), 0);
    PeerMessage m;
    ASSERT_TRUE(pm.Next(m, 15000)) << daemon.Log();
    ASSERT_EQ(m.id, static_cast<uint32_t>(CID_PM_GET_CURRENT_STATE_REQ));
    const auto state = CurrentState(1, 0);
    ASSERT_EQ(Exchange(pm, 1, CID_PM_GET_CURRENT_STATE_RESP, state.data(), 32), Ids{WAKEUP_COMPLETE});
    const size_t perPhase = daemon.LogContains("Able to register to the notifications from other services") ? 2 : 1;

    // The two log lines mark how a change ended: published while the record was there, released
    // once it was gone. Counting them accounts for the messages.
    const std::string published = "TIRO/TIRO_ImmediatePersistentNotification01 Immediate persistent notification published.";
    const std::string released = "Object Obj_PersistData = NULL";
    // Sent in the name of the manager thread and without a queue object, so the peer thread can
    // call it while the test reads pm.
    const auto change = [] {
        return PeerQueue::SendAs(TIRO_MGR_THREAD_NAME, TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_ResetPostDIL);
    };
    // The install thread is up and changes the record while it exists.
    ASSERT_TRUE(change());
    ASSERT_TRUE(daemon.WaitForLog(published)) << "the install thread did not change the record";

    // Changes keep coming from a peer of their own while the shutdown is delivered and answered,
    // and go on behind the answer.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    // Ends on stop or on the first failed send. The count rises after the send, so it can lag
    // behind by one.
    std::thread peer([&] {
        while (!stop.load() && change()) {
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a steady stream, not a flood
        }
    });
    const auto waitSent = [&sent](int n) { return tiro_test::WaitUntil([&] { return sent.load() >= n; }, 30000); };
    // A hundred changes go first, so that the shutdown falls into a running stream. Until the join
    // these checks are EXPECT: an ASSERT would return with the thread still joinable, and its
    // destructor would end the whole program.
    EXPECT_TRUE(waitSent(100));
    EXPECT_EQ(Publish(pm, perPhase, TIRO_NTFY_PWR_LEVELS), Ids(perPhase, SHUTDOWN_COMPLETE));
    // If 240 are counted here, one more may already be sent, so 241 are taken as possibly earlier
    // than the answer. Waiting for 291 leaves 50 that were certainly sent after it.
    const int sentBeforeAnswer = sent.load() + 1;  // one may be under way
    const int kAfter = 50;
    EXPECT_TRUE(waitSent(sentBeforeAnswer + kAfter));
    stop = true;
    // Joined before the closing message is sent, so that this one comes behind all the changes,
    // and the count no longer moves.
    peer.join();
    // Handled in order: once the last message shows, all the changes before it were made.
    ASSERT_TRUE(PeerQueue::SendAs(TIRO_MGR_THREAD_NAME, TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_Activate_Transaction));
    ASSERT_TRUE(daemon.WaitForLog("Transaction info saved", 30000)) << "the install thread stopped";

    const std::string log = daemon.Log();
    const auto count = [&daemon](const std::string& fragment) { return daemon.LogCount(fragment); };
    // Everything after the first release line must be free of published lines: once the record is
    // gone, no change may find it again.
    const size_t firstReleased = log.find(released);
    ASSERT_NE(firstReleased, std::string::npos);
    EXPECT_EQ(log.find(published, firstReleased), std::string::npos) << "a change found the record after its release";
    // With 300 sent and 241 taken as before the answer, at least 59 changes came after the release
    // and must have logged it.
    EXPECT_GE(count(released), static_cast<size_t>(sent.load() - sentBeforeAnswer));
    // The 1 is the change sent before the stream. With 300 counted, at least 301 log lines are
    // needed; fewer would mean that a change left no trace. The bound is a minimum, since a line
    // logged for another reason would add to the count.
    EXPECT_GE(count(published) + count(released), static_cast<size_t>(1 + sent.load()))
        << "every change found the record or its release";

    const int status = daemon.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
