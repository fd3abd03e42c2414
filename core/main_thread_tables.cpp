// The main thread's tables.
#include "core/main_thread_tables.h"

#include <cstdint>
#include <iterator>

#include "channels/phone_link_service.h"
#include "channels/wifi_client.h"
#include "common/last_update_check.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "core/app_init.h"
#include "core/cu_triggers.h"
#include "core/hmi_requests.h"
#include "core/main_thread_handlers.h"
#include "core/partition_checksum.h"
#include "core/power_client.h"
#include "inventory/data_blob.h"
#include "inventory/diag_answers.h"
#include "inventory/outbound_requests.h"

// Pairs message numbers and notification names with handler functions, and holds no logic of its
// own. A message is looked up by its source as well as its number, so each sender has a table and
// one number may lead to different handlers, as TIRO_RELEASE_RESOURCE_RES does for NAV and VCA.
// TIRO_PeerCommandTables gathers the eight peer tables with their lengths, while the own-queue and
// timer tables stand outside it. Array sizes are fixed here and in the header: a row too many
// fails to compile, but a row too few leaves a zeroed entry with a null handler.
const _FwkProtocolCallbackHandler TIRO_ProtocolMsgHandlers[11] = {
    {TIRO_WIFI_EVENT1, TIRO_WiFi_Event1CB},
    {TIRO_WIFI_EVENT2, TIRO_WiFi_Event2CB},
    {TIRO_WIFI_CU_EVENT1, TIRO_WiFi_Consumer_Update_Event1CB},
    {TIRO_BT_EVENT1, TIRO_BT_Event1CB},
    {TIRO_START_WIFI_PROV, TIRO_Start_Wifi_prov},
    {BT_SERVICE_MAC_RES, TIRO_DIL_UpdateBtMAC},
    {TIRO_BG_PARTITION_CKSUM_RESP, TIRO_PartitionChecksumResponder},
    {TIRO_WIFI_PROV_RESUME_DOWNLOAD, TIRO_ProvisioningCB},
    {TIRO_UTIL_GEN_DIL_RESP, TIRO_Util_GenDILResp},
    {TIRO_TCU_RETRV_KORAP_CMD, TIRO_TCU_RETRV_KORAP},
    {TIRO_TCU_CLEAR_DEFERRED_CMD, TIRO_TCU_Clear_defrdQ},
};

// The other end of UPDMGR_Mgr::TetherPauseTimeOutReq, which puts this same command into the timer
// it arms. The command there and the row here must stay equal, or the expiry finds no handler.
const _FwkProtocolCallbackHandler g_TimerPauseCallbackHandlers[1] = {
    {ETIRO_TetherPauseTimeout, TIRO_TETHER_DownloadPauseTimeout},
};

// Two commands, TIRO_DIAG_PARTITION_CHECKSUM and TIRO_DIAG_APP_PARTITION_CHECKSUM, end in
// TIRO_PartitionChecksumCB, so a change to that handler touches both requests.
const _FwkProtocolCallbackHandler TIRO_DiagProtocolMsgHandlers[12] = {
    {TIRO_DIAG_PARTITION_CHECKSUM, TIRO_PartitionChecksumCB},
    {TIRO_DIAG_SET_PROVISION_DATA, TIRO_SetProvisionData},
    {TIRO_DIAG_GET_PROVISION_CRC, TIRO_GetProvisionCRC},
    {TIRO_DIAG_READ_EOL_VERSION, TIRO_ReadEolVersion},
    {TIRO_DIAG_READ_IMAGE_VERSION, TIRO_ReadCCPUImageVersion},
    {TIRO_DIAG_PROVISIONING_EVENT1, TIRO_Provisioning_Event1_DiagnosticCB},
    {TIRO_DIAG_CONSUMER_PART_NUMBER_1, TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB},
    {TIRO_DIAG_CONSUMER_PART_NUMBER_2, TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB},
    {TIRO_DIAG_CCPU_PART_NUMBER, TIRO_CCPU_PART_NUMBER_DiagnosticCB},
    {TIRO_DIAG_ECU_SERIAL_NUMBER, TIRO_ECU_SERIAL_NUMBER_DiagnosticCB},
    {TIRO_DIAG_OS_VERSION_DATA, TIRO_OS_VERSION_DATA_DiagnosticCB},
    {TIRO_DIAG_APP_PARTITION_CHECKSUM, TIRO_PartitionChecksumCB},
};

