// The Wi-Fi client: the module's side of the Wi-Fi service "WIFI_MID". It connects the module
// to the provisioning access point when provisioning over Wi-Fi starts (availability of the
// service, a session, Wi-Fi on, the connection request), asks the power manager for a cold reboot
// at the service's error limits, and reports every Wi-Fi connection and disconnection to the
// update manager as a provisioning or an update medium. Every handler runs on the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "channels/wifi_prov_key.h"
#include "platform/fwk_types.h"

#define TIRO_WIFI_SERVICE "WIFI_MID"
#define TIRO_NTFY_WIFI_AVAILABLE "WifiSrv/Available"
#define TIRO_NTFY_WIFI_UNAVAILABLE "WifiSrv/Unavailable"
#define TIRO_NTFY_WIFI_CONNECTED "WifiSrv/Connected"
#define TIRO_NTFY_WIFI_DISCONNECTED "WifiSrv/Disconnected"

// The provisioning access point.
#define TIRO_WIFI_PROV_SSID "KORAPROV0"
#define TIRO_WIFI_PROV_SECURITY "WPA2-PSK"

// Payload of WIFI_SERVICE_CONNECT_AP_REQ; every byte not set below is 0.
struct WifiAccessPointInfo {
    char SSID[131];                 // NUL-terminated
    uint8_t reserved131[18];
    char psk[TIRO_WIFI_PSK_FIELD];  // 64 hexadecimal digits and a NUL
    char security[50];              // NUL-terminated
    uint8_t field264;               // one-byte fields of the service's record, sent as 0
    uint8_t reserved265[15];
    uint8_t field280;
    uint8_t reserved281[18];
    uint8_t field299;
    uint8_t reserved300[8];
};
static_assert(sizeof(WifiAccessPointInfo) == 308, "WifiAccessPointInfo is a 308-byte message");
static_assert(offsetof(WifiAccessPointInfo, psk) == 149, "layout");
static_assert(offsetof(WifiAccessPointInfo, security) == 214, "layout");
static_assert(offsetof(WifiAccessPointInfo, field264) == 264, "layout");
static_assert(offsetof(WifiAccessPointInfo, field280) == 280, "layout");
static_assert(offsetof(WifiAccessPointInfo, field299) == 299, "layout");

enum : uint32_t {
    // What is taken of a connect reply ({u32; u32 status; SSID}) and of "WifiSrv/Connected"
    // ({SSID}); a longer payload is read only this far, and the SSID ends inside the buffer.
    TIRO_WIFI_CONNECT_ACK_MAX = 164,
    TIRO_WIFI_CONNECTED_MAX = 152,
    TIRO_WIFI_CONNECT_ACK_SSID_OFFSET = 8,
    TIRO_WIFI_STATUS_CONNECTED = 3,
};

// Connection time-outs since the process started (never reset), and the flag set at each.
extern std::atomic<uint32_t> Wifi_Conn_Timeout_Count;
extern std::atomic<uint8_t> Wifi_Conn_Timeout_Flag;
// Set once the availability notifications are subscribed; clear at start.
extern std::atomic<bool> g_bWifiClientRegistered;

// "WifiSrv/Available" and "WifiSrv/Unavailable".
extern const _FwkNotificationCallbackHandler wifiClientNotificationHandlers[2];
// The replies of the "WIFI_MID" session: 1, 3, 19, 21, 33, 35, 54, 56, 57.
extern const _FwkProtocolCallbackHandler wifiClientAckHandlers[9];

// Own queue.
eFwkStatus TIRO_WiFi_Event1CB(HFWKAPP hApp);                  // 8223: 0
eFwkStatus TIRO_WiFi_Event2CB(HFWKAPP hApp);                  // 8222: 0
eFwkStatus TIRO_WiFi_Consumer_Update_Event1CB(HFWKAPP hApp);  // 8220: 0
// 8373, and the diagnostic provisioning trigger: subscribes the availability notifications once
// per process. 0, or the failed subscription's status (a later call tries again).
eFwkStatus TIRO_ProvisioningCB(HFWKAPP hApp);

// Availability of the Wi-Fi service.
eFwkStatus TIRO_WFModuelAvailableCB(HFWKAPP hApp);  // the attachment's or the session request's status
eFwkStatus WifiClientOnUnavailable(HFWKAPP hApp);   // 0

// Replies of the "WIFI_MID" session.
eFwkStatus WifiClientOpenSessionCB(HFWKAPP hApp);    // 1: status of the Wi-Fi-on request
eFwkStatus WifiClientCloseSessionCB(HFWKAPP hApp);   // 3: 0
eFwkStatus WifiClientConnectAPCB(HFWKAPP hApp);      // 19: -2 (logged only)
eFwkStatus WifiClientDisconnectAPCB(HFWKAPP hApp);   // 21: 0
eFwkStatus WifiClientOnWifiOnCB(HFWKAPP hApp);       // 33: status of the connection request
eFwkStatus WifiClientOnWifiOffCB(HFWKAPP hApp);      // 35: 0
eFwkStatus Wifi_Conn_TimeoutCB(HFWKAPP hApp);        // 54: 0
eFwkStatus Wifi_IP_TimeoutCB(HFWKAPP hApp);          // 56: 0
eFwkStatus Wifi_Rx_Error_LimitCB(HFWKAPP hApp);      // 57: 0

// Notifications.
eFwkStatus TIRO_WIFIConnected(HFWKAPP hApp);  // "WifiSrv/Connected": the send status, or -2
eFwkStatus OnWiFiDisconnected(HFWKAPP hApp);  // "WifiSrv/Disconnected": 0 sent, -2 not
