// The update manager: the child-thread rules, the start and stop hooks of "TiroMgrThread", the
// routing of its tables by source and id on a real dispatcher, and its queries.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/sm_events.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/hsm.h"
#include "platform/mc.h"
#include "platform/nslog.h"
#include "tests/core/child_thread.h"
#include "tests/core/daemon_process.h"
#include "tests/core/kept_manager.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::ChildThread;
using tiro_test::KeepManager;
using tiro_test::LogCapture;
using tiro_test::SandboxRoot;
using tiro_test::WaitUntil;

// ---- Child threads -------------------------------------------------------------------------------

std::mutex g_seenMutex;
// The hooks run on the child threads while the test body reads these lists, so both sides take
// g_seenMutex around them.
std::vector<std::string> g_created;  // names given to the create call, in order
std::vector<std::string> g_started;  // names of the threads whose start hook ran
std::string g_startFailsFor;         // the start call fails for this thread name
// Parallel to g_started: RecordingHook appends to both under one lock, so entry i holds the data
// received by the thread named in g_started[i].
std::vector<std::string> g_startData;

// Notes the name first and then calls the framework, so a creation that fails still shows up in
// g_created. The inner block ends the lock before the framework call.
HFWKTHREAD RecordingCreate(HFWKAPP parent, const char* name, FwkCallbackFn onStart, FwkCallbackFn onStop) {
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_created.push_back(name);
    }
    return FwkCreateChildThread(parent, name, onStart, onStop);
}

// Goes in as the manager's start call. The child named in g_startFailsFor has already been created
// when its start is refused here, so a failing case leaves a thread that exists but never ran its
// hook.
eFwkStatus FailingStart(HFWKAPP parent, HFWKTHREAD thread, uint32_t length, const void* data) {
    const char* name = FwkGetAppName(FwkGetChildAppHandle(thread));
    // The null check comes first because comparing a std::string with a null char pointer is
    // undefined.
    if (name != nullptr && g_startFailsFor == name) return FWK_FAILURE;
    return FwkStartChildThread(parent, thread, length, data);
}

// Copies whatever message data came with the start, then records it with the thread's name. The
// data is read before the lock is taken, so the mutex covers just the two appends.
eFwkStatus RecordingHook(HFWKAPP hApp) {
    uint32_t length = 0;
    FwkGetMsgLength(hApp, &length);
    std::string data(length, '\0');
    // A start without data has length 0: the read is skipped and an empty string is recorded,
    // which is what the tests expect from every child but the install thread.
    if (length) FwkGetMsgData(hApp, &data[0], length);
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_started.push_back(FwkGetAppName(hApp));
    g_startData.push_back(data);
    return FWK_SUCCESS;
}

// A USB watcher's start hook: it does not return until the test lets it.
std::atomic<bool> g_releaseEndless{false};
// Counts the hooks now inside EndlessHook: 2 means both USB watchers are stuck there, 0 means both
// have left.
std::atomic<int> g_endlessRunning{0};
// Raises the counter before the loop and lowers it after, so a test can see from outside whether
// the thread is still held. The release flag is polled every 5 ms.
eFwkStatus EndlessHook(HFWKAPP) {
    ++g_endlessRunning;
    while (!g_releaseEndless.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --g_endlessRunning;
    return FWK_SUCCESS;
}

// Runs a manager's child-thread code from the test body, with m_mgrThread supplying the parent
// handle. The recorded names and data are process-wide, so they must be cleared before each
// manager is built.
class ChildThreadsTest : public ::testing::Test {
protected:
    // Also called by hand between the cases of one test. It clears g_startFailsFor too, so a test
    // must choose its failing thread after this call, not before.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_created.clear();
        g_started.clear();
        g_startData.clear();
        g_startFailsFor.clear();
    }
    // A manager whose six hooks record their start and whose create calls are recorded.
    UPDMGR_Mgr* RecordingManager(HFWKAPP hApp) {
        UPDMGR_Mgr* mgr = KeepManager(new UPDMGR_Mgr(hApp));
        // Replaced before any child exists, since the manager reaches the framework's create and
        // start through these pointers.
        mgr->m_threadOps.create = &RecordingCreate;
        mgr->m_threadOps.start = &FailingStart;
        for (auto& hooks : mgr->m_childHooks) hooks = {&RecordingHook, nullptr};
        return mgr;
    }
    // Returns a copy made under the lock, so the caller can compare it while hooks go on
    // recording.
    std::vector<std::string> Created() {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        return g_created;
    }
    size_t StartedCount() {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        return g_started.size();
    }

    // Declared before the thread: members are built in order and destroyed in reverse, so the
    // sandbox exists before the thread starts and outlasts it.
    SandboxRoot m_sandbox;
    ChildThread m_mgrThread{"MgrTestThread"};  // only gives an application handle
};

// The expected order of creation. The names serve as queue names as well, and the position in this
// list is the index used by the failure cases below.
const std::vector<std::string> kChildOrder = {"USBInsertThread",         "USBRemoveThread",
                                              "InstallThread",           "TiroWifiConsUpdatThread",
                                              "TiroAppConsUpdatThread",  "TiroWifiProvThread"};

