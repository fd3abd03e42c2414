// Consumer-update triggers (ignition count, elapsed days) driven through a real dispatcher, the
// elapsed-days arithmetic and the inventory request they send.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cache_cleanup.h"
#include "common/config.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/cu_triggers.h"
#include "core/globals.h"
#include "inventory/dil_request.h"
#include "inventory/write_patrol/write_patrol.h"
#include "platform/fwk.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::main_thread::HandlerDispatcher;
using PeerQueue = tiro_test::main_thread::PlayedQueue;

const char* const kPowerManager = "PwMgr";
const char* const kVehicleSrv = "VehicleSrv";
// The ids select the callback in the dispatcher table below and must match between that table and
// the Ignition and Clock helpers.
const uint32_t kIgnitionNtfy = 1;
const uint32_t kClockNtfy = 2;

// The time defaults to midnight, so two dates given without one lie a whole number of days apart.
TiroDate Date(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
    TiroDate t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.min = mi;
    t.sec = s;
    return t;
}

// Copies field by field because the stored record and the notified date are separate types with
// differently named members.
SystemDate LastCheck(const TiroDate& t) {
    SystemDate s;
    s.Year = t.year;
    s.Month = t.month;
    s.Day = t.day;
    s.Hour = t.hour;
    s.Min = t.min;
    s.Sec = t.sec;
    return s;
}

// Gives the raw bytes in host order. The explicit length matters: a value of 0 yields four zero
// bytes, where a plain C string would end up empty.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }

// Fresh process state: records, configuration, flags.
void ResetProcessState() {
    // Runs before each test and again at the start of each dispatcher table row. The trigger state
    // is process-wide, so without it a row that fired would hold off the rows after it.
    TIRO_CloseMcHandle();
    TIRO_CreatePersistData();
    // ASSERT_EQ returns from the enclosing function on failure, so this helper has to keep its
    // void return type.
    ASSERT_EQ(TIRORegisterImmediatePersistence(nullptr), FWK_SUCCESS);
    TIRO_ReleaseConfig();
    TIRO_CreateConfig();  // the defaults
    // These flags record that a trigger is pending, under way or already announced, and that the
    // first date has come. One left at 1 suppresses the very step a test waits for.
    trigger_CU = 0;
    ConsUpdt_triggered = 0;
    gcu_triggered_sent = 0;
    g_elapsed_days_count = 0;
    date_call_back = 0;
    boot_count = 0;
    g_IgnitionCountAtUpdtChecked = 0;
    // The current date is a plain object shared with the clock callback, so it is replaced under
    // its mutex, unlike the atomics above.
    std::lock_guard<std::mutex> lock(TIRO_DateMutex());
    date = TiroDate();
}

// Members are built before SetUp and destroyed after TearDown, so both the reset and the clean-up
// work inside the sandbox, and whatever they log is captured.
class TriggerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override {
        // The first date starts the write patrol: it has ended before the sandbox goes, and the
        // next test's first date may start one again.
        StopWritePatrolThread();
        TIRO_ResetWritePatrolForTests();
        TIRO_CloseMcHandle();
        // Tests change the trigger limits in the shared configuration or release it altogether, so
        // it is rebuilt with its defaults for whatever runs next in this process.
        TIRO_ReleaseConfig();
        TIRO_CreateConfig();
        trigger_CU = 0;
        ConsUpdt_triggered = 0;
        date_call_back = 0;
    }

    // A fresh record has automatic update off. Tests of the firing path therefore call this after
    // every reset, and tests of the pending path simply leave it out.
    static void SetAutomaticUpdate(uint32_t on) { Obj_PersistData->automatic_update_flag = on; }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

// The two notification callbacks behind a real dispatcher, with the queues the triggers talk to.
class DispatchedTriggerTest : public TriggerTest {
protected:
    // Held by pointer so that a test can take a peer away in mid-run, as the failed inventory
    // request does with this queue.
    std::unique_ptr<PeerQueue> dil{new PeerQueue(TIRO_DIL_THREAD_NAME)};
    std::unique_ptr<PeerQueue> mgr{new PeerQueue(TIRO_MGR_THREAD_NAME)};
    // Declared after the two queues and so destroyed before them: the callbacks lose their
    // dispatcher before the peers they send to disappear.
    HandlerDispatcher dispatcher{{{kIgnitionNtfy, HandlerDispatcher::Recorded<TIRO_GetIgnitionCount>},
                                  {kClockNtfy, HandlerDispatcher::Recorded<TIRO_Get_System_Date>}},
                                 {kPowerManager, kVehicleSrv}};

