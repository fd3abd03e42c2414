// Message ids the process sends and receives, declared once for every subsystem.
#pragma once

#include <cstdint>

// ---- Power manager (queue "PowerManager") ------------------------------------------------------
enum : uint32_t {
    PM_RESEND_WAKEUP = 0xF300,
    WAKEUP_COMPLETE = 0xF301,
    PM_RESEND_SHUTDOWN = 0xF302,
    SHUTDOWN_COMPLETE = 0xF303,
    PM_RESEND_EMERGENCY_SHUTDOWN = 0xF305,
    EMERGENCY_SHUTDOWN_COMPLETE = 0xF306,
    PM_RESEND_SUSPEND = 0xF401,
    SUSPEND_COMPLETE = 0xF405,
    VHMMODE_CMD = 0xF40C,
    VHMMODE_COMPLETE_CMD = 0xF40D,
    PM_COLD_REBOOT_CMD = 0xF40E,
    MASTER_RESET_COMPLETE = 0xF503,
    CID_PM_GET_CURRENT_STATE_REQ = 0xF508,
    CID_PM_GET_CURRENT_STATE_RESP = 0xF509,
};

// ---- Manager messages (to and from "TiroMgrThread") --------------------------------------------
enum : uint32_t {
    ETIRO_Manager_MediumConnected = 1801,
    ETIRO_Manager_MediumDisconnected = 1802,
    ETIRO_Manager_DownloadRequest = 1803,
    ETIRO_Manager_DownloadSuccess = 1804,
    ETIRO_Manager_DownloadFail = 1805,
    ETIRO_Manager_InstallRequest = 1806,
    ETIRO_Manager_InstallSuccess = 1807,
    ETIRO_Manager_InstallFail = 1808,
    ETIRO_Manager_LSTAlreadyProcessed = 1810,
    ETIRO_Manager_NoSWUpdateAvailable = 1811,
    ETIRO_Manager_Found_BOM = 1812,
    ETIRO_Manager_WIFI_UpdateRequest = 1813,
    ETIRO_Manager_WIFI_ProvisioningRequest = 1814,
    ETIRO_Manager_TETHER_UpdateRequest = 1815,
    ETIRO_Manager_CUSuccess_PostDilREQ = 1816,
    ETIRO_Manager_WaitforResourceReleaseResponse = 1817,
    ETIRO_Manager_ResourceReleaseResponse_Map = 1818,
    ETIRO_Installer_SetResourceReleaseResponse = 1819,
    ETIRO_Manager_ResourceReleaseResponse_Go_to_Download = 1820,
    ETIRO_Manager_MapTypeFound = 1821,
    ETIRO_Manager_InVHMModePopup_Utility = 1822,
    ETIRO_Manager_EnteredVHMMode = 1823,
    ETIRO_Manager_eCALL_Activated = 1824,
    ETIRO_Manager_Activate_Transaction = 1825,
    ETIRO_Manager_Consider_NewManifest = 1826,
    ETIRO_Manager_StartVHM = 1827,
    ETIRO_Installer_TetherChunkCopied = 1828,
    ETIRO_Installer_DownloadNext = 1829,
    ETIRO_Installer_TetherPauseResult = 1830,
    DOWNLOAD_MediumDisconnected = 1831,
    ETIRO_ManagerCU_Triggered = 1832,
    ETIRO_Manager_ResourceReleaseResponse_NavVoice = 1833,
    ETIRO_ManagerUserSelCU_Triggered = 1834,
    ETIRO_Manager_ResetPostDIL = 1835,
    ETIRO_Manager_AutoUpdateTurnedOFF = 1836,
    ETIRO_Manager_WaitForUSBConnection = 1837,
};