// The start record holds pointers, so the install thread must receive the addresses of these very
// objects and not copies of them.
TEST_F(ChildThreadsTest, AllSixStartInOrderAndTheInstallThreadGetsTheStartRecord) {
    ASSERT_NE(m_mgrThread.app(), nullptr);
    UPDMGR_Mgr* mgr = RecordingManager(m_mgrThread.app());
    PersistData persist;
    TransSessionData trans;
    InstallSessionData install;
    SystemDate sysdate;
    TiroMgrStartRecord record;
    record.persistData = &persist;
    record.transSession = &trans;
    record.installSession = &install;
    record.systemDate = &sysdate;
    mgr->SetPersistentObjsInMgr(&record);

    EXPECT_EQ(mgr->CreateAndStartAllChildThreads(m_mgrThread.app()), 0);
    EXPECT_EQ(Created(), kChildOrder);
    // A start returns without waiting for the hook, so the six records are awaited before they are
    // examined.
    ASSERT_TRUE(WaitUntil([this] { return StartedCount() == 6; }));
    for (HFWKTHREAD h : {mgr->m_hUsbInsertThread, mgr->m_hUsbRemoveThread, mgr->m_hInstallThread,
                         mgr->m_hWifiConsUpdThread, mgr->m_hTetherConsUpdThread, mgr->m_hWifiProvThread})
        EXPECT_NE(h, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        // Searched by name because each hook runs on its own thread: the order in g_started may
        // differ from the order of creation.
        for (size_t i = 0; i < g_started.size(); ++i) {
            if (g_started[i] == "InstallThread") {
                // Fatal on purpose: the copy below reads sizeof(TiroMgrStartRecord) bytes and must
                // not run on a shorter string.
                ASSERT_EQ(g_startData[i].size(), sizeof(TiroMgrStartRecord));
                TiroMgrStartRecord got;
                memcpy(&got, g_startData[i].data(), sizeof(got));
                EXPECT_EQ(got.persistData, &persist);
                EXPECT_EQ(got.transSession, &trans);
                EXPECT_EQ(got.installSession, &install);
                EXPECT_EQ(got.systemDate, &sysdate);
            } else {
                EXPECT_TRUE(g_startData[i].empty()) << g_started[i];
            }
        }
    }
    EXPECT_EQ(mgr->DeInit(m_mgrThread.app()), FWK_SUCCESS);
    EXPECT_EQ(mgr->m_hUsbInsertThread, nullptr);
    EXPECT_EQ(mgr->m_hWifiProvThread, nullptr);
    // Their queues are gone with them.
    for (const std::string& name : kChildOrder) EXPECT_EQ(McOpenSender(name.c_str()), nullptr) << name;
}

// A failed creation and a failed start are treated differently: here the sequence goes on past the
// missing thread, while a start failure ends it.
TEST_F(ChildThreadsTest, AThreadThatCannotBeCreatedIsSkippedAndInitStillSucceeds) {
    ASSERT_NE(m_mgrThread.app(), nullptr);
    // The queue name is taken, so the install thread cannot be created.
    HMCRECEIVER squatter = McOpenReceiver("InstallThread");
    // Without the squatter the name would be free, the install thread would be created, and the
    // test would prove nothing.
    ASSERT_NE(squatter, nullptr);
    UPDMGR_Mgr* mgr = RecordingManager(m_mgrThread.app());
    EXPECT_EQ(mgr->Init(m_mgrThread.app()), FWK_SUCCESS);
    // All six names appear although the third creation fails, because RecordingCreate notes a name
    // before trying it. Only five hooks can then run.
    EXPECT_EQ(Created(), kChildOrder);
    EXPECT_EQ(mgr->m_hInstallThread, nullptr);
    EXPECT_NE(mgr->m_hWifiConsUpdThread, nullptr);
    EXPECT_NE(mgr->m_hTetherConsUpdThread, nullptr);
    EXPECT_NE(mgr->m_hWifiProvThread, nullptr);
    EXPECT_TRUE(WaitUntil([this] { return StartedCount() == 5; }));
    mgr->DeInit(m_mgrThread.app());
    // Closed after DeInit, so the name stays taken for the manager's whole life and is free again
    // for later tests.
    McCloseReceiver(squatter);
}

