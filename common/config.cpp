// Configuration record and reader.
#include "common/config.h"

#include <memory>
#include <new>
#include <type_traits>
#include <variant>

#include "common/file_utils.h"
#include "platform/ns_config_reader.h"
#include "platform/nslog.h"

std::atomic<TiroConfig*> Obj_tiro_koraconfig{nullptr};

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;

// One setting of the file: its key, the member it fills, that member's default and the line
// logged when the default is kept.
struct Setting {
    const char* key;
    std::variant<uint64_t TiroConfig::*, int32_t TiroConfig::*> member;
    int64_t defaultValue;
    const char* defaultLine;
};

// Read in this order, which is also the order of the default lines in the log.
const Setting kSettings[] = {
    {"CONSUMER_UPDATE.Elapsed_Igniton_Checks", &TiroConfig::trigger_count,
     static_cast<int64_t>(TiroConfig::kDefaultTriggerCount),
     "DOZOZO:: Default value for trigger_count is set\n"},
    {"CONSUMER_UPDATE.Elapsed_Days", &TiroConfig::elapsed_days_trigger,
     TiroConfig::kDefaultElapsedDaysTrigger,
     "DOZOZO:: Default value for elapsed_days_trigger is set\n"},
    {"DOWNLOAD.Timeout_Secs", &TiroConfig::wifi_connection_timeout,
     TiroConfig::kDefaultWifiConnectionTimeout,
     "DOZOZO:: Default value for wifi_connection_timeout is set\n"},
    {"DOWNLOAD.Low_Speed_Limit_bps", &TiroConfig::net_download_low_speed_limit,
     TiroConfig::kDefaultNetDownloadLowSpeedLimit,
     "DOZOZO:: Default value for net_download_low_speed_limit is set\n"},
    {"DOWNLOAD.Low_Speed_Time_Secs", &TiroConfig::net_download_low_speed_time,
     TiroConfig::kDefaultNetDownloadLowSpeedTime,
     "DOZOZO:: Default value for net_download_low_speed_time is set\n"},
    {"DOWNLOAD.Number_Of_Retry", &TiroConfig::max_num_retry, TiroConfig::kDefaultMaxNumRetry,
     "DOZOZO:: Default value for max_num_retry is set\n"},
    {"PROVISIONING.Reboot_Retry_Count", &TiroConfig::prov_reboot_retry_count,
     TiroConfig::kDefaultProvRebootRetryCount,
     "DOZOZO:: Default value for prov_reboot_retry_count is set\n"},
    {"TETHER_PAUSE.Tether_Pause_Timeout", &TiroConfig::tether_pause_resp_timeout,
     TiroConfig::kDefaultTetherPauseRespTimeout,
     "DOZOZO:: Default value for tether_pause_resp_timeout is set"},
    {"INVENTORY.DID_Answer_Timeout_Secs", &TiroConfig::did_answer_timeout, TiroConfig::kDefaultDidAnswerTimeout,
     "DOZOZO:: Default value for did_answer_timeout is set\n"},
    {"INVENTORY.ECU_Answer_Timeout_Secs", &TiroConfig::ecu_answer_timeout, TiroConfig::kDefaultEcuAnswerTimeout,
     "DOZOZO:: Default value for ecu_answer_timeout is set\n"},
};

// Reads one key: a value of 0 (also what the reader gives for a missing key) keeps the default.
// The file holds 32-bit values; the ignition count is widened with its sign.
void ReadSetting(const CNSConfigReader& reader, const Setting& setting, TiroConfig& cfg) {
    const int value = reader.GetInt(setting.key);
    std::visit(
        [&](auto member) {
            using Field = std::remove_reference_t<decltype(cfg.*member)>;
            cfg.*member = static_cast<Field>(value == 0 ? setting.defaultValue : value);
        },
        setting.member);
    if (value == 0) TIRO_LOG(kZoneInfo, "%s", setting.defaultLine);
}
}  // namespace

// The record lives in static storage for the life of the process: a thread that read the
// pointer just before the shutdown released it must never find freed memory. Releasing only
// clears the pointer; readers then take the built-in defaults.
namespace {
TiroConfig g_configRecord;
}

TiroConfig* TIRO_CreateConfig() {
    if (Obj_tiro_koraconfig.load() == nullptr) {
        g_configRecord = TiroConfig();
        Obj_tiro_koraconfig = &g_configRecord;
    }
    return Obj_tiro_koraconfig.load();
}

void TIRO_ReleaseConfig() { Obj_tiro_koraconfig = nullptr; }

eFwkStatus TIRO_ReadTiroConfig() {
    TIRO_LOG(kZoneTrace, "Entered .. +\n");
    TiroConfig* const record = Obj_tiro_koraconfig.load();
    TiroConfig defaults;
    TiroConfig* cfg = record != nullptr ? record : &defaults;  // nothing to fill; the defaults are logged

    if (record == nullptr) {
        // No record: readers use the defaults anyway.
    } else if (TIRO_IsFilePresent(TIRO_CONFIG_FILE) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "%s file doesn't exists, values are set to default\n", TIRO_CONFIG_FILE);
    } else {
        std::unique_ptr<CNSConfigReader> reader(new (std::nothrow) CNSConfigReader(TIRO_CONFIG_FILE));
        if (!reader) {
            TIRO_LOG(kZoneInfo, "Couldn't use the config parser and values are set to default\n");
        } else {
            for (const Setting& setting : kSettings) ReadSetting(*reader, setting, *cfg);
        }
    }

    TIRO_LOG(kZoneInfo, "DOZOZO:: =============== Config values [for TIRO] set are ===========\n");
    TIRO_LOG(kZoneInfo, "DOZOZO:: Trigger ignition count              = %llu no.\n",
             static_cast<unsigned long long>(cfg->trigger_count));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Trigger elapsed days                = %ld days\n",
             static_cast<long>(cfg->elapsed_days_trigger));
    TIRO_LOG(kZoneInfo, "DOZOZO:: WiFi Connection timeout             = %ld sec\n",
             static_cast<long>(cfg->wifi_connection_timeout));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Lowest Download speed to disconnect = %ld bps\n",
             static_cast<long>(cfg->net_download_low_speed_limit));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Lowest Download time to disconnect  = %ld sec\n",
             static_cast<long>(cfg->net_download_low_speed_time));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Maximun number of retry [download[  = %ld no.\n",
             static_cast<long>(cfg->max_num_retry));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Reboot Retry count for WiFi Prov    = %d no.\n",
             static_cast<int>(cfg->prov_reboot_retry_count));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Tether Pause response timeout      = %d sec\n",
             static_cast<int>(cfg->tether_pause_resp_timeout));
    TIRO_LOG(kZoneInfo, "DOZOZO:: DID answer timeout                 = %d sec\n",
             static_cast<int>(cfg->did_answer_timeout));
    TIRO_LOG(kZoneInfo, "DOZOZO:: ECU answer timeout                 = %d sec\n",
             static_cast<int>(cfg->ecu_answer_timeout));
    TIRO_LOG(kZoneTrace, "Entered .. -\n");
    return FWK_SUCCESS;
}