// ---- Inventory and background worker threads -----------------------------------------------------
enum : uint32_t {
    TIRO_DIL_REQ = 433,
    TIRO_DIL_RESP = 434,
    TIRO_OB_FWD_DID_MESSAGE = 435,    // main thread: a presence answer (VSOutboundDiagResponsetoApp)
    TIRO_OB_FWD_DTC_MESSAGE = 436,    // main thread: a trouble-code answer
    TIRO_OB_FWD_DBDID_MESSAGE = 437,  // main thread: a data-blob DID answer of the head unit
    TIRO_MANAGE_DIL_RESP = 438,       // the inventory thread to itself: DILResponseData of a generation
    TIRO_BG_PARTITION_CKSUM_REQ = 1040,
    TIRO_BG_PARTITION_CKSUM_RESP = 1041,
    TIRO_UTIL_GEN_DIL_RESP = 1042,
    TIRO_POST_DIL_RESP = 38928,
};

// ---- HMI notices (queue "HMI_MID") ---------------------------------------------------------------
enum : uint32_t {
    TIRO_HMI_REBOOTING = 0xB8,    // no payload: the module reboots in 10 seconds
    TIRO_HMI_CU_PROGRESS = 0xD1,  // u8 cloud-update progress percentage (0 to 100)
    TIRO_MSG_UPDATE_STATUS = 0xB6,  // 202 bytes: u8 package number from 1, u8 package count
    TIRO_MSG_INSTALLATION_COMPLETED = 0xB4,  // u32: 1 a background map update is to follow, else 0
    TIRO_MSG_PROV_DOWNLOAD_STATUS = 0xF5,  // 3 bytes: 0, package number from 1, package count
    TIRO_MSG_PROV_DOWNLOAD_FAILED = 0xF4,  // no payload: a provisioning package download failed
};

// ---- Package notices of a Wi-Fi update (queue "WIFI_MID", no payload) ----------------------------
enum : uint32_t {
    WIFI_SERVICE_PKG_INSTALLED = 0x2015,
    WIFI_SERVICE_PKG_INSTALL_FAILED = 0x2016,
    WIFI_SERVICE_CU_DIL_POSTED = 0x2017,  // the inventory of an installed cloud update is posted
};

// ---- Consumer-update workers to their own thread (no payload) -------------------------------------
enum : uint32_t {
    TIRO_EVENT_TCU_REPLY_ATTACK = 8374,  // post the re-encoded inventory again
    ETIRO_CU_OdlOnly = 8375,             // the answer held no manifest: no update
};

// ---- HMI requests and answers (queue "HMI_MID"; the version request also from the phone-link
// service and "PAL Application") --------------------------------------------------------------------
enum : uint32_t {
    TIRO_HMI_SYSTEM_ACTIVATED = 0xD0,      // u8: 1 from the start-up clean-up, 0 once acknowledged
    TIRO_MSG_AUTO_UPDATE_ON_REQ = 0xD2,
    TIRO_MSG_AUTO_UPDATE_OFF_REQ = 0xD3,
    TIRO_MSG_SW_DETAILS_REQ = 0xD4,
    TIRO_MSG_SW_DETAILS_RES = 0xD5,        // 201 bytes: u8 present, char path[200]
    TIRO_MSG_AUTO_UPDATE_ON_RES = 0xD6,    // no payload
    TIRO_MSG_AUTO_UPDATE_OFF_RES = 0xD7,   // no payload
    TIRO_MSG_ACTIVATED_NO_DISPLAY = 0xD9,
    TIRO_MSG_VERSION_DATA_REQ = 0xF7,
    TIRO_MSG_VERSION_DATA_RES = 0xF8,      // 1150 bytes: ten 115-byte component records
    TIRO_MSG_CU_AVAILABLE = 0xF9,          // no payload: a cloud-update check is due
    TIRO_MSG_CCPU_VERSION_REQ = 0x160,
    TIRO_MSG_CCPU_VERSION_RES = 0x161,     // version text, no terminator
    TIRO_MSG_CCPU_ABOUT_REQ = 0x162,
    TIRO_MSG_CCPU_ABOUT_RES = 0x163,       // 62 bytes: version[31], build[31]
    TIRO_MSG_USER_SELECT_CU_REQ = 0x8500,
    TIRO_USER_SELECT_CU_START_ACK = 0x8501,  // no payload
    TIRO_USER_SELECT_CU_START_RES = 0x8503,  // u8 status
};

