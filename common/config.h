// The configuration record: ten integer settings read once at start from
// "/fs/mp/etc/system/config/koragen3_sys.cfg". Readers use the built-in defaults while
// Obj_tiro_koraconfig is null (before creation or after release at shutdown).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/fwk_types.h"

#define TIRO_CONFIG_FILE "/fs/mp/etc/system/config/koragen3_sys.cfg"

struct TiroConfig {
    static constexpr uint64_t kDefaultTriggerCount = 1;
    static constexpr int32_t kDefaultElapsedDaysTrigger = 1;
    static constexpr int32_t kDefaultWifiConnectionTimeout = 15;
    static constexpr int32_t kDefaultNetDownloadLowSpeedLimit = 10;
    static constexpr int32_t kDefaultNetDownloadLowSpeedTime = 2;
    static constexpr int32_t kDefaultMaxNumRetry = 2;
    static constexpr int32_t kDefaultProvRebootRetryCount = 5;
    static constexpr int32_t kDefaultTetherPauseRespTimeout = 1;
    static constexpr int32_t kDefaultDidAnswerTimeout = 5;
    static constexpr int32_t kDefaultEcuAnswerTimeout = 30;

    uint64_t trigger_count = kDefaultTriggerCount;                         // ignition cycles
    int32_t elapsed_days_trigger = kDefaultElapsedDaysTrigger;             // days
    int32_t wifi_connection_timeout = kDefaultWifiConnectionTimeout;       // seconds
    int32_t net_download_low_speed_limit = kDefaultNetDownloadLowSpeedLimit;  // bytes/second
    int32_t net_download_low_speed_time = kDefaultNetDownloadLowSpeedTime;    // seconds
    int32_t max_num_retry = kDefaultMaxNumRetry;                           // attempts
    int32_t prov_reboot_retry_count = kDefaultProvRebootRetryCount;        // reboots
    int32_t tether_pause_resp_timeout = kDefaultTetherPauseRespTimeout;    // seconds
    // The longest the inventory writer waits for an ECU's answer to one DID request.
    int32_t did_answer_timeout = kDefaultDidAnswerTimeout;                 // seconds
    // The longest an inventory generation waits for its next presence or trouble-code answer
    // before it ends as failed.
    int32_t ecu_answer_timeout = kDefaultEcuAnswerTimeout;                 // seconds
};

// Created by the process entry; null until then and after release. Atomic: the shutdown clears
// it on the main thread while other threads read it; a reader loads it once and uses that copy
// (the record itself never changes after the start-up read and is never freed).
extern std::atomic<TiroConfig*> Obj_tiro_koraconfig;

// Fills the record behind Obj_tiro_koraconfig from the configuration file: a missing file, a
// missing key or a value of 0 keeps the default. Always 0.
eFwkStatus TIRO_ReadTiroConfig();

// Creates the record with its defaults into Obj_tiro_koraconfig and releases it. The record
// itself is kept for the life of the process; releasing only clears the pointer (twice is
// harmless).
TiroConfig* TIRO_CreateConfig();
void TIRO_ReleaseConfig();