// Each case lets one child fail to start and checks the return value, the names created and the
// number of hooks that ran.
TEST_F(ChildThreadsTest, TheFirstFailedStartEndsTheSequence) {
    ASSERT_NE(m_mgrThread.app(), nullptr);
    const struct {
        // Index into kChildOrder, and also the number of children that started before the failure.
        size_t failing;
        // Failures at positions 0 to 4 give 22; a failure of the last child, position 5, gives -2.
        int result;
    } cases[] = {{0, 22}, {1, 22}, {2, 22}, {3, 22}, {4, 22}, {5, -2}};
    for (const auto& c : cases) {
        // Empties the records of the previous case. It has to come before the next line, as it
        // would otherwise wipe the name just chosen.
        SetUp();
        g_startFailsFor = kChildOrder[c.failing];
        UPDMGR_Mgr* mgr = RecordingManager(m_mgrThread.app());
        EXPECT_EQ(mgr->CreateAndStartAllChildThreads(m_mgrThread.app()), c.result) << c.failing;
        // The failing child counts as created. With failing = 2, the list is USBInsertThread,
        // USBRemoveThread and InstallThread, and two hooks have run. Later names must be absent,
        // so each child is started before the next is created.
        const std::vector<std::string> expected(kChildOrder.begin(), kChildOrder.begin() + c.failing + 1);
        EXPECT_EQ(Created(), expected) << c.failing;
        EXPECT_TRUE(WaitUntil([&] { return StartedCount() == c.failing; })) << c.failing;
        // The thread that failed to start was created: DeInit destroys it with the others.
        mgr->DeInit(m_mgrThread.app());
        // Also a condition for the next case: a queue name still in use would make its creation
        // fail, as the squatter test shows.
        for (const std::string& name : expected) EXPECT_EQ(McOpenSender(name.c_str()), nullptr) << name;
    }
}

// The null handle is refused before the first create call, with the same 22 as a failed start, and
// DeInit must cope with a manager that has no children.
TEST_F(ChildThreadsTest, NullHandleCreatesNothing) {
    UPDMGR_Mgr* mgr = RecordingManager(nullptr);
    EXPECT_EQ(mgr->CreateAndStartAllChildThreads(nullptr), 22);
    EXPECT_TRUE(Created().empty());
    EXPECT_EQ(mgr->DeInit(nullptr), FWK_SUCCESS);
}

// DeInit may not wait for the two USB watchers. Their hooks are held in a loop, so a join on
// either would block for good.
TEST_F(ChildThreadsTest, DeInitDoesNotHangOnUsbWatchersThatNeverReturn) {
    ASSERT_NE(m_mgrThread.app(), nullptr);
    // The flag is process-wide and stays true after a run, so it is lowered before the hooks
    // start.
    g_releaseEndless = false;
    UPDMGR_Mgr* mgr = RecordingManager(m_mgrThread.app());
    mgr->m_childHooks[UPDMGR_Mgr::kUsbInsert] = {&EndlessHook, nullptr};
    mgr->m_childHooks[UPDMGR_Mgr::kUsbRemove] = {&EndlessHook, nullptr};
    // Returns 0 while two hooks are still busy: starting a child does not mean waiting for its
    // hook to end.
    ASSERT_EQ(mgr->CreateAndStartAllChildThreads(m_mgrThread.app()), 0);
    // Both watchers must be inside their loops before DeInit is called, or it might meet a thread
    // that has not entered its hook yet.
    ASSERT_TRUE(WaitUntil([] { return g_endlessRunning.load() == 2; }));
    EXPECT_EQ(mgr->DeInit(m_mgrThread.app()), FWK_SUCCESS);  // returns: the test would hang otherwise
    EXPECT_EQ(mgr->m_hUsbInsertThread, nullptr);
    EXPECT_EQ(mgr->m_hUsbRemoveThread, nullptr);
    EXPECT_EQ(g_endlessRunning.load(), 2);  // still in their hooks, left behind
    // The threads left behind are let go and awaited here, so that none is still running when the
    // fixture and later tests move on.
    g_releaseEndless = true;
    EXPECT_TRUE(WaitUntil([] { return g_endlessRunning.load() == 0; }));
}

// ---- Start and stop hooks ------------------------------------------------------------------------