// ---- Sent by the state entries: the error-handled notice to the HMI, the request to resume
// an interrupted Wi-Fi provisioning (own main queue) and the network-connection request to the
// Bluetooth service ------------------------------------------------------------------------------
enum : uint32_t {
    TIRO_MSG_ERROR_HANDLED = 0xBA,          // "HMI_MID", no payload
    TIRO_WIFI_PROV_RESUME_DOWNLOAD = 8373,  // "ZURIDIZ_ORA", no payload
    NW_BT_CON_REQ_MSG_ID = 44000,           // "BT_MID", eight u32: 4, 1, 0, medium, 0, 0, 0, 0
};

// ---- Download, installation and pause notices of the update manager ------------------------------
enum : uint32_t {
    TIRO_MSG_USB_DEVICE_NOT_FOUND = 0xB0,       // to "HMI_MID", u32 type of update (0 or 1)
    TIRO_MSG_ERROR_CODE = 0xB9,                 // to "HMI_MID", 201 bytes (TiroErrorCodeMsg)
    TIRO_USER_SELECT_CU_INSTALL_FAIL = 0x8502,  // to "HMI_MID", no payload
    TETHER_DOWNLOAD_PAUSE_REQ = 162,            // to "TetherService", u32 app id, u32 0
    TETHER_DOWNLOAD_BINARY_REQ = 143,           // to "TetherService", 624-byte TetherDownloadRequest
    ETIRO_TetherPauseTimeout = 0x9805,          // timer command on "TIMER": the pause answer is late
};

// ---- Commands and answers of the main thread's tables (own queue, Bluetooth, Wi-Fi, utility,
// phone-link, navigation and voice-control services, vehicle diagnostics) -------------------------
enum : uint32_t {
    TIRO_WIFI_CU_EVENT1 = 8220,               // own queue: Wi-Fi consumer-update event
    TIRO_BT_EVENT1 = 8221,                    // own queue: Bluetooth event
    TIRO_WIFI_EVENT2 = 8222,                  // own queue: Wi-Fi event
    TIRO_WIFI_EVENT1 = 8223,                  // own queue: provisioning server connected
    TIRO_START_WIFI_PROV = 241,               // own queue
    TIRO_TCU_RETRV_KORAP_CMD = 159,           // own queue: replay the next deferred phone-link packet
    TIRO_TCU_CLEAR_DEFERRED_CMD = 161,        // own queue: drop the deferred phone-link packets
    BT_SERVICE_MAC_REQ = 768,                 // to "BT_MID", no payload
    BT_SERVICE_MAC_RES = 769,                 // own queue: Bluetooth MAC text
    WIFI_SERVICE_MAC_RES = 771,               // "WIFI_MID": Wi-Fi MAC text
    UTIL_CMD_START_CU = 1,                    // "UTIL_MID": start a consumer update
    UTIL_CMD_GEN_DIL = 3,                     // "UTIL_MID": generate an inventory
    UTIL_CMD_DIL_RESULT = 4,                  // to "UTIL_MID", 257 bytes: u8 present, char path[256]
    TETHER_DOWNLOAD_PAUSE_RES = 163,          // "TetherService": u32 app id, u32 result
    TETHER_APP_CONNECTED = 184,               // "TetherService": u32 app id
    TETHER_KORAP_PKT_AVAILABLE = 185,         // "TetherService": u32 app id, char path[256]
    TETHER_BINARY_PKG_AVAILABLE = 186,        // "TetherService": one package chunk
    TETHER_PKG_AVAILABILITY_TO_TIRO = 144,    // to "TetherService", no payload: a 185 is taken
    TETHER_POST_TO_CLOUD_REQ = 164,           // to "TetherService", 260 bytes: u32 app id, char path[256]
    ETIRO_TCU_KoraPPktAvailable = 38915,      // to "TiroAppConsUpdatThread": the 260 bytes of a 185
    TIRO_MSG_RELEASE_RESOURCES = 0x7500,      // to "NAV_FRAMEWORK_IF" and "VCA_MGR_QUEUE", no payload
    TIRO_RELEASE_RESOURCE_RES = 0x7501,       // "NAV_FRAMEWORK_IF" (u32 status), "VCA_MGR_QUEUE"
    TIRO_MSG_RESTART_VCA = 0x7502,            // to "VCA_MGR_QUEUE", no payload: voice_nav.img is gone
    TIRO_MSG_BG_MAP_UPDATE_DONE = 0x7503,     // to "NAV_FRAMEWORK_IF" and "VCA_MGR_QUEUE", no payload
    DIAG_OUTBOUND_RESP = 0xF00A,              // "VS_OutBoundDiagService": an ECU answer
};

