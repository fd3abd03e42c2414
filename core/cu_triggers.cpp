// Consumer-update triggers: ignition count and elapsed days.
#include "core/cu_triggers.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/cache_cleanup.h"
#include "common/config.h"
#include "common/msg_payload.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "core/globals.h"
#include "inventory/dil_request.h"
#include "inventory/write_patrol/write_patrol.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

// Set to 1 once TIRO_MSG_CU_AVAILABLE was sent without error; nothing in these functions sets it
// back, so later trigger runs stay quiet.
std::atomic<uint8_t> gcu_triggered_sent{0};
// Whole days since the last check, computed afresh and not counted up; it starts at 0 until
// TIRO_Increment_Elapsed_Days_Count has run.
std::atomic<int32_t> g_elapsed_days_count{0};

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

const uint32_t kIgnitionPayloadSize = 4;
const double kSecondsPerDay = 86400.0;

// The log texts in which the two triggers differ.
struct TriggerTexts {
    const char* criteriaMet;
    const char* notTriggered;
    const char* triggeredAutoOn;
    const char* triggeredAutoOff;
};

const TriggerTexts kIgnitionTexts = {
    "Ignition Count Criteria Met :: Set Provision State flag if not already set ",
    "Consumer Update not triggered with ignition count",
    "Consumer update is triggered [based on ignition count], And Automatic Update is On",
    "Consumer update is triggered [based on ignition count], But Automatic Update is off",
};

const TriggerTexts kDateTexts = {
    "Date  Criteria Met :: Set Provision State flag if not already set ",
    "Consumer Update not triggered with date",
    "Consumer update is triggered [based on elapsed days], And Automatic Update is On",
    "Consumer update is triggered [based on elapsed days], But Automatic Update is off",
};

// A missing record counts as automatic update off, so RunTrigger then takes the path that tells
// the HMI instead of starting a check by itself.
bool AutomaticUpdateOn() {
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, "Obj_PersistData is not available, hence assigning automatic_update_flag = false");
        return false;
    }
    return Obj_PersistData->automatic_update_flag != 0;
}

// The HMI hears once per process life that a check is due while automatic update is off; a
// failed send is tried again at the next trigger run.
void NotifyHmiOfPendingTrigger() {
    if (trigger_CU.load() == 0 || gcu_triggered_sent.load() != 0) return;
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_MSG_CU_AVAILABLE, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Sent the message %x successfully to the HMI_AL",
                 static_cast<unsigned>(TIRO_MSG_CU_AVAILABLE));
        gcu_triggered_sent = 1;
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL",
                 static_cast<unsigned>(TIRO_MSG_CU_AVAILABLE));
    }
}

// Steps common to both triggers once the criterion is known.
eFwkStatus RunTrigger(bool criterionMet, const TriggerTexts& texts) {
    // Done before the pending test below, so the provision state is checked whenever the criterion
    // holds, even if this run ends as a failure.
    if (criterionMet) {
        TIRO_LOG(kZoneInfo, "%s", texts.criteriaMet);
        TIRO_CheckAndSet_ProvState();
    }
    // Either flag means a check was already started or is waiting. FWK_FAILURE then keeps
    // ActOnTrigger from sending a second request, and the HMI call only acts if its message is
    // still owed.
    if (ConsUpdt_triggered.load() != 0 || trigger_CU.load() != 0) {
        TIRO_LOG(kZoneInfo, "Consumer Update might have already been triggered");
        NotifyHmiOfPendingTrigger();
        return FWK_FAILURE;
    }
    if (!criterionMet) {
        TIRO_LOG(kZoneInfo, "%s", texts.notTriggered);
        return FWK_FAILURE;
    }
    // The two flags record which way a due check went: ConsUpdt_triggered when it may start now,
    // trigger_CU when it waits for automatic update. Both ways return FWK_SUCCESS, so ActOnTrigger
    // looks at trigger_CU to tell them apart.
    if (AutomaticUpdateOn()) {
        TIRO_LOG(kZoneInfo, "%s", texts.triggeredAutoOn);
        ConsUpdt_triggered = 1;
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "%s", texts.triggeredAutoOff);
    // Must be set before the call below, which returns at once while trigger_CU is 0.
    trigger_CU = 1;
    NotifyHmiOfPendingTrigger();
    return FWK_SUCCESS;
}