TEST_F(ChildThreadsTest, StartHookFailsWhenAChildCannotStartAndStopsTheOnesCreated) {
    ASSERT_NE(m_mgrThread.app(), nullptr);
    LogCapture log;
    // A null handle is answered with 2 before the framework is touched; the stop hook follows the
    // same rule below.
    EXPECT_EQ(TiroMgrOnStart(nullptr), 2);
    UPDMGR_Mgr* mgr = RecordingManager(m_mgrThread.app());
    // The start hook takes its manager from this static, so the recording one is put there before
    // the call.
    UPDMGR_Mgr::m_updMgrMgr = mgr;
    g_startFailsFor = "USBRemoveThread";
    // Called outside a callback: there is no start data, so the record pointers stay null.
    EXPECT_EQ(TiroMgrOnStart(m_mgrThread.app()), FWK_FAILURE);
    EXPECT_TRUE(log.Contains("FwkGetMsgData Failed"));
    EXPECT_TRUE(log.Contains("Manager Initialization failed"));
    EXPECT_FALSE(log.Contains("State Machine created"));
    // The second child was created and then refused to start, so two names are recorded and both
    // threads must be destroyed again by the failed start.
    EXPECT_EQ(Created(), std::vector<std::string>(kChildOrder.begin(), kChildOrder.begin() + 2));
    EXPECT_EQ(mgr->m_hUsbInsertThread, nullptr);
    EXPECT_EQ(mgr->m_hUsbRemoveThread, nullptr);
    EXPECT_EQ(McOpenSender("USBInsertThread"), nullptr);
    EXPECT_EQ(FwkGetThreadSpecificData(m_mgrThread.app()), mgr);  // stays set
    EXPECT_EQ(FwkGetStateMachine(m_mgrThread.app()), nullptr);

    EXPECT_EQ(TiroMgrOnStop(nullptr), 2);
    EXPECT_EQ(TiroMgrOnStop(m_mgrThread.app()), FWK_SUCCESS);
    EXPECT_EQ(FwkGetThreadSpecificData(m_mgrThread.app()), nullptr);
    EXPECT_EQ(UPDMGR_Mgr::GetInstance(nullptr), mgr);  // not deleted, still the one manager
    // The first stop cleared the thread's specific data. The second finds no manager there, logs
    // it and still reports success.
    EXPECT_EQ(TiroMgrOnStop(m_mgrThread.app()), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Manager Object Null"));
}

// Covers the single instance and its initial values.
TEST(UpdateManagerInstance, CreatedOnceAndKept) {
    // Earlier tests leave their own manager in the static; clearing it forces GetInstance to
    // create one with default values.
    UPDMGR_Mgr::m_updMgrMgr = nullptr;
    UPDMGR_Mgr* first = KeepManager(UPDMGR_Mgr::GetInstance(nullptr));
    ASSERT_NE(first, nullptr);
    // The handle is a dummy address. Once an instance exists, a different handle neither replaces
    // it nor creates a second.
    EXPECT_EQ(UPDMGR_Mgr::GetInstance(reinterpret_cast<HFWKAPP>(0x1)), first);
    EXPECT_EQ(first->m_usbInsertThreadName, "USBInsertThread");
    EXPECT_EQ(first->m_installThreadName, "InstallThread");
    EXPECT_EQ(first->GetMediumAvailability()->usbMountPoint, "Invalid Mount Point");
    EXPECT_TRUE(first->m_startupResumeCheck);
    const FwkCallbackFn adaptor = &TiroMgrCallback<UPDMGR_Mgr, &UPDMGR_Mgr::OnMediumConnected>;
    EXPECT_EQ(adaptor(nullptr), 0);  // no manager set: answered 0, nothing called
}

// ---- "TiroMgrThread" on a real dispatcher --------------------------------------------------------

// Test commands on the manager thread: post an event (u32 id) and log the active state.
const uint32_t kDrivePost = 0x7E01;
const uint32_t kDriveQuery = 0x7E02;
// 1 means that the start hook has not finished. TestMgrStart stores its status here last, so any
// other value tells the waiting SetUp that the driver commands are attached too.
std::atomic<int> g_mgrStartResult{1};

// Runs as a callback on the manager thread, so events are posted from the thread that owns the
// state machine. A message without a readable id posts nothing.
eFwkStatus DrivePost(HFWKAPP hApp) {
    uint32_t id = 0;
    if (FwkGetMsgData(hApp, &id, sizeof(id)) != FWK_SUCCESS) return FWK_FAILURE;
    FwkGetStateMachine(hApp)->FwkPostEvent(boost::make_shared<CEventData>(id));
    return FWK_SUCCESS;
}

// Answers through the log: the token sent by the test is printed with the state name, which lets
// ActiveState tell this answer from older ones.
eFwkStatus DriveQuery(HFWKAPP hApp) {
    uint32_t token = 0;
    FwkGetMsgData(hApp, &token, sizeof(token));
    TIRO_LOG(5, "active state #%u: %s", static_cast<unsigned>(token),
             FwkGetStateMachine(hApp)->FwkGetActiveStateName().c_str());
    return FWK_SUCCESS;
}

// Wraps the real start hook and adds the two driver commands to the same dispatcher. They are
// attached after the hook has run, and the hook's own status is returned unchanged.
eFwkStatus TestMgrStart(HFWKAPP hApp) {
    const eFwkStatus st = TiroMgrOnStart(hApp);
    FwkAttachCallbackToDispatcher(hApp, "TestDriver", kDrivePost, DrivePost);
    FwkAttachCallbackToDispatcher(hApp, "TestDriver", kDriveQuery, DriveQuery);
    g_mgrStartResult = st;
    return st;
}

// Runs the manager on its own thread with a real queue. Tests act on it only through messages and
// read the outcome from the captured log, apart from a few direct looks at its fields.
class ManagerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh manager must be in the static before the thread starts, because the start hook
        // picks it up from there. Only the child hooks are replaced; creation and start use the
        // framework.
        UPDMGR_Mgr::m_updMgrMgr = KeepManager(new UPDMGR_Mgr(nullptr));
        for (auto& hooks : UPDMGR_Mgr::m_updMgrMgr->m_childHooks) hooks = {&RecordingHook, nullptr};
        g_mgrStartResult = 1;
        TiroMgrStartRecord record;
        // Only two of the pointers are set. The transaction record is left out, and the first test
        // expects the manager's pointer to it to be null.
        record.persistData = &m_persist;
        record.installSession = &m_install;
        m_thread.reset(new ChildThread(TIRO_MGR_THREAD_NAME, TestMgrStart, nullptr, &record, sizeof(record)));
        ASSERT_NE(m_thread->app(), nullptr);
        ASSERT_TRUE(WaitUntil([] { return g_mgrStartResult.load() != 1; }));
        ASSERT_EQ(g_mgrStartResult.load(), FWK_SUCCESS);
        m_sender = McOpenSender(TIRO_MGR_THREAD_NAME);
        ASSERT_NE(m_sender, nullptr);
    }
    // The children are shut down while the parent's handle is still valid; resetting m_thread
    // first would leave DeInit with a handle to a thread that is gone.
    void TearDown() override {
        McClose(m_sender);
        UPDMGR_Mgr::m_updMgrMgr->DeInit(m_thread->app());
        m_thread.reset();
    }
    // The assertion ends this helper only: after a failed send the calling test goes on, already
    // marked as failed.
    void Send(const char* source, uint32_t id, const void* data = nullptr, uint32_t length = 0) {
        ASSERT_EQ(McSend(m_sender, source, id, length, data), 0);
    }
    void Drive(uint32_t eventId) { Send("TestDriver", kDrivePost, &eventId, sizeof(eventId)); }
    // The active state once every message sent before has been handled.
    std::string ActiveState() {
        // A new token for each query, so a line logged by an earlier call is never taken for the
        // answer. The first call looks for "active state #1: ".
        const uint32_t token = ++m_token;
        Send("TestDriver", kDriveQuery, &token, sizeof(token));
        // The colon after the number keeps token 1 from matching the line of token 10.
        const std::string prefix = "active state #" + std::to_string(token) + ": ";
        std::string state;
        WaitUntil([&] {
            for (const auto& line : m_log.Lines()) {
                // Searching backwards from position 0 can only match at the start of the text, so
                // this is a prefix test.
                if (line.text.rfind(prefix, 0) == 0) {
                    state = line.text.substr(prefix.size());
                    return true;
                }
            }
            return false;
        });
        // Stays empty if no matching line appeared, so a comparison with a state name then fails.
        return state;
    }

    // True when a line of the handler `function` was logged since the last Clear.
    bool Called(const char* function) const {
        // Looks at the log as it is now and does not wait. To prove a call, wrap it in WaitUntil;
        // to prove that none happened, call ActiveState first so that the message has been
        // handled.
        for (const auto& line : m_log.Lines())
            if (line.function == function) return true;
        return false;
    }

    SandboxRoot m_sandbox;
    LogCapture m_log;
    // The manager keeps pointers to this record and the next one, so both are declared before the
    // thread and outlive it.
    PersistData m_persist;
    InstallSessionData m_install;
    std::unique_ptr<ChildThread> m_thread;
    HMCSENDER m_sender = nullptr;
    uint32_t m_token = 0;
};