    // Sends a complete four-byte count. Tests of a short payload bypass this helper and use
    // dispatcher.Call with their own size.
    eFwkStatus Ignition(int32_t count) { return dispatcher.Call(kPowerManager, kIgnitionNtfy, &count, sizeof(count)); }
    eFwkStatus Clock(const TiroDate& d) { return dispatcher.Call(kVehicleSrv, kClockNtfy, &d, sizeof(d)); }

    // The inventory request of a fired trigger: the manager hears 1832, the inventory thread
    // gets TIRO_DIL_REQ with source 0 from the main queue.
    void ExpectInventoryRequested(const std::string& what) {
        // Draining empties the queue, so every expectation sees only what arrived since the last
        // one, and exactly one request is allowed per fired trigger.
        const std::vector<PeerQueue::Msg> req = dil->Drain();
        ASSERT_EQ(req.size(), 1u) << what;
        EXPECT_EQ(req[0].id, static_cast<uint32_t>(TIRO_DIL_REQ)) << what;
        EXPECT_EQ(req[0].src, TIRO_APP_NAME) << what;
        EXPECT_EQ(req[0].payload, U32(etiro_cu_trigger_dil_req)) << what;
        // The whole list is compared, so a second notice to the manager fails as surely as a
        // missing one.
        EXPECT_EQ(mgr->DrainIds(), std::vector<uint32_t>{ETIRO_ManagerCU_Triggered}) << what;
    }
    void ExpectNothingRequested(const std::string& what) {
        EXPECT_TRUE(dil->Drain().empty()) << what;
        EXPECT_TRUE(mgr->Drain().empty()) << what;
    }
};

// The rows follow an unsigned 64-bit difference, current minus stored, that fires once it reaches
// the configured count: 14 - 10 = 4 stays below 5, and 15 - 10 = 5 fires. A count of 3 against a
// stored 10 wraps to 2^64 - 7, far above 1, so a reset counter fires too.
TEST_F(DispatchedTriggerTest, IgnitionTriggerTable) {
    struct Case {
        const char* name;
        uint64_t trigger;
        uint64_t stored;
        int32_t current;
        bool fires;
    } cases[] = {
        {"one ignition since the check", 1, 10, 11, true},
        {"no ignition since the check", 1, 10, 10, false},
        {"count reset below the stored one wraps", 1, 10, 3, true},
        {"below the configured count", 5, 10, 14, false},
        {"reaches the configured count", 5, 10, 15, true},
        {"negative count is widened with its sign", 1, 10, -1, true},
    };
    for (const Case& c : cases) {
        ResetProcessState();
        SetAutomaticUpdate(1);
        // Loaded again in each row, after the reset, because the reset releases the old
        // configuration object and creates a new one.
        Obj_tiro_koraconfig.load()->trigger_count = c.trigger;
        g_IgnitionCountAtUpdtChecked = c.stored;
        // Drops the lines of the previous row and of the reset, so that a match below can only
        // come from this ignition.
        log.Clear();

        EXPECT_EQ(Ignition(c.current), FWK_SUCCESS) << c.name;
        // The count is sign-extended before it becomes unsigned: -1 is stored as
        // 18446744073709551615, not as 4294967295.
        EXPECT_EQ(boot_count.load(), static_cast<uint64_t>(static_cast<int64_t>(c.current))) << c.name;
        EXPECT_TRUE(log.Contains("Ignition count value from PM is " + std::to_string(c.current))) << c.name;
        EXPECT_EQ(ConsUpdt_triggered.load(), c.fires ? 1 : 0) << c.name;
        // Stays 0 even when the trigger fires, because it marks a trigger waiting for automatic
        // update, which is on here.
        EXPECT_EQ(trigger_CU.load(), 0) << c.name;
        EXPECT_EQ(ObjSystem_date->trigger_cons_updt_next_cycle, c.fires ? 1 : 0) << c.name;
        if (c.fires) {
            EXPECT_TRUE(log.Contains("Consumer update is triggered [based on ignition count], And Automatic Update is On"));
            EXPECT_TRUE(log.Contains("DOZOZO:: Success in Sending request for DIL creation from [etiro_cu_trigger_dil_req]"));
            ExpectInventoryRequested(c.name);
        } else {
            EXPECT_TRUE(log.Contains("Consumer Update not triggered with ignition count")) << c.name;
            EXPECT_TRUE(log.Contains("Consumer update is not triggered")) << c.name;
            ExpectNothingRequested(c.name);
        }
    }
}

