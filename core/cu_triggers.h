// Consumer-update triggers: the power manager's ignition count ("PwMgr/IgnitionCount") and the
// vehicle clock ("VehicleSrv/ClockTime") start an automatic cloud-update check once enough
// ignition cycles or days have passed since the last check. With automatic update on, a met
// trigger asks the inventory thread for an inventory (source etiro_cu_trigger_dil_req); with it
// off the trigger stays pending (trigger_CU) and the HMI is told once per process life.
// Main-thread callbacks; the flags are single bytes read by other threads too.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/persist.h"
#include "platform/fwk_types.h"

#define TIRO_NTFY_IGNITION_COUNT "PwMgr/IgnitionCount"
#define TIRO_NTFY_CLOCK_TIME "VehicleSrv/ClockTime"

// TIRO_MSG_CU_AVAILABLE reached the HMI; never cleared while the process lives.
extern std::atomic<uint8_t> gcu_triggered_sent;
// Whole days between the last update check and the current date, counted at the first date.
extern std::atomic<int32_t> g_elapsed_days_count;

// Callback of "PwMgr/IgnitionCount": u32 payload, read as a signed count into boot_count, then
// runs the ignition trigger. 0; -2 when the payload is shorter than 4 bytes (the count is then
// taken as 1 and the trigger still runs).
eFwkStatus TIRO_GetIgnitionCount(HFWKAPP hApp);

// Callback of "VehicleSrv/ClockTime": 8-byte date into `date`. The first readable date of the
// process life counts the elapsed days, starts the write patrol and runs the date trigger.
// Always 0.
eFwkStatus TIRO_Get_System_Date(HFWKAPP hApp);

// 0 when the trigger fired now (automatic update on: ConsUpdt_triggered set; off: trigger_CU
// set), -2 when it did not (criterion not met, or a trigger is already pending or under way).
eFwkStatus TIRO_Trigger_Wifi_con_update_using_ignition_count();
eFwkStatus TIRO_Trigger_Wifi_con_update_using_date();

// Whole days from the last-check date to the current date (local calendar time), never below
// 0. A current date that does not convert gives 0. A last-check date that does not convert
// (or is missing) is replaced by the current date, which is persisted (index 3); 0 days.
// A converted time outside 0..INT32_MAX counts as not converted.
int32_t TIRO_find_elapsed_days(SystemDate* lastCheck, const TiroDate& current);

// g_elapsed_days_count := days from ObjSystem_date to `date`. 0.
eFwkStatus TIRO_Increment_Elapsed_Days_Count();