// The manager object is both the state machine and the thread's specific data, and its record
// pointers lead to the fixture's own objects.
TEST_F(ManagerThreadTest, StartsInIdleWithItsRecordAndAllChildren) {
    UPDMGR_Mgr* mgr = UPDMGR_Mgr::m_updMgrMgr;
    EXPECT_EQ(ActiveState(), "sIdle");
    EXPECT_EQ(FwkGetStateMachine(m_thread->app()), mgr);
    EXPECT_EQ(FwkGetThreadSpecificData(m_thread->app()), mgr);
    EXPECT_EQ(mgr->m_Obj_PersistData, &m_persist);
    EXPECT_EQ(mgr->m_ObjInstall_session, &m_install);
    EXPECT_EQ(mgr->m_ObjTrans_session, nullptr);
    for (const std::string& name : kChildOrder) {
        HMCSENDER s = McOpenSender(name.c_str());
        EXPECT_NE(s, nullptr) << name;
        McClose(s);
    }
}

TEST_F(ManagerThreadTest, NoUpdateAndFoundManifestAreRoutedBySource) {
    // 1811 becomes evOdl from each of the three cloud threads (the reaction of the cloud check
    // runs and the machine returns to rest), and nothing from another source.
    for (const char* source : {"TiroWifiConsUpdatThread", "TiroAppConsUpdatThread", "TiroWifiProvThread"}) {
        // These two events take the machine from rest to sPreConsumerUpdate, the state in which
        // evOdl has a reaction.
        Drive(evswitchMedium);
        Drive(evCuTriggertd);
        ASSERT_EQ(ActiveState(), "sPreConsumerUpdate") << source;
        // Removes the reaction logged for the previous source, which would otherwise satisfy the
        // wait below at once.
        m_log.Clear();
        const uint8_t user = 0;
        Send(source, ETIRO_Manager_NoSWUpdateAvailable, &user, 1);
        EXPECT_TRUE(WaitUntil([&] { return m_log.Contains("COnSoftwareUpdateNotFound::FwkReaction"); })) << source;
        EXPECT_EQ(ActiveState(), "sIdle") << source;
    }
    Drive(evswitchMedium);
    Drive(evCuTriggertd);
    ASSERT_EQ(ActiveState(), "sPreConsumerUpdate");
    m_log.Clear();
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_NoSWUpdateAvailable);
    // The query is handled after the message before it, so an unchanged state here means the
    // message was dropped and not merely still waiting.
    EXPECT_EQ(ActiveState(), "sPreConsumerUpdate");
    EXPECT_FALSE(m_log.Contains("COnSoftwareUpdateNotFound"));

    // 1812 from the two cloud-update threads goes to the manifest validation, not to an event.
    const uint8_t user = 1;
    for (const char* source : {"TiroWifiConsUpdatThread", "TiroAppConsUpdatThread"}) {
        m_log.Clear();
        Send(source, ETIRO_Manager_Found_BOM, &user, 1);
        EXPECT_TRUE(WaitUntil([&] { return Called("ValidateWAManifestFile"); })) << source;
        Drive(evIdle);  // back to rest whatever the validation decided
        // The result is not needed. The call waits until evIdle has been handled, so the next
        // round starts from a settled machine.
        ActiveState();
    }
    // From the provisioning thread it is evValidDire at once, without the validation.
    UPDMGR_Mgr::m_updMgrMgr->m_provisioningMedium = 1;  // the download entry then has a medium
    Drive(evswitchMedium);
    Drive(evCuTriggertd);
    ASSERT_EQ(ActiveState(), "sPreConsumerUpdate");
    m_log.Clear();
    // The same id as in the loop above, but this source has it in its event table, so the state
    // changes directly.
    Send("TiroWifiProvThread", ETIRO_Manager_Found_BOM, &user, 1);
    EXPECT_EQ(ActiveState(), "sDownload");
    EXPECT_FALSE(Called("ValidateWAManifestFile"));
}