// The second count is 12 against a stored 10, enough for the default limit of 1. What holds it
// back is ConsUpdt_triggered, still 1 from the first ignition since nothing resets it in between.
TEST_F(DispatchedTriggerTest, WhileUnderWayNoSecondTriggerFires) {
    SetAutomaticUpdate(1);
    g_IgnitionCountAtUpdtChecked = 10;
    EXPECT_EQ(Ignition(11), FWK_SUCCESS);
    ExpectInventoryRequested("first");
    log.Clear();
    EXPECT_EQ(Ignition(12), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Consumer Update might have already been triggered"));
    EXPECT_TRUE(log.Contains("Consumer update is not triggered"));
    ExpectNothingRequested("second");
}

// With automatic update off, a matching trigger is only pending: trigger_CU becomes 1,
// ConsUpdt_triggered stays 0, and the HMI is told instead of the inventory thread. The queue is
// opened before the first ignition so that this notice can be delivered.
TEST_F(DispatchedTriggerTest, AutomaticUpdateOffTellsTheHmiOnce) {
    PeerQueue hmi("HMI_MID");
    g_IgnitionCountAtUpdtChecked = 10;
    EXPECT_EQ(Ignition(11), FWK_SUCCESS);
    EXPECT_EQ(trigger_CU.load(), 1);
    EXPECT_EQ(ConsUpdt_triggered.load(), 0);
    // Set once the notice has been delivered; it is what keeps the ignition of 12 below from
    // sending another.
    EXPECT_EQ(gcu_triggered_sent.load(), 1);
    EXPECT_TRUE(log.Contains("Consumer update is triggered [based on ignition count], But Automatic Update is off"));
    EXPECT_TRUE(log.Contains("Trigger matches. however, Automatic update not yet turned on"));
    const std::vector<PeerQueue::Msg> notice = hmi.Drain();
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].id, static_cast<uint32_t>(TIRO_MSG_CU_AVAILABLE));
    EXPECT_EQ(notice[0].src, TIRO_APP_NAME);
    EXPECT_TRUE(notice[0].payload.empty());
    ExpectNothingRequested("pending only");
    EXPECT_EQ(ObjSystem_date->trigger_cons_updt_next_cycle, 0);

    log.Clear();
    EXPECT_EQ(Ignition(12), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Consumer Update might have already been triggered"));
    EXPECT_TRUE(hmi.Drain().empty());
    ExpectNothingRequested("later ignition");
}