// ---- Wi-Fi service "WIFI_MID": the session requests of provisioning, their replies, the error
// replies and the MAC request (the MAC answer is WIFI_SERVICE_MAC_RES above) ----------------------
enum : uint32_t {
    WIFI_SERVICE_OPEN_SESSION_ACK = 1,        // the session grant (the framework's session answer)
    WIFI_SERVICE_CLOSE_SESSION_ACK = 3,       // a session was closed
    WIFI_SERVICE_CONNECT_AP_REQ = 18,         // session: 308-byte WifiAccessPointInfo
    WIFI_SERVICE_CONNECT_AP_ACK = 19,         // u32, u32 connection status (3 connected), SSID
    WIFI_SERVICE_DISCONNECT_AP_ACK = 21,
    WIFI_SERVICE_WIFION_REQ = 32,             // session, no payload
    WIFI_SERVICE_WIFION_ACK = 33,
    WIFI_SERVICE_WIFIOFF_ACK = 35,
    WIFI_SERVICE_CONN_TIMEOUT = 54,           // a connection attempt timed out
    WIFI_SERVICE_IP_TIMEOUT = 56,             // no IP address in time
    WIFI_SERVICE_RX_ERROR_LIMIT = 57,         // the receive-error limit was reached
    WIFI_SERVICE_MAC_REQ = 770,               // to "WIFI_MID" (queue), no payload
};

// Requests of "VS_DiagService" (the command id is the diagnostic id).
enum : uint32_t {
    TIRO_DIAG_READ_EOL_VERSION = 17,
    TIRO_DIAG_READ_IMAGE_VERSION = 19,
    TIRO_DIAG_PARTITION_CHECKSUM = 31,
    TIRO_DIAG_GET_PROVISION_CRC = 32,
    TIRO_DIAG_SET_PROVISION_DATA = 33,
    TIRO_DIAG_PROVISIONING_EVENT1 = 147,
    TIRO_DIAG_CONSUMER_PART_NUMBER_1 = 149,
    TIRO_DIAG_CONSUMER_PART_NUMBER_2 = 150,
    TIRO_DIAG_OS_VERSION_DATA = 174,
    TIRO_DIAG_CCPU_PART_NUMBER = 175,
    TIRO_DIAG_APP_PARTITION_CHECKSUM = 179,
    TIRO_DIAG_ECU_SERIAL_NUMBER = 192,
};

// ---- Thread and queue names ----------------------------------------------------------------------
#define TIRO_APP_NAME "ZURIDIZ_ORA"
#define TIRO_MGR_THREAD_NAME "TiroMgrThread"
#define TIRO_INSTALL_THREAD_NAME "InstallThread"
#define TIRO_DIL_THREAD_NAME "TiroDILReqHandlerThread"
#define TIRO_BGWORKER_THREAD_NAME "TiroBGWorkerThread"
#define TIRO_WIFI_CONS_UPD_THREAD_NAME "TiroWifiConsUpdatThread"
#define TIRO_TETHER_CONS_UPD_THREAD_NAME "TiroAppConsUpdatThread"