// What a callback does with the result of a trigger run.
void ActOnTrigger(eFwkStatus result, const char* triggeredText) {
    if (result != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Consumer update is not triggered");
    } else if (trigger_CU.load() != 0) {
        TIRO_LOG(kZoneInfo, "Trigger matches. however, Automatic update not yet turned on");
    } else {
        TIRO_LOG(kZoneInfo, "%s", triggeredText);
        tiro_set_cu_notcomplete();
        if (TIRO_SendDILRequst(etiro_cu_trigger_dil_req) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Sending request for DIL creation from [etiro_cu_trigger_dil_req]");
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: Error in Sending request for DIL creation from [etiro_cu_trigger_dil_req]");
        }
    }
}

// mktime on the local calendar with daylight saving off; false when the value is not a time
// the module can hold (mktime fails, or the result lies outside 0..INT32_MAX, which a 32-bit
// time_t cannot represent either).
bool ToTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
            time_t* out) {
    struct tm cal;
    std::memset(&cal, 0, sizeof(cal));
    // struct tm counts years from 1900 and months from 0, so 1 March 2024 becomes 124, 2 and 1.
    // mktime normalises out-of-range fields instead of refusing them: 31 April is taken as 1 May.
    cal.tm_year = static_cast<int>(year) - 1900;
    cal.tm_mon = static_cast<int>(month) - 1;
    cal.tm_mday = day;
    cal.tm_hour = hour;
    cal.tm_min = minute;
    cal.tm_sec = second;
    // Both dates are read without daylight saving, so a clock change between them does not shift
    // the difference by an hour.
    cal.tm_isdst = 0;
    const time_t t = mktime(&cal);
    // The comparison with -1 catches a failed mktime where time_t is unsigned and t < 0 can never
    // hold.
    if (t == static_cast<time_t>(-1) || t < 0 || static_cast<long long>(t) > INT32_MAX) return false;
    *out = t;
    return true;
}
}  // namespace