// One walk through the states: download, installation, error, rest, and download again. The second
// half stays in sDownload and sends commands that call handlers.
TEST_F(ManagerThreadTest, EventTablesMoveTheMachineAndCommandTablesReachTheHandlers) {
    // Event tables: the install thread's answers, the inventory answer and the emergency call.
    UPDMGR_Mgr::m_updMgrMgr->m_provisioningMedium = 1;  // the download entry then has a medium
    Drive(evswitchMedium);
    Drive(evCuTriggertd);
    Drive(evValidDire);
    ASSERT_EQ(ActiveState(), "sDownload");
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_DownloadSuccess);
    EXPECT_EQ(ActiveState(), "sInstallation");
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_InstallFail);
    // sError reports the failure and posts evRecovErr: the machine is back at rest.
    EXPECT_EQ(ActiveState(), "sIdle");
    EXPECT_TRUE(m_log.Contains("fwkOnEntry of sError +"));
    // The machine is in sIdle before and after, so the state alone proves nothing; the reaction's
    // log line shows that the event arrived.
    Send("TiroDILReqHandlerThread", TIRO_DIL_RESP);
    EXPECT_EQ(ActiveState(), "sIdle");
    EXPECT_TRUE(m_log.Contains("COnCuTriggertdInIdle::FwkReaction in sIdle"));
    // The same id from the wrong source is not handled.
    m_log.Clear();
    Send(TIRO_APP_NAME, ETIRO_Manager_DownloadSuccess);
    // Lets the stray message pass before the fields of the manager are changed from this thread.
    ActiveState();
    UPDMGR_Mgr::m_updMgrMgr->m_provisioningMedium = 1;  // the error road forgot the medium
    Drive(evswitchMedium);
    Drive(evCuTriggertd);
    Drive(evValidDire);
    // In sDownload this id would lead to sInstallation if it came from the install thread; from
    // the USB thread it must change nothing.
    Send("USBInsertThread", ETIRO_Manager_DownloadSuccess);
    EXPECT_EQ(ActiveState(), "sDownload");
    EXPECT_FALSE(m_log.Contains("fwkOnEntry of sInstallation"));

    // Command tables reach their handlers by source; an id outside a source's table is dropped.
    m_log.Clear();
    MediumInfo usb;
    usb.medium = 1;
    usb.kind = 2;
    // Sent with a valid payload, so the source is the only difference from the accepted message
    // below.
    Send("USBRemoveThread", ETIRO_Manager_MediumConnected, &usb, sizeof(usb));  // not in its table
    ActiveState();
    EXPECT_FALSE(Called("OnMediumConnected"));
    Send("USBInsertThread", ETIRO_Manager_MediumConnected, &usb, sizeof(usb));
    EXPECT_TRUE(WaitUntil([&] { return Called("OnMediumConnected"); }));
    Send("ZURIDIZ_ORA", ETIRO_Manager_MediumDisconnected, &usb, sizeof(usb));
    EXPECT_TRUE(WaitUntil([&] { return Called("OnMediumDisConnected"); }));
    Send(TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_DownloadFail);
    EXPECT_TRUE(WaitUntil([&] { return Called("OnErrorInDownload"); }));

    // The emergency call from the main thread reaches the download state's reaction.
    m_log.Clear();
    Send(TIRO_APP_NAME, ETIRO_Manager_eCALL_Activated);
    // Relies on the machine still being in sDownload after the commands above, since the text
    // looked for is logged by that state's reaction.
    EXPECT_TRUE(WaitUntil([&] { return m_log.Contains("FwkReaction in sDownload"); }));
}

// ---- Queries -------------------------------------------------------------------------------------

