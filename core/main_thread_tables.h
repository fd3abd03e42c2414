// Every table that connects the main thread ("ZURIDIZ_ORA") to the outside: the command table
// of each source, the timer table, the 13 subscribed notifications and the four published ones.
// All are filled before main runs and attached once by the framework initialisation; none is
// detached while the process lives.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

// Sources of the command tables.
#define TIRO_SRC_TIMER "TIMER"
#define TIRO_SRC_DIAG "VS_DiagService"
#define TIRO_SRC_HMI "HMI_MID"
#define TIRO_SRC_PAL "PAL Application"
#define TIRO_SRC_WIFI "WIFI_MID"
#define TIRO_SRC_UTIL "UTIL_MID"
#define TIRO_SRC_TETHER "TetherService"
#define TIRO_SRC_NAV "NAV_FRAMEWORK_IF"
#define TIRO_SRC_VCA "VCA_MGR_QUEUE"

// Notifications of other services this process subscribes.
#define TIRO_NTFY_CANSHADOW_AVAILABILITY "CANShadow/Availability"
#define TIRO_NTFY_CANSHADOW_VIN "CANShadow/VIN"
#define TIRO_NTFY_ECALL "EASrv/eCallNotification"
#define TIRO_NTFY_BT_AVAILABLE "BTSrv/Available"
#define TIRO_NTFY_VHM_TARGET_MODE "PwrMgr/Power/VMCUTargetMode"

// Own queue "ZURIDIZ_ORA".
extern const _FwkProtocolCallbackHandler TIRO_ProtocolMsgHandlers[11];
// "TIMER": the phone-link pause timeout.
extern const _FwkProtocolCallbackHandler g_TimerPauseCallbackHandlers[1];
// Peer services, attached in this order.
extern const _FwkProtocolCallbackHandler TIRO_DiagProtocolMsgHandlers[12];
extern const _FwkProtocolCallbackHandler TIRO_HMIALProtocolMsgHandlers[8];
extern const _FwkProtocolCallbackHandler TIRO_PALProtocolMsgHandlers[1];
extern const _FwkProtocolCallbackHandler TIRO_WIFIProtocolMsgHandlers[1];
extern const _FwkProtocolCallbackHandler TIRO_UTILProtocolMsgHandlers[2];
extern const _FwkProtocolCallbackHandler TIRO_TETHER_ProtocolMsgHandlers[5];
extern const _FwkProtocolCallbackHandler TIRO_NAV_ProtocolMsgHandlers[1];
extern const _FwkProtocolCallbackHandler TIRO_VCA_ProtocolMsgHandlers[1];

// One command table of a peer service as the initialisation attaches it; `label` names it in the
// failure line ("<label> Command Attach Failed Status:0x%x ").
struct TiroPeerCommandTable {
    const char* source;
    const _FwkProtocolCallbackHandler* table;
    uint32_t count;
    const char* label;
};
constexpr uint32_t TIRO_PEER_COMMAND_TABLES = 8;
extern const TiroPeerCommandTable TIRO_PeerCommandTables[TIRO_PEER_COMMAND_TABLES];

// The 13 notifications of other services, subscribed together.
constexpr uint32_t TIRO_SUBSCRIBED_NOTIFICATIONS = 13;
extern const _FwkNotificationCallbackHandler TIRO_NotificationHandlers[TIRO_SUBSCRIBED_NOTIFICATIONS];

// The four notifications this process publishes (registered together).
extern const _FwkNotificationsList TIRO_PublishedNotifications[4];
