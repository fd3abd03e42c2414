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
    TIRO_BG_PARTITION_CKSUM_REQ = 1040,
    TIRO_BG_PARTITION_CKSUM_RESP = 1041,
    TIRO_UTIL_GEN_DIL_RESP = 1042,
    TIRO_POST_DIL_RESP = 38928,
};

// ---- HMI notices (queue "HMI_MID") ---------------------------------------------------------------
enum : uint32_t {
    TIRO_HMI_REBOOTING = 0xB8,    // no payload: the module reboots in 10 seconds
    TIRO_HMI_CU_PROGRESS = 0xD1,  // u8 cloud-update progress percentage (0 to 100)
};

// ---- Thread and queue names ----------------------------------------------------------------------
#define TIRO_APP_NAME "ZURIDIZ_ORA"
#define TIRO_MGR_THREAD_NAME "TiroMgrThread"
#define TIRO_INSTALL_THREAD_NAME "InstallThread"
#define TIRO_DIL_THREAD_NAME "TiroDILReqHandlerThread"
#define TIRO_BGWORKER_THREAD_NAME "TiroBGWorkerThread"