TEST(UpdateManagerQueries, ResumeAndPostInventoryAnswersFollowTheRecords) {
    SandboxRoot sandbox;
    // The queries are called directly on a manager without a thread; they depend on its fields,
    // the records and files in the sandbox.
    UPDMGR_Mgr* mgr = KeepManager(new UPDMGR_Mgr(nullptr));
    // No records: every answer is "no", the update type "none".
    EXPECT_EQ(mgr->IsPOstDilToCloud(), 0u);
    EXPECT_EQ(mgr->IsResumeUpdate(), 0u);
    EXPECT_EQ(mgr->IsResume_WifiProv(), 0u);
    EXPECT_EQ(mgr->Get_lastSession_UpdateType(), 5u);
    mgr->SetPersistentObjsInMgr(nullptr);  // logged, nothing changes
    mgr->GetPersistentObjsInMgr(nullptr);

    tiro_test::KeptRecords kept;
    TIRO_CreatePersistRecord(PERSIST_SW_UPDATE);
    TIRO_CreatePersistRecord(PERSIST_INSTALL_SESSION);
    PersistData& persist = *Obj_PersistData;
    InstallSessionData& install = *ObjInstall_session;
    TiroMgrStartRecord record;
    record.persistData = Obj_PersistData;
    record.installSession = ObjInstall_session;
    mgr->SetPersistentObjsInMgr(&record);
    TiroMgrStartRecord back;
    // A deliberately wrong, non-null pointer. Finding null afterwards proves that the call writes
    // this field even when the manager has no date record.
    back.systemDate = reinterpret_cast<SystemDate*>(&back);
    mgr->GetPersistentObjsInMgr(&back);
    EXPECT_EQ(back.persistData, &persist);
    EXPECT_EQ(back.installSession, &install);
    EXPECT_EQ(back.systemDate, nullptr);

    EXPECT_EQ(mgr->IsPOstDilToCloud(), 0u);
    persist.ObjSessionStatus.WCU_Success_Post_DIL = 1;
    EXPECT_EQ(mgr->IsPOstDilToCloud(), 1u);

    // The first row is the one case that resumes: not installed, copied to the cache, startup
    // check on. Each other row changes a single input and must give 0. The last row leaves
    // installed at 0 and copied at 1 for the checks below.
    const struct {
        uint8_t installed, copied;
        bool startup;
        uint32_t expected;
    } resume[] = {{0, 1, true, 1}, {1, 1, true, 0}, {0, 0, true, 0}, {0, 1, false, 0}};
    for (const auto& c : resume) {
        install.install_status_flag = c.installed;
        persist.Copy_to_cache_flag = c.copied;
        mgr->m_startupResumeCheck = c.startup;
        EXPECT_EQ(mgr->IsResumeUpdate(), c.expected) << int(c.installed) << int(c.copied) << c.startup;
    }

    mgr->m_startupResumeCheck = true;
    // The provisioning answer needs four things at once: update mode 2, the download failure flag,
    // the manifest file and the startup check. The steps below first complete the set and then
    // break one condition at a time, restoring it before the next.
    install.update_mode = 2;
    persist.ObjSessionStatus.Binary_Download_Failure = 1;
    EXPECT_EQ(mgr->IsResume_WifiProv(), 0u);  // no provisioning manifest
    sandbox.WriteFile("/fs/images/tiro_cache/Prov_BOM.lst", "[x]\n");
    EXPECT_EQ(mgr->IsResume_WifiProv(), 1u);
    install.update_mode = 1;
    EXPECT_EQ(mgr->IsResume_WifiProv(), 0u);
    EXPECT_EQ(mgr->Get_lastSession_UpdateType(), 1u);
    install.update_mode = 2;
    persist.ObjSessionStatus.Binary_Download_Failure = 0;
    EXPECT_EQ(mgr->IsResume_WifiProv(), 0u);
    persist.ObjSessionStatus.Binary_Download_Failure = 1;
    mgr->m_startupResumeCheck = false;
    EXPECT_EQ(mgr->IsResume_WifiProv(), 0u);

    // Released at shutdown: the manager's copy of the pointer finds no record behind it.
    TIRO_ReleasePersistData();
    // From here on the references persist and install must not be used: the record behind persist
    // has been released.
    EXPECT_EQ(mgr->IsPOstDilToCloud(), 0u);
}

TEST(UpdateManagerQueries, MediumStatusAndMissingDataImages) {
    SandboxRoot sandbox;
    UPDMGR_Mgr* mgr = KeepManager(new UPDMGR_Mgr(nullptr));
    mgr->GetMediumAvailability()->wifiAvailable = true;
    mgr->GetMediumAvailability()->tetherAvailable = true;
    // Indexed by medium number. With the wifi and tether flags set, 2 and 3 answer 1; medium 1
    // stays 0 until the USB flag is raised below; 0 and 4 answer 0.
    const uint8_t expected[] = {0, 0, 1, 1, 0};
    for (uint32_t medium = 0; medium < 5; ++medium) EXPECT_EQ(mgr->GetMediumStatus(medium), expected[medium]) << medium;
    mgr->GetMediumAvailability()->usbAvailable = true;
    EXPECT_EQ(mgr->GetMediumStatus(1), 1);

    EXPECT_EQ(mgr->IsMapDataImageMissing(), 1u);
    sandbox.WriteFile("/fs/images/voice_nav.img", "v");
    sandbox.WriteFile("/fs/images/musicdata.img", "m");
    // Two images are present and the third is not: one missing file is enough for the answer 1.
    EXPECT_EQ(mgr->IsMapDataImageMissing(), 1u);
    sandbox.WriteFile("/fs/images/map_ext.img", "x");
    EXPECT_EQ(mgr->IsMapDataImageMissing(), 0u);
    EXPECT_EQ(mgr->GetVhmFlags()->bvhm_enabled, 0);
}