const _FwkProtocolCallbackHandler TIRO_HMIALProtocolMsgHandlers[8] = {
    {TIRO_MSG_CCPU_VERSION_REQ, TIRO_Get_CCPU_VerReq_Handler},
    {TIRO_MSG_CCPU_ABOUT_REQ, TIRO_GET_CCPU_AboutReq_Handler},
    {TIRO_MSG_AUTO_UPDATE_ON_REQ, TIRO_TurnOnAuomaticUpdateFlag},
    {TIRO_MSG_AUTO_UPDATE_OFF_REQ, TIRO_TurnOffAuomaticUpdateFlag},
    {TIRO_MSG_VERSION_DATA_REQ, TIRO_HMI_SendVersionData},
    {TIRO_MSG_ACTIVATED_NO_DISPLAY, TIRO_HMI_KORAActivated_NoDisplay},
    {TIRO_MSG_SW_DETAILS_REQ, TIRO_Get_SW_DetailsReq_Handler},
    {TIRO_MSG_USER_SELECT_CU_REQ, tiro_usersel_cu_CB},
};

// Shares its handler with the HMI and TETHER tables, so the version request is answered by the
// same function whichever of the three asks.
const _FwkProtocolCallbackHandler TIRO_PALProtocolMsgHandlers[1] = {
    {TIRO_MSG_CCPU_VERSION_REQ, TIRO_Get_CCPU_VerReq_Handler},
};

// The Wi-Fi MAC comes from the Wi-Fi service's own source, whereas the Bluetooth MAC answer,
// BT_SERVICE_MAC_RES, is a row of the own-queue table above.
const _FwkProtocolCallbackHandler TIRO_WIFIProtocolMsgHandlers[1] = {
    {WIFI_SERVICE_MAC_RES, TIRO_DIL_UpdateWiFiMAC},
};

// UTIL_CMD_GEN_DIL is the first half of an exchange; its second half is TIRO_UTIL_GEN_DIL_RESP on
// the own queue, whose handler answers the utility service.
const _FwkProtocolCallbackHandler TIRO_UTILProtocolMsgHandlers[2] = {
    {UTIL_CMD_START_CU, TIRO_Util_Start_CU_Handler},
    {UTIL_CMD_GEN_DIL, TIRO_Util_GenDIL},
};

// TETHER_DOWNLOAD_PAUSE_RES is the phone link's answer to a pause request; when a timer was armed
// with that request, its expiry comes through the TIMER table instead.
const _FwkProtocolCallbackHandler TIRO_TETHER_ProtocolMsgHandlers[5] = {
    {TIRO_MSG_CCPU_VERSION_REQ, TIRO_Get_CCPU_VerReq_Handler},
    {TETHER_APP_CONNECTED, TIRO_TETHER_Connected},
    {TETHER_KORAP_PKT_AVAILABLE, TIRO_TETHER_KORA_PktAvailable},
    {TETHER_BINARY_PKG_AVAILABLE, TIRO_TETHER_BinaryPackageAvilable},
    {TETHER_DOWNLOAD_PAUSE_RES, TIRO_TETHER_DownloadPauseRes},
};

const _FwkProtocolCallbackHandler TIRO_NAV_ProtocolMsgHandlers[1] = {
    {TIRO_RELEASE_RESOURCE_RES, tiroNAVReleaseResourceRes},
};