eFwkStatus TIRO_Trigger_Wifi_con_update_using_ignition_count() {
    TIRO_LOG(kZoneTrace, "+");
    uint64_t lastChecked;
    {
        TIRO_PersistLock lock(PERSIST_IGNITION_COUNT);
        lastChecked = g_IgnitionCountAtUpdtChecked;
    }
    const uint64_t current = boot_count.load();
    // A count below the stored one (a reset count) wraps to a large difference and fires.
    const uint64_t elapsed = current - lastChecked;
    uint64_t trigger = TiroConfig::kDefaultTriggerCount;
    const TiroConfig* config = Obj_tiro_koraconfig;
    if (config != nullptr) {
        trigger = config->trigger_count;
    } else {
        TIRO_LOG(kZoneError, "Unable to read Ign count from Config file, so setting to default[%llu]",
                 static_cast<unsigned long long>(trigger));
    }
    TIRO_LOG(kZoneInfo,
             "Ignition Count: %llu, Trigger count: %llu Elapsed Count: %llu, LastUpdateChecked Igntion Count %llu",
             static_cast<unsigned long long>(current), static_cast<unsigned long long>(trigger),
             static_cast<unsigned long long>(elapsed), static_cast<unsigned long long>(lastChecked));
    // With a trigger count of 50 and a stored count of 100, ignition 149 gives 49 and does not
    // meet the criterion, while 150 gives 50 and does. A trigger count of 0 meets it on every run.
    const eFwkStatus result = RunTrigger(elapsed >= trigger, kIgnitionTexts);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TIRO_Trigger_Wifi_con_update_using_date() {
    TIRO_LOG(kZoneTrace, "+");
    // Uses the count as last stored, so TIRO_Increment_Elapsed_Days_Count has to run first; before
    // that the count is 0 and only a trigger of 0 or less is met.
    const int32_t elapsed = g_elapsed_days_count.load();
    int32_t trigger = TiroConfig::kDefaultElapsedDaysTrigger;
    const TiroConfig* config = Obj_tiro_koraconfig;
    if (config != nullptr) {
        trigger = config->elapsed_days_trigger;
    } else {
        TIRO_LOG(kZoneError, "Unable to read Ign count from Config file, so setting to default[%ld]",
                 static_cast<long>(trigger));
    }
    TIRO_LOG(kZoneInfo, "Elapsed days count %d = elapsed days trigger count %ld.", static_cast<int>(elapsed),
             static_cast<long>(trigger));
    const eFwkStatus result = RunTrigger(elapsed >= trigger, kDateTexts);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// lastCheck is both input and output: when it holds no usable time, it is set to current and the
// result is 0. An unusable current time also gives 0 but leaves lastCheck as it was.
int32_t TIRO_find_elapsed_days(SystemDate* lastCheck, const TiroDate& current) {
    TIRO_LOG(kZoneTrace, "+");
    time_t now = 0;
    if (!ToTime(current.year, current.month, current.day, current.hour, current.min, current.sec, &now)) {
        TIRO_LOG(kZoneError, "Invalid time format from GPS");
        TIRO_LOG(kZoneTrace, "-");
        return 0;
    }
    time_t last = now;
    {
        TIRO_PersistLock lock(PERSIST_SYSTEM_DATE);
        // A non-null ObjSystem_date alone does not prove that the record exists. Setting the local
        // pointer to null stops both the conversion and the repair below, and the result is then
        // 0.
        if (lastCheck == ObjSystem_date && !lock.Exists()) lastCheck = nullptr;  // no date record
        const bool valid = lastCheck != nullptr &&
                           ToTime(lastCheck->Year, lastCheck->Month, lastCheck->Day, lastCheck->Hour,
                                  lastCheck->Min, lastCheck->Sec, &last);
        if (!valid) {
            TIRO_LOG(kZoneError, "Invalid last update checked time, Setting current time as last updated time");
            last = now;
            if (lastCheck != nullptr) {
                lastCheck->Year = current.year;
                lastCheck->Month = current.month;
                lastCheck->Day = current.day;
                lastCheck->Hour = current.hour;
                lastCheck->Min = current.min;
                lastCheck->Sec = current.sec;
                // Only the shared record is persisted; a caller's own SystemDate is changed in
                // memory alone. The write is requested while the lock is still held.
                if (lastCheck == ObjSystem_date) TIRO_Write_ImmPersist(PERSIST_SYSTEM_DATE);
            }
        }
    }
    TIRO_LOG(kZoneInfo, "Time 1: %d", static_cast<int>(now));
    TIRO_LOG(kZoneInfo, "Time 2: %d", static_cast<int>(last));
    // Part days are cut off: 2 days and 23 hours are 255,600 seconds, or about 2.96 days, and
    // count as 2. A last check later than now gives a negative value and becomes 0.
    const double days = difftime(now, last) / kSecondsPerDay;
    const int32_t whole = days > 0 ? static_cast<int32_t>(days) : 0;
    TIRO_LOG(kZoneInfo, "Days difference: %d", static_cast<int>(whole));
    TIRO_LOG(kZoneTrace, "-");
    return whole;
}

eFwkStatus TIRO_Increment_Elapsed_Days_Count() {
    TiroDate current;
    {
        std::lock_guard<std::mutex> lock(TIRO_DateMutex());
        current = date;
    }
    g_elapsed_days_count = TIRO_find_elapsed_days(ObjSystem_date, current);
    TIRO_LOG(kZoneInfo, "Elapsed days count incremented to %d", static_cast<int>(g_elapsed_days_count.load()));
    return FWK_SUCCESS;
}

// The status tells only whether the payload was readable; the trigger runs either way, with a
// count of 1 when it was not.
eFwkStatus TIRO_GetIgnitionCount(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus status = FWK_FAILURE;
    int32_t count = 1;
    // Only a whole count is taken: a shorter payload counts as unreadable.
    if (TIRO_ReadMsgPayload(hApp, &count, kIgnitionPayloadSize)) {
        TIRO_LOG(kZoneInfo, "Hit call back for Ignition count");
        TIRO_LOG(kZoneInfo, "Ignition count value from PM is %d", static_cast<int>(count));
        status = FWK_SUCCESS;
    } else {
        count = 1;
        TIRO_LOG(kZoneError, "Didn't hit the back ignition count");
    }
    // Stored before the trigger runs, since the trigger reads it from here. Widening through
    // int64_t keeps the sign, so -1 becomes the largest 64-bit count.
    boot_count = static_cast<uint64_t>(static_cast<int64_t>(count));
    ActOnTrigger(TIRO_Trigger_Wifi_con_update_using_ignition_count(), "Consumer update is triggered");
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_Get_System_Date(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TiroDate received;
    // Read into a local first, so a bad payload leaves the shared date untouched; FWK_SUCCESS is
    // returned even then.
    if (!TIRO_ReadMsgPayload(hApp, &received, sizeof(received))) {
        TIRO_LOG(kZoneError, "System time not got through notification");
        TIRO_LOG(kZoneError, "Didn't hit call back System date");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(TIRO_DateMutex());
        date = received;
    }
    // Later dates only refresh the shared date; the elapsed days, the patrol thread and the date
    // trigger follow the first one alone.
    if (date_call_back.load() == 0) {
        TIRO_LOG(kZoneInfo, "Receiving the date value for the first time");
        date_call_back = 1;
        TIRO_Increment_Elapsed_Days_Count();
        TIRO_LOG(kZoneInfo, "Incremented Elapsed days count successfully");
        StartWritePatrolThread();
        ActOnTrigger(TIRO_Trigger_Wifi_con_update_using_date(), "Consumer update is triggered\n");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