// ---- The daemon after a wake-up ------------------------------------------------------------------

TEST(DaemonWakeup, ManagerThreadRestsInIdleWithAllChildrenAndTheInstallThread) {
    SandboxRoot sandbox;
    // The test plays the power manager. Its queue is opened before the daemon is launched, so the
    // daemon's first request finds a receiver.
    HMCRECEIVER pm = McOpenReceiver("PowerManager");
    ASSERT_NE(pm, nullptr);
    tiro_test::DaemonProcess daemon(sandbox, "wakeup.log");
    ASSERT_GT(daemon.pid(), 0);

    char src[FWK_NAME_MAX] = {};
    uint32_t id = 0;
    // No buffer is passed for the body; only the sender and the id matter here.
    ASSERT_EQ(McReceiveTimed(pm, src, sizeof(src), &id, nullptr, 0, 15000), 0) << daemon.Log();
    ASSERT_EQ(id, static_cast<uint32_t>(CID_PM_GET_CURRENT_STATE_REQ));
    // The current-state answer: status 1 (wake-up), startup type 0.
    uint32_t answer[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Opened after the daemon's request has come in and not right after launch, when the daemon
    // might not have created its queue yet.
    HMCSENDER daemonQueue = McOpenSender(TIRO_APP_NAME);
    ASSERT_NE(daemonQueue, nullptr);
    ASSERT_EQ(McSend(daemonQueue, "PowerManager", CID_PM_GET_CURRENT_STATE_RESP, sizeof(answer), answer), 0);
    McClose(daemonQueue);

    ASSERT_EQ(McReceiveTimed(pm, src, sizeof(src), &id, nullptr, 0, 15000), 0) << daemon.Log();
    EXPECT_EQ(id, static_cast<uint32_t>(WAKEUP_COMPLETE));
    ASSERT_TRUE(daemon.WaitForLog("Status is wakeup, intialize UPD_MGR threads")) << daemon.Log();
    // A short wait, because on a normal run this line never comes and the whole delay is spent.
    // The receiver is closed first since the skip returns from the test.
    if (daemon.WaitForLog("TiroMgrThread not available in this build", 500)) {
        McCloseReceiver(pm);
        GTEST_SKIP() << "the daemon was linked without the update manager: the power-manager client "
                        "references TiroMgrOnStart weakly, which does not pull it from the static "
                        "core library";
    }
    ASSERT_TRUE(daemon.WaitForLog("State Machine started")) << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLog("fwkOnEntry of sIdle -"));
    // A snapshot taken after the entry into sIdle was awaited; the searches for failure lines
    // cover the log up to this moment.
    const std::string log = daemon.Log();
    EXPECT_NE(log.find("Attaching callbacks and events Success "), std::string::npos);
    EXPECT_EQ(log.find("Thread Start Failed."), std::string::npos);
    EXPECT_EQ(log.find("Thread Creation failed."), std::string::npos);
    EXPECT_EQ(log.find("Exception"), std::string::npos);

    // The manager's queue and those of its six children, seven in all.
    std::vector<std::string> queues = {TIRO_MGR_THREAD_NAME};
    queues.insert(queues.end(), kChildOrder.begin(), kChildOrder.end());
    for (const std::string& name : queues) {
        HMCSENDER s = nullptr;
        // The lambda stores the sender as a side effect, so a successful attempt leaves the open
        // handle in s for the check and the close below.
        WaitUntil([&] { return (s = McOpenSender(name.c_str())) != nullptr; });
        EXPECT_NE(s, nullptr) << name;
        McClose(s);
    }
    const int status = daemon.Stop(SIGTERM);
    // True only if the daemon ended by exiting; a process killed by the SIGTERM itself would
    // report a signal instead.
    EXPECT_TRUE(WIFEXITED(status));
    McCloseReceiver(pm);
    // A clean stop leaves no queue behind: neither of the main thread, nor of the threads still
    // running when it ended.
    std::vector<std::string> sockets;
    if (DIR* dir = opendir(sandbox.Host("/var/run/nsfwk").c_str())) {
        while (dirent* e = readdir(dir)) {
            // Copied into a string because the entry returned by readdir may be overwritten by the
            // next call.
            const std::string file = e->d_name;
            // The length is tested first because size() - 5 is unsigned and would wrap for shorter
            // names. "a.sock" has 6 characters and is compared from position 1.
            if (file.size() > 5 && file.compare(file.size() - 5, 5, ".sock") == 0) sockets.push_back(file);
        }
        closedir(dir);
    }
    EXPECT_EQ(sockets.size(), 0u) << "stale queue sockets";
}

}  // namespace