const _FwkProtocolCallbackHandler TIRO_VCA_ProtocolMsgHandlers[1] = {
    {TIRO_RELEASE_RESOURCE_RES, tiroVCAReleaseResourceRes},
};

// The count is taken from the array itself with std::size, so it follows a table that grows; the
// two mentions of the table in a row must name the same array. A further peer also needs
// TIRO_PEER_COMMAND_TABLES raised.
const TiroPeerCommandTable TIRO_PeerCommandTables[TIRO_PEER_COMMAND_TABLES] = {
    {TIRO_SRC_DIAG, TIRO_DiagProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_DiagProtocolMsgHandlers)), "Diag"},
    {TIRO_SRC_HMI, TIRO_HMIALProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_HMIALProtocolMsgHandlers)), "HMI_AL"},
    {TIRO_SRC_PAL, TIRO_PALProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_PALProtocolMsgHandlers)), "PAL Application"},
    {TIRO_SRC_WIFI, TIRO_WIFIProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_WIFIProtocolMsgHandlers)), "WIFI"},
    {TIRO_SRC_UTIL, TIRO_UTILProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_UTILProtocolMsgHandlers)), "Util"},
    {TIRO_SRC_TETHER, TIRO_TETHER_ProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_TETHER_ProtocolMsgHandlers)), "TETHER"},
    {TIRO_SRC_NAV, TIRO_NAV_ProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_NAV_ProtocolMsgHandlers)), "NAV"},
    {TIRO_SRC_VCA, TIRO_VCA_ProtocolMsgHandlers,
     static_cast<uint32_t>(std::size(TIRO_VCA_ProtocolMsgHandlers)), "VCA"},
};

// Sized by TIRO_SUBSCRIBED_NOTIFICATIONS, which must equal the number of rows, now 13: raising the
// constant without adding a row would subscribe a null name with a null handler.
const _FwkNotificationCallbackHandler TIRO_NotificationHandlers[TIRO_SUBSCRIBED_NOTIFICATIONS] = {
    {TIRO_NTFY_CANSHADOW_AVAILABILITY, TIRO_OnCanShadowAvailability},
    {TIRO_NTFY_PWR_LEVELS, FwkOnShutdown},
    {TIRO_NTFY_PWR_LEVELE, FwkOnEShutdown},
    {TIRO_NTFY_PWR_LEVELSP, FwkOnSuspend},
    {TIRO_NTFY_WIFI_CONNECTED, TIRO_WIFIConnected},
    {TIRO_NTFY_WIFI_DISCONNECTED, OnWiFiDisconnected},
    {TIRO_NTFY_CANSHADOW_VIN, TIROGetVin},
    {TIRO_NTFY_ECALL, TIROeCallon},
    {TIRO_NTFY_BT_AVAILABLE, TIRO_BTModuelAvailableCB},
    {TIRO_NTFY_IGNITION_COUNT, TIRO_GetIgnitionCount},
    {TIRO_NTFY_CLOCK_TIME, TIRO_Get_System_Date},
    {TIRO_NTFY_TETHER_APP_UNREGISTERED, tiro_tether_disconnected},
    {TIRO_NTFY_VHM_TARGET_MODE, tiro_entered_VHM_mode},
};

// The second member is the payload size in bytes. Using sizeof keeps it in step with the structs,
// so a change to TIRO_KoraPIDs alters the size registered for both KoraP notifications.
const _FwkNotificationsList TIRO_PublishedNotifications[4] = {
    {TIRO_NTFY_AVAILABILITY, 4, 1},
    {TIRO_NTFY_LAST_UPDATE_CHECK, sizeof(LastUpdateCheckData), 2},
    {TIRO_NTFY_KORAP_MIDSID, sizeof(TIRO_KoraPIDs), 2},
    {TIRO_NTFY_KORAP_SM_MIDSID, sizeof(TIRO_KoraPIDs), 2},
};
