// Names of the messages the simulator prints. A row names an id as one peer sees it (ids repeat
// between services: 1 and 3 are session answers everywhere, 0xB8 means something else to the
// HMI than to another service); a row with no peer applies to every peer, a row with a way only
// to messages going that way. Add rows for new peers here.
#include <cstring>

#include "common/tiro_messages.h"
#include "core/sysmgr_client.h"
#include "inventory/diag_client/diag_client.h"
#include "platform/fwk.h"
#include "tools/simulator/sim.h"

namespace sim {
namespace {

enum RowWay { kEitherWay, kReceived, kSent };  // received by the peer, or sent by it

struct NameRow {
    const char* peer;  // "" for every peer
    uint32_t id;
    const char* name;
    RowWay way = kEitherWay;
};

const NameRow kNames[] = {
    // Sessions of every service.
    {"", FWK_SESSION_OPEN_REQ, "SESSION_OPEN_REQ"},
    {"", FWK_SESSION_CLOSE_REQ, "SESSION_CLOSE_REQ"},
    {"", FWK_SESSION_OPENED, "SESSION_OPENED"},
    {"", FWK_SESSION_CLOSED, "SESSION_CLOSED"},
    // Power manager.
    {"PowerManager", PM_RESEND_WAKEUP, "PM_RESEND_WAKEUP"},
    {"PowerManager", WAKEUP_COMPLETE, "WAKEUP_COMPLETE"},
    {"PowerManager", PM_RESEND_SHUTDOWN, "PM_RESEND_SHUTDOWN"},
    {"PowerManager", SHUTDOWN_COMPLETE, "SHUTDOWN_COMPLETE"},
    {"PowerManager", PM_RESEND_EMERGENCY_SHUTDOWN, "PM_RESEND_EMERGENCY_SHUTDOWN"},
    {"PowerManager", EMERGENCY_SHUTDOWN_COMPLETE, "EMERGENCY_SHUTDOWN_COMPLETE"},
    {"PowerManager", PM_RESEND_SUSPEND, "PM_RESEND_SUSPEND"},
    {"PowerManager", SUSPEND_COMPLETE, "SUSPEND_COMPLETE"},
    {"PowerManager", VHMMODE_CMD, "VHMMODE_CMD"},
    {"PowerManager", VHMMODE_COMPLETE_CMD, "VHMMODE_COMPLETE_CMD"},
    {"PowerManager", PM_COLD_REBOOT_CMD, "PM_COLD_REBOOT_CMD"},
    {"PowerManager", MASTER_RESET_COMPLETE, "MASTER_RESET_COMPLETE"},
    {"PowerManager", CID_PM_GET_CURRENT_STATE_REQ, "CID_PM_GET_CURRENT_STATE_REQ"},
    {"PowerManager", CID_PM_GET_CURRENT_STATE_RESP, "CID_PM_GET_CURRENT_STATE_RESP"},
    // System manager and heartbeat.
    {"SYSMGR_MID", SYSMGR_MODULE_REGISTER, "MODULE_REGISTRATION"},
    {"HeartBeat", HEARTBEAT_RESPONSE, "HEARTBEAT_RESPONSE"},
    {"HeartBeat", HEARTBEAT_REQUEST, "HEARTBEAT_REQUEST"},
    // Wi-Fi service.
    {"WIFI_MID", WIFI_SERVICE_CONNECT_AP_REQ, "WIFI_SERVICE_CONNECT_AP_REQ"},
    {"WIFI_MID", WIFI_SERVICE_CONNECT_AP_ACK, "WIFI_SERVICE_CONNECT_AP_ACK"},
    {"WIFI_MID", WIFI_SERVICE_WIFION_REQ, "WIFI_SERVICE_WIFION_REQ"},
    {"WIFI_MID", WIFI_SERVICE_WIFION_ACK, "WIFI_SERVICE_WIFION_ACK"},
    {"WIFI_MID", WIFI_SERVICE_CONN_TIMEOUT, "WIFI_SERVICE_CONN_TIMEOUT"},
    {"WIFI_MID", WIFI_SERVICE_IP_TIMEOUT, "WIFI_SERVICE_IP_TIMEOUT"},
    {"WIFI_MID", WIFI_SERVICE_RX_ERROR_LIMIT, "WIFI_SERVICE_RX_ERROR_LIMIT"},
    {"WIFI_MID", WIFI_SERVICE_MAC_REQ, "WIFI_SERVICE_MAC_REQ"},
    {"WIFI_MID", WIFI_SERVICE_MAC_RES, "WIFI_SERVICE_MAC_RES"},
    // The Wi-Fi service is told of each package of a Wi-Fi update and of each inventory posted.
    {"WIFI_MID", WIFI_SERVICE_PKG_INSTALLED, "WIFI_SERVICE_PKG_INSTALLED"},
    {"WIFI_MID", WIFI_SERVICE_PKG_INSTALL_FAILED, "WIFI_SERVICE_PKG_INSTALL_FAILED"},
    {"WIFI_MID", WIFI_SERVICE_CU_DIL_POSTED, "WIFI_SERVICE_CU_DIL_POSTED"},
    // Bluetooth service and utility service.
    {"BT_MID", BT_SERVICE_MAC_REQ, "BT_SERVICE_MAC_REQ"},
    {"BT_MID", BT_SERVICE_MAC_RES, "BT_SERVICE_MAC_RES"},
    {"BT_MID", NW_BT_CON_REQ_MSG_ID, "NW_BT_CON_REQ_MSG_ID"},
    {"UTIL_MID", UTIL_CMD_GEN_DIL, "UTIL_CMD_GEN_DIL"},
    {"UTIL_MID", UTIL_CMD_DIL_RESULT, "UTIL_CMD_DIL_RESULT"},
    // Phone-link service: the phone app's records and the module's requests to it.
    {"TetherService", TETHER_APP_CONNECTED, "TETHER_APP_CONNECTED"},
    {"TetherService", TETHER_KORAP_PKT_AVAILABLE, "TETHER_KORAP_PKT_AVAILABLE"},
    {"TetherService", TETHER_BINARY_PKG_AVAILABLE, "TETHER_BINARY_PKG_AVAILABLE"},
    {"TetherService", TETHER_DOWNLOAD_PAUSE_RES, "TETHER_DOWNLOAD_PAUSE_RES"},
    {"TetherService", TETHER_DOWNLOAD_BINARY_REQ, "TETHER_DOWNLOAD_BINARY_REQ"},
    {"TetherService", TETHER_PKG_AVAILABILITY_TO_TIRO, "TETHER_PKG_AVAILABILITY_TO_TIRO"},
    {"TetherService", TETHER_DOWNLOAD_PAUSE_REQ, "TETHER_DOWNLOAD_PAUSE_REQ"},
    {"TetherService", TETHER_POST_TO_CLOUD_REQ, "TETHER_POST_TO_CLOUD_REQ"},
    // The daemon's own queue, as the update manager uses it.
    {"ZURIDIZ_ORA", TIRO_WIFI_PROV_RESUME_DOWNLOAD, "TIRO_WIFI_PROV_RESUME_DOWNLOAD"},
    // HMI notices.
    {"HMI_MID", TIRO_HMI_REBOOTING, "TIRO_HMI_REBOOTING"},
    {"HMI_MID", TIRO_HMI_CU_PROGRESS, "TIRO_HMI_CU_PROGRESS"},
    // HMI: progress and the error reports of the update states.
    {"HMI_MID", 0xB6, "TIRO_MSG_UPDATE_STATUS"},  // sent by the installation engine
    {"HMI_MID", TIRO_MSG_INSTALLATION_COMPLETED, "TIRO_MSG_INSTALLATION_COMPLETED"},
    {"HMI_MID", TIRO_MSG_PROV_DOWNLOAD_STATUS, "TIRO_MSG_PROV_DOWNLOAD_STATUS"},  // Wi-Fi provisioning download
    {"HMI_MID", TIRO_MSG_PROV_DOWNLOAD_FAILED, "TIRO_MSG_PROV_DOWNLOAD_FAILED"},
    {"HMI_MID", TIRO_MSG_ERROR_CODE, "TIRO_MSG_ERROR_CODE"},
    {"HMI_MID", TIRO_MSG_ERROR_HANDLED, "TIRO_MSG_ERROR_HANDLED"},
    {"HMI_MID", TIRO_USER_SELECT_CU_START_RES, "TIRO_USER_SELECT_CU_START_RES"},
    {"HMI_MID", TIRO_MSG_USER_SELECT_CU_REQ, "TIRO_MSG_USER_SELECT_CU_REQ"},
    {"HMI_MID", TIRO_USER_SELECT_CU_START_ACK, "TIRO_USER_SELECT_CU_START_ACK"},
    // HMI requests and their answers.
    {"HMI_MID", TIRO_MSG_CCPU_VERSION_REQ, "TIRO_MSG_CCPU_VERSION_REQ"},
    {"HMI_MID", TIRO_MSG_CCPU_VERSION_RES, "TIRO_MSG_CCPU_VERSION_RES"},
    {"HMI_MID", TIRO_MSG_CCPU_ABOUT_REQ, "TIRO_MSG_CCPU_ABOUT_REQ"},
    {"HMI_MID", TIRO_MSG_CCPU_ABOUT_RES, "TIRO_MSG_CCPU_ABOUT_RES"},
    {"HMI_MID", TIRO_MSG_VERSION_DATA_REQ, "TIRO_MSG_VERSION_DATA_REQ"},
    {"HMI_MID", TIRO_MSG_VERSION_DATA_RES, "TIRO_MSG_VERSION_DATA_RES"},
    {"HMI_MID", TIRO_MSG_SW_DETAILS_REQ, "TIRO_MSG_SW_DETAILS_REQ"},
    {"HMI_MID", TIRO_MSG_SW_DETAILS_RES, "TIRO_MSG_SW_DETAILS_RES"},
    {"HMI_MID", TIRO_MSG_AUTO_UPDATE_ON_REQ, "TIRO_MSG_AUTO_UPDATE_ON_REQ"},
    {"HMI_MID", TIRO_MSG_AUTO_UPDATE_ON_RES, "TIRO_MSG_AUTO_UPDATE_ON_RES"},
    {"HMI_MID", TIRO_MSG_AUTO_UPDATE_OFF_REQ, "TIRO_MSG_AUTO_UPDATE_OFF_REQ"},
    {"HMI_MID", TIRO_MSG_AUTO_UPDATE_OFF_RES, "TIRO_MSG_AUTO_UPDATE_OFF_RES"},
    {"HMI_MID", TIRO_MSG_CU_AVAILABLE, "TIRO_MSG_CU_AVAILABLE"},
    {"HMI_MID", TIRO_HMI_SYSTEM_ACTIVATED, "TIRO_HMI_SYSTEM_ACTIVATED"},
    // Navigation framework and voice-control manager: resource release for a map or
    // navigation-voice package, the voice-control restart and the end of a background map update.
    {"NAV_FRAMEWORK_IF", TIRO_MSG_RELEASE_RESOURCES, "TIRO_MSG_RELEASE_RESOURCES"},
    {"NAV_FRAMEWORK_IF", TIRO_RELEASE_RESOURCE_RES, "TIRO_RELEASE_RESOURCE_RES"},
    {"NAV_FRAMEWORK_IF", TIRO_MSG_BG_MAP_UPDATE_DONE, "TIRO_MSG_BG_MAP_UPDATE_DONE"},
    {"VCA_MGR_QUEUE", TIRO_MSG_RELEASE_RESOURCES, "TIRO_MSG_RELEASE_RESOURCES"},
    {"VCA_MGR_QUEUE", TIRO_RELEASE_RESOURCE_RES, "TIRO_RELEASE_RESOURCE_RES"},
    {"VCA_MGR_QUEUE", TIRO_MSG_RESTART_VCA, "TIRO_MSG_RESTART_VCA"},
    {"VCA_MGR_QUEUE", TIRO_MSG_BG_MAP_UPDATE_DONE, "TIRO_MSG_BG_MAP_UPDATE_DONE"},
    // Vehicle diagnostic service: it asks under the diagnostic id; ids up to 151 are answered under
    // the same id, the others under DIAG_ID_RESPONSE (named by id in the peer's line).
    {TIRO_DIAG_SERVICE, TIRO_DIAG_READ_EOL_VERSION, "request 17, EOL version", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_READ_EOL_VERSION, "answer 17, EOL version", kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_READ_IMAGE_VERSION, "request 19, image version", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_READ_IMAGE_VERSION, "answer 19, image version", kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_PARTITION_CHECKSUM, "request 31, partition checksum", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_PARTITION_CHECKSUM, "answer 31, partition checksum", kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_GET_PROVISION_CRC, "request 32, provisioning-block CRC", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_GET_PROVISION_CRC, "answer 32, provisioning-block CRC", kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_SET_PROVISION_DATA, "request 33, new provisioning data", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_SET_PROVISION_DATA, "answer 33, new provisioning data acknowledged", kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_PROVISIONING_EVENT1, "request 147, Wi-Fi provisioning trigger", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_PROVISIONING_EVENT1, "answer 147, Wi-Fi provisioning trigger acknowledged",
     kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_CONSUMER_PART_NUMBER_1, "request 149, installed part numbers page 1", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_CONSUMER_PART_NUMBER_1, "answer 149, installed part numbers page 1", kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_CONSUMER_PART_NUMBER_2, "request 150, installed part numbers page 2", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_CONSUMER_PART_NUMBER_2, "answer 150, installed part numbers page 2", kReceived},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_OS_VERSION_DATA, "request 174, DID FD02 operating-system version", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_CCPU_PART_NUMBER, "request 175, DID 8033 application part number", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_APP_PARTITION_CHECKSUM, "request 179, active-partition checksum", kSent},
    {TIRO_DIAG_SERVICE, TIRO_DIAG_ECU_SERIAL_NUMBER, "request 192, DID F141 ECU serial number", kSent},
    {TIRO_DIAG_SERVICE, DIAG_ID_REQ, "DIAG_ID_REQ"},
    {TIRO_DIAG_SERVICE, DIAG_ID_RESPONSE, "DIAG_ID_RESPONSE"},
    {TIRO_DIAG_SERVICE, DIAG_DTC_BIT_REQ, "DIAG_DTC_BIT_REQ"},
    {TIRO_DIAG_SERVICE, DIAG_OUTBOUND_REQ, "DIAG_OUTBOUND_REQ"},
    // The vehicle's answers to the outbound requests.
    {"VS_OutBoundDiagService", DIAG_OUTBOUND_RESP, "DIAG_OUTBOUND_RESP"},
};

bool GoesThatWay(RowWay row, Way way) {
    return row == kEitherWay || (row == kReceived) == (way == Way::kToPeer);
}

}  // namespace

std::string MessageName(const std::string& queue, uint32_t id, Way way) {
    const char* any = nullptr;
    for (const NameRow& row : kNames) {
        if (row.id != id || !GoesThatWay(row.way, way)) continue;
        if (queue == row.peer) return row.name;
        if (row.peer[0] == '\0' && any == nullptr) any = row.name;
    }
    return any != nullptr ? any : "message";
}

std::string MessageLabel(const std::string& queue, uint32_t id, Way way) {
    // Power-manager style ids read best in hexadecimal, small command numbers in decimal.
    const std::string number = id > 0xFFF ? Format("0x%X", static_cast<unsigned>(id)) : Format("%u", static_cast<unsigned>(id));
    return MessageName(queue, id, way) + " (" + number + ")";
}

}  // namespace sim