// Without the record the flag is taken as 0, so the trigger ends up pending and no inventory is
// requested. The next SetUp creates the record again.
TEST_F(DispatchedTriggerTest, MissingUpdateRecordCountsAsAutomaticUpdateOff) {
    TIRO_ReleasePersistData();
    g_IgnitionCountAtUpdtChecked = 10;
    EXPECT_EQ(Ignition(11), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Obj_PersistData is not available, hence assigning automatic_update_flag = false"));
    EXPECT_EQ(trigger_CU.load(), 1);
    ExpectNothingRequested("no record");
}

// Pending and announced are tracked apart: after the failed send trigger_CU is 1 but
// gcu_triggered_sent is still 0, so ignition 12 sends the notice again. Ignition 13 then finds
// both at 1 and stays silent.
TEST_F(DispatchedTriggerTest, FailedHmiNoticeIsRetriedAtTheNextRun) {
    g_IgnitionCountAtUpdtChecked = 10;
    EXPECT_EQ(Ignition(11), FWK_SUCCESS);  // no HMI queue yet
    EXPECT_EQ(trigger_CU.load(), 1);
    EXPECT_EQ(gcu_triggered_sent.load(), 0);
    EXPECT_TRUE(log.Contains("Could not send the message f9 to HMI_AL"));

    PeerQueue hmi("HMI_MID");
    EXPECT_EQ(Ignition(12), FWK_SUCCESS);
    EXPECT_EQ(hmi.DrainIds(), std::vector<uint32_t>{TIRO_MSG_CU_AVAILABLE});
    EXPECT_EQ(gcu_triggered_sent.load(), 1);
    EXPECT_EQ(Ignition(13), FWK_SUCCESS);
    EXPECT_TRUE(hmi.Drain().empty());
}

// Two of the four bytes arrive, so the value 7 is not used and the count becomes 1. Against the
// stored 0 and the default limit of 1 that is enough to fire, although the callback itself returns
// FWK_FAILURE.
TEST_F(DispatchedTriggerTest, ShortIgnitionPayloadCountsAsOne) {
    SetAutomaticUpdate(1);
    const uint16_t half = 7;
    EXPECT_EQ(dispatcher.Call(kPowerManager, kIgnitionNtfy, &half, sizeof(half)), FWK_FAILURE);
    EXPECT_TRUE(log.Contains("Didn't hit the back ignition count"));
    EXPECT_FALSE(log.Contains("Hit call back for Ignition count"));
    EXPECT_EQ(boot_count.load(), 1u);
    ExpectInventoryRequested("count 1 against stored 0");  // the trigger still runs
}

// With no configuration object the limit falls back to 1, so 11 - 10 = 1 still fires.
TEST_F(DispatchedTriggerTest, MissingConfigurationUsesOneIgnition) {
    SetAutomaticUpdate(1);
    TIRO_ReleaseConfig();
    g_IgnitionCountAtUpdtChecked = 10;
    EXPECT_EQ(Ignition(11), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Unable to read Ign count from Config file, so setting to default[1]"));
    ExpectInventoryRequested("default trigger");
}

// Each reset clears date_call_back, which makes every row's clock message the first date again.
// Hours count as well as dates: 10:00 to 23:00 on one day is 13 hours and gives 0 days. A clock
// behind the last check also gives 0, not a negative count.
TEST_F(DispatchedTriggerTest, ElapsedDaysTriggerTableAtTheFirstDate) {
    struct Case {
        const char* name;
        TiroDate last;
        TiroDate now;
        int32_t trigger;
        int32_t days;
        bool fires;
    } cases[] = {
        {"a week, trigger 7", Date(2024, 3, 1, 10), Date(2024, 3, 8, 10), 7, 7, true},
        {"six days, trigger 7", Date(2024, 3, 1, 10), Date(2024, 3, 7, 10), 7, 6, false},
        {"same day, trigger 1", Date(2024, 3, 1, 10), Date(2024, 3, 1, 23), 1, 0, false},
        {"over a year end", Date(2023, 12, 31, 12), Date(2024, 1, 1, 12), 1, 1, true},
        {"clock behind the check", Date(2024, 3, 10), Date(2024, 3, 1), 1, 0, false},
    };
    for (const Case& c : cases) {
        ResetProcessState();
        SetAutomaticUpdate(1);
        // The limit and the last check have to be in place before the clock message, since that
        // single call both counts the days and decides the trigger.
        Obj_tiro_koraconfig.load()->elapsed_days_trigger = c.trigger;
        *ObjSystem_date = LastCheck(c.last);
        log.Clear();

        EXPECT_EQ(Clock(c.now), FWK_SUCCESS) << c.name;
        EXPECT_EQ(date_call_back.load(), 1) << c.name;
        EXPECT_EQ(g_elapsed_days_count.load(), c.days) << c.name;
        EXPECT_TRUE(log.Contains("Elapsed days count incremented to " + std::to_string(c.days))) << c.name;
        EXPECT_EQ(ConsUpdt_triggered.load(), c.fires ? 1 : 0) << c.name;
        if (c.fires) {
            EXPECT_TRUE(log.Contains("Consumer update is triggered [based on elapsed days], And Automatic Update is On"));
            ExpectInventoryRequested(c.name);
        } else {
            EXPECT_TRUE(log.Contains("Consumer Update not triggered with date")) << c.name;
            ExpectNothingRequested(c.name);
        }
    }
}

// Days are counted only while date_call_back is 0. The June date lies far beyond the limit of 30,
// yet the count stays at 4 and nothing fires; only the shared date changes.
TEST_F(DispatchedTriggerTest, LaterDatesOnlyRefreshTheDate) {
    SetAutomaticUpdate(1);
    *ObjSystem_date = LastCheck(Date(2024, 3, 1));
    Obj_tiro_koraconfig.load()->elapsed_days_trigger = 30;
    EXPECT_EQ(Clock(Date(2024, 3, 5)), FWK_SUCCESS);
    EXPECT_EQ(g_elapsed_days_count.load(), 4);
    ExpectNothingRequested("4 of 30 days");

    EXPECT_EQ(Clock(Date(2024, 6, 1, 8, 9, 10)), FWK_SUCCESS);  // 92 days: counted only at start
    EXPECT_EQ(g_elapsed_days_count.load(), 4);
    EXPECT_EQ(log.Count("Receiving the date value for the first time"), 1u);
    EXPECT_EQ(log.Count("Incremented Elapsed days count successfully"), 1u);
    ExpectNothingRequested("second date");
    std::lock_guard<std::mutex> lock(TIRO_DateMutex());
    EXPECT_EQ(date.month, 6);
    EXPECT_EQ(date.day, 1);
    EXPECT_EQ(date.sec, 10);
}

// A payload shorter than TiroDate still returns FWK_SUCCESS, unlike the ignition callback, but
// leaves date_call_back at 0. The next complete date is therefore treated as the first: 1 to 3
// March makes 2 days, which passes the default limit of 1.
TEST_F(DispatchedTriggerTest, UnreadableDateLeavesTheFirstDateWorkForLater) {
    SetAutomaticUpdate(1);
    *ObjSystem_date = LastCheck(Date(2024, 3, 1));
    const uint32_t shortDate = 2024;
    EXPECT_EQ(dispatcher.Call(kVehicleSrv, kClockNtfy, &shortDate, sizeof(shortDate)), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("System time not got through notification"));
    EXPECT_TRUE(log.Contains("Didn't hit call back System date"));
    EXPECT_EQ(date_call_back.load(), 0);
    {
        // The guard lives in its own block so that the mutex is free again before the next clock
        // message updates the date.
        std::lock_guard<std::mutex> lock(TIRO_DateMutex());
        EXPECT_EQ(date.year, 0);
    }
    EXPECT_EQ(Clock(Date(2024, 3, 3)), FWK_SUCCESS);
    EXPECT_EQ(date_call_back.load(), 1);
    EXPECT_EQ(g_elapsed_days_count.load(), 2);
    ExpectInventoryRequested("first readable date");
}

// What counts is full 24-hour spans, not changes of calendar day: 23:00 to 22:59 the next day
// gives 0, and 172799 seconds, one short of two days, gives 1.
TEST_F(TriggerTest, ElapsedDaysCountWholeDays) {
    struct Case {
        const char* name;
        TiroDate last;
        TiroDate now;
        int32_t days;
    } cases[] = {
        {"one minute short of a day", Date(2024, 3, 1, 23, 0), Date(2024, 3, 2, 22, 59), 0},
        {"exactly a day", Date(2024, 3, 1, 23, 0), Date(2024, 3, 2, 23, 0), 1},
        {"one second short of two days", Date(2024, 3, 1, 0, 0, 1), Date(2024, 3, 3, 0, 0, 0), 1},
        {"leap year", Date(2024, 1, 1), Date(2024, 12, 31), 365},
        {"current date earlier", Date(2024, 3, 10), Date(2024, 3, 1), 0},
    };
    for (const Case& c : cases) {
        // A local copy, because the function takes the record by pointer and may overwrite it when
        // the last check was never set.
        SystemDate last = LastCheck(c.last);
        EXPECT_EQ(TIRO_find_elapsed_days(&last, c.now), c.days) << c.name;
        EXPECT_EQ(last.Year, c.last.year) << c.name;  // a valid last-check date is kept
        EXPECT_EQ(last.Day, c.last.day) << c.name;
    }
}

// The year 1900 marks a check that never happened. Counting from it would give a huge number of
// days and fire at once, so the current date takes its place and the count starts at 0.
TEST_F(TriggerTest, NeverSetLastCheckIsReplacedByTheCurrentDateAndPersisted) {
    const TiroDate now = Date(2024, 5, 6, 10, 20, 30);
    {
        // No dispatcher runs in this test, so the current date that the count reads is set by
        // hand.
        std::lock_guard<std::mutex> lock(TIRO_DateMutex());
        date = now;
    }
    ASSERT_EQ(ObjSystem_date->Year, 1900);  // the record as constructed: never set
    EXPECT_EQ(TIRO_Increment_Elapsed_Days_Count(), FWK_SUCCESS);
    EXPECT_EQ(g_elapsed_days_count.load(), 0);
    EXPECT_TRUE(log.Contains("Invalid last update checked time, Setting current time as last updated time"));

    SystemDate stored;
    // Reads the record back through the persistence layer, so that the loop below checks the
    // stored copy as well as the one in memory.
    ASSERT_EQ(NPSynchronousReadPersistentData(TIRO_APP_NAME, TIRO_NTFY_PERSIST_SYSTEM_DATE, &stored,
                                              sizeof(stored), TIRO_PERSIST_CATEGORY_DEFAULT),
              FWK_SUCCESS);
    for (const SystemDate* s : {static_cast<const SystemDate*>(ObjSystem_date), static_cast<const SystemDate*>(&stored)}) {
        EXPECT_EQ(s->Year, 2024);
        EXPECT_EQ(s->Month, 5);
        EXPECT_EQ(s->Day, 6);
        EXPECT_EQ(s->Hour, 10);
        EXPECT_EQ(s->Min, 20);
        EXPECT_EQ(s->Sec, 30);
    }
    // From now on the check date is valid: a day later counts one day.
    EXPECT_EQ(TIRO_find_elapsed_days(ObjSystem_date, Date(2024, 5, 7, 10, 20, 30)), 1);
}

// An unusable current date counts as 0 days and must leave the last check alone. Only a last check
// that was never set is replaced.
TEST_F(TriggerTest, CurrentDateThatDoesNotConvertCountsZero) {
    SystemDate last = LastCheck(Date(2024, 3, 1));
    EXPECT_EQ(TIRO_find_elapsed_days(&last, Date(0, 0, 0)), 0);
    EXPECT_TRUE(log.Contains("Invalid time format from GPS"));
    EXPECT_EQ(last.Year, 2024);
    EXPECT_EQ(last.Month, 3);
    // Beyond what a 32-bit time holds.
    EXPECT_EQ(TIRO_find_elapsed_days(&last, Date(2100, 1, 1)), 0);
}

// The source decides both the sender name and the manager notice. The utility and post requests
// send no notice, and the 8GB autotrigger sends the same one as the consumer-update trigger but
// carries the manager thread's name as sender.
TEST_F(TriggerTest, InventoryRequestSendersAndManagerNotices) {
    PeerQueue dil(TIRO_DIL_THREAD_NAME);
    PeerQueue mgr(TIRO_MGR_THREAD_NAME);
    struct Case {
        uint8_t source;
        std::vector<uint32_t> manager;
        const char* sender;
    } cases[] = {
        {etiro_cu_trigger_dil_req, {ETIRO_ManagerCU_Triggered}, TIRO_APP_NAME},
        {etiro_user_sel_cu_dil_req, {ETIRO_ManagerUserSelCU_Triggered}, TIRO_APP_NAME},
        {etiro_utility_dil_req, {}, TIRO_APP_NAME},
        {etiro_genarate_dil_to_post_req, {}, TIRO_MGR_THREAD_NAME},
        {etiro_genarate_dil_to_8gb_autotrigger, {ETIRO_ManagerCU_Triggered}, TIRO_MGR_THREAD_NAME},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TIRO_SendDILRequst(c.source), FWK_SUCCESS) << int(c.source);
        // Drained for sources without a notice too, so that a stray one fails in its own row and
        // not in the next.
        EXPECT_EQ(mgr.DrainIds(), c.manager) << int(c.source);
        const std::vector<PeerQueue::Msg> req = dil.Drain();
        ASSERT_EQ(req.size(), 1u) << int(c.source);
        EXPECT_EQ(req[0].id, static_cast<uint32_t>(TIRO_DIL_REQ));
        EXPECT_EQ(req[0].src, c.sender) << int(c.source);
        EXPECT_EQ(req[0].payload, U32(c.source));
    }
}

// The manager is notified before the inventory request is sent, so it has already heard of the
// trigger when that send fails.
TEST_F(TriggerTest, InventoryRequestFailsWithoutTheInventoryThread) {
    PeerQueue mgr(TIRO_MGR_THREAD_NAME);
    EXPECT_EQ(TIRO_SendDILRequst(etiro_cu_trigger_dil_req), FWK_FAILURE);
    EXPECT_TRUE(log.Contains("Message couldn't send: DIL request to DIL thread from source 0"));
    EXPECT_EQ(mgr.DrainIds(), std::vector<uint32_t>{ETIRO_ManagerCU_Triggered});  // told before
}

// The failed send does not reach the dispatcher, as the callback still returns FWK_SUCCESS, and
// ConsUpdt_triggered stays 1, so the trigger still counts as under way.
TEST_F(DispatchedTriggerTest, FailedInventoryRequestIsOnlyLogged) {
    dil.reset();  // no inventory thread
    SetAutomaticUpdate(1);
    g_IgnitionCountAtUpdtChecked = 10;
    EXPECT_EQ(Ignition(11), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("DOZOZO:: Error in Sending request for DIL creation from [etiro_cu_trigger_dil_req]"));
    EXPECT_EQ(ConsUpdt_triggered.load(), 1);
}

}  // namespace
