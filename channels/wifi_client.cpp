// The Wi-Fi client's main-thread handlers: the provisioning connection with its session replies
// and error limits, and the connection notifications that become medium reports.
#include "channels/wifi_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "channels/medium_report.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

// The ack table below attaches the session handlers under the service's ids, while the answers to
// FwkOpenSession come from the framework's session handling. If the numbers drifted apart, the
// handlers would wait for the wrong ids, so the build stops instead.
static_assert(static_cast<uint32_t>(WIFI_SERVICE_OPEN_SESSION_ACK) == static_cast<uint32_t>(FWK_SESSION_OPENED),
              "the service grants sessions as the framework does");
static_assert(static_cast<uint32_t>(WIFI_SERVICE_CLOSE_SESSION_ACK) == static_cast<uint32_t>(FWK_SESSION_CLOSED),
              "and tells their closing the same way");

// The time-out handler only adds to it, and a good connection does not clear it in these handlers,
// so the time-outs counted need not follow one another directly.
std::atomic<uint32_t> Wifi_Conn_Timeout_Count{0};
std::atomic<uint8_t> Wifi_Conn_Timeout_Flag{0};
std::atomic<bool> g_bWifiClientRegistered{false};

// Only the first row leads to work. Losing the service leaves the handles as they are, which is
// why the availability handler has to deal with an old one.
const _FwkNotificationCallbackHandler wifiClientNotificationHandlers[2] = {
    {TIRO_NTFY_WIFI_AVAILABLE, TIRO_WFModuelAvailableCB},
    {TIRO_NTFY_WIFI_UNAVAILABLE, WifiClientOnUnavailable},
};

// The first rows form a chain: the session grant triggers the request to switch Wi-Fi on, and the
// answer to that triggers the connection request. The last three handle error limits. The array
// size is written out and must follow the rows: with fewer rows than nine, zeroed entries would be
// attached too, because std::size counts them.
const _FwkProtocolCallbackHandler wifiClientAckHandlers[9] = {
    {WIFI_SERVICE_OPEN_SESSION_ACK, WifiClientOpenSessionCB},
    {WIFI_SERVICE_CLOSE_SESSION_ACK, WifiClientCloseSessionCB},
    {WIFI_SERVICE_CONNECT_AP_ACK, WifiClientConnectAPCB},
    {WIFI_SERVICE_DISCONNECT_AP_ACK, WifiClientDisconnectAPCB},
    {WIFI_SERVICE_WIFION_ACK, WifiClientOnWifiOnCB},
    {WIFI_SERVICE_WIFIOFF_ACK, WifiClientOnWifiOffCB},
    {WIFI_SERVICE_CONN_TIMEOUT, Wifi_Conn_TimeoutCB},
    {WIFI_SERVICE_IP_TIMEOUT, Wifi_IP_TimeoutCB},
    {WIFI_SERVICE_RX_ERROR_LIMIT, Wifi_Rx_Error_LimitCB},
};

namespace {

const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// From the third connection time-out on, each one asks for a reboot.
const uint32_t kTimeoutsBeforeReboot = 2;

// The service and the session of "WIFI_MID" (main thread only).
HFWKSERVICE hdl_global = nullptr;
// Assigned only in WifiClientOpenSessionCB, so the connection request depends on that handler
// having run first.
HFWKSESSION hsession_global = nullptr;

// Leaves no copy of the key on the stack once the record has been sent.
class WipedRecord {
public:
    // Clears the whole struct, padding included, because it is later sent byte for byte; unused
    // bytes go out as 0 and not as old stack content.
    WipedRecord() { std::memset(&m_info, 0, sizeof m_info); }
    // A plain memset on an object about to disappear may be removed by the optimizer;
    // OPENSSL_cleanse is made to survive that.
    ~WipedRecord() { OPENSSL_cleanse(&m_info, sizeof m_info); }
    WipedRecord(const WipedRecord&) = delete;
    WipedRecord& operator=(const WipedRecord&) = delete;
    // Callers must bind the result to a reference. A copy made by value would keep the key after
    // this object has been wiped.
    WifiAccessPointInfo& get() { return m_info; }

private:
    WifiAccessPointInfo m_info;
};

template <size_t N>
void CopyText(char (&dest)[N], const char* text) {
    // N comes from the array type, so the bound always matches the destination. strncpy fills the
    // rest with zeros but adds no terminator to a text of N - 1 characters or more, hence the
    // explicit NUL, which cuts longer texts.
    std::strncpy(dest, text, N - 1);
    dest[N - 1] = '\0';
}

// Reads at most size - 1 bytes of the current payload, and never more than it holds, into the
// zeroed buffer: a text in it always ends inside it. False when the message cannot be read.
bool ReadBounded(HFWKAPP hApp, char* buf, uint32_t size) {
    // `size` must be at least 1, since size - 1 would wrap at 0. Clearing first also lets callers
    // read fields that a short message did not carry: they find zeros there.
    std::memset(buf, 0, size);
    uint32_t length = 0;
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS) return false;
    // With a 64-byte buffer and a payload of 100 bytes, 63 are read and buf[63] stays 0; a payload
    // of 10 bytes is read whole and followed by zeros.
    return FwkGetMsgData(hApp, buf, std::min(length, size - 1)) == FWK_SUCCESS;
}

// Sent straight to the power manager's queue, without the HMI's announcement; not repeated.
void RequestColdReboot() {
    const uint32_t payload = 0;
    const unsigned id = PM_COLD_REBOOT_CMD;
    // This only queues a request. The process runs on until the power manager acts, so the calling
    // handlers finish normally and return success whether or not the send worked.
    if (TIRO_SendMcMsg(TIRO_QUE_POWER_MANAGER, TIRO_APP_NAME, PM_COLD_REBOOT_CMD, sizeof payload, &payload) ==
        FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "reboot message sent %x successfully to the PM", id);
    } else {
        TIRO_LOG(kZoneError, "reboot message %x sending was unsuccessful to the PM", id);
    }
}

// Every state other than kMissing gets the second text, so this is meaningful only after
// TIRO_CopyWifiProvKey has refused the key.
const char* KeyProblem(TiroWifiKeyState state) {
    return state == TiroWifiKeyState::kMissing
               ? "no connection request to the provisioning access point: the build carries no pre-shared key "
                 "(TIRO_WIFI_PROV_PSK)"
               : "no connection request to the provisioning access point: the build's pre-shared key "
                 "(TIRO_WIFI_PROV_PSK) is not 64 hexadecimal digits";
}

}  // namespace

// ---- Own queue -------------------------------------------------------------------------------------

eFwkStatus TIRO_WiFi_Event1CB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO::WiFi Provisioning server Connected");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_WiFi_Event2CB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_WiFi_Consumer_Update_Event1CB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_ProvisioningCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    // Makes repeated calls harmless: a second subscription is not attempted once one has
    // succeeded, and the caller still gets success.
    if (g_bWifiClientRegistered) {
        TIRO_LOG(kZoneInfo, " It is already Registered successfully!");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "sizeof(WifiAccessPointInfo):%d", static_cast<int>(sizeof(WifiAccessPointInfo)));
    const eFwkStatus status = FwkSubscribeNotificationsWithCallback(
        hApp, wifiClientNotificationHandlers, static_cast<uint32_t>(std::size(wifiClientNotificationHandlers)));
    if (status != FWK_SUCCESS) {
        // The flag stays clear: the next call subscribes again.
        TIRO_LOG(kZoneError, "Subscription of wifiClientNotificationHandlers failed Status:0x%x",
                 static_cast<unsigned>(status));
        TIRO_LOG(kZoneTrace, "-");
        return status;
    }
    TIRO_LOG(kZoneInfo, "Subscribed with Callbacks wifiClientNotificationHandlers Status:0x%x",
             static_cast<unsigned>(status));
    // Set only after the framework has accepted both handlers, which is what allows a retry after
    // a failure.
    g_bWifiClientRegistered = true;
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// ---- Availability of the service -----------------------------------------------------------------

eFwkStatus TIRO_WFModuelAvailableCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    // The MAC answer (771) goes to the main thread's own "WIFI_MID" table.
    if (TIRO_SendMcMsg(TIRO_QUE_WIFI, TIRO_APP_NAME, WIFI_SERVICE_MAC_REQ, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Requested Wifi for MAC");
    } else {
        TIRO_LOG(kZoneError, "Failed Requested Wifi for MAC");
    }

    // Each availability opens the service again; the handle of the previous one holds a sender
    // of its own and is given back first.
    if (hdl_global != nullptr) FwkCloseService(hApp, hdl_global);
    // Also overwrites the old handle when opening fails, so the handle just closed is not used
    // again. A null result does not end the function here; the session request further down turns
    // it into the returned failure.
    hdl_global = FwkOpenService(hApp, TIRO_WIFI_SERVICE);
    if (hdl_global != nullptr) {
        TIRO_LOG(kZoneInfo, "FwkOpenService: Success ...!!");
    } else {
        TIRO_LOG(kZoneError, "FwkOpenService: Failure ...!!");
    }

    // Attaching replaces the rows of the same (source, id), so every availability leaves one
    // handler per reply.
    eFwkStatus status = FwkAttachCallbacksToDispatcher(hApp, TIRO_WIFI_SERVICE, wifiClientAckHandlers,
                                                       static_cast<uint32_t>(std::size(wifiClientAckHandlers)));
    // The handlers are attached before the session is requested, so that the grant finds its
    // handler. If attaching fails, the session is not requested at all.
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "FwkAttachCallbacksToDispatcher: for wifiClientAckHandlers is Failed");
        TIRO_LOG(kZoneTrace, "-");
        return status;
    }
    TIRO_LOG(kZoneInfo, "Attached Callbacks wifiClientAckHandlers");

    // A null service handle gets a failure status back, which is what is returned.
    status = FwkOpenSession(hApp, hdl_global);
    // Success means only that the request was accepted; the session handle itself arrives with the
    // reply handled by WifiClientOpenSessionCB.
    if (status != FWK_SUCCESS) TIRO_LOG(kZoneError, "FwkOpenService: Failure ...!!");
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// Gives nothing back: hdl_global stays set until the next availability closes it and opens the
// service anew.
eFwkStatus WifiClientOnUnavailable(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "WifiClientOnUnAvailabl");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// ---- Session replies -------------------------------------------------------------------------------

eFwkStatus WifiClientOpenSessionCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "WifiClientOpenSessionCB");
    TIRO_LOG(kZoneInfo, "sending WIFI_SERVICE_WIFION_REQ");
    // A null handle is logged but does not end the handler; the send below then supplies the
    // failure status.
    const HFWKSESSION session = FwkGetOpenSessionHandle(hApp);
    if (session == nullptr) TIRO_LOG(kZoneError, " FwkGetOpenSessionHandle Failed");
    // A session granted after a new availability replaces the one held. The old one is not
    // closed: the module never sends the service a close-session request.
    hsession_global = session;
    // On a null session the send fails, and that status is the result.
    const eFwkStatus status = FwkSendMsg(hApp, hsession_global, WIFI_SERVICE_WIFION_REQ, 0, nullptr);
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus WifiClientCloseSessionCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "WifiClientCloseSessionCB");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus WifiClientOnWifiOnCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    // Declared before the first return, so the destructor wipes the key on every way out, the
    // failed key copy included.
    WipedRecord record;
    WifiAccessPointInfo& apoint = record.get();
    // The key is written straight into the record that will be wiped, with no buffer in between.
    // Without a usable key the function ends here and no connection request is sent.
    if (!TIRO_CopyWifiProvKey(apoint.psk)) {
        TIRO_LOG(kZoneError, "%s", KeyProblem(TIRO_WifiProvKeyState()));
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    CopyText(apoint.SSID, TIRO_WIFI_PROV_SSID);
    CopyText(apoint.security, TIRO_WIFI_PROV_SECURITY);
    // The network name and the security type are logged, the key is not; keep psk out of any log
    // added here.
    TIRO_LOG(kZoneInfo, "WifiClientOnWifiOnCB apoint.SSID:%s", apoint.SSID);
    TIRO_LOG(kZoneInfo, "WifiClientOnWifiOnCB apoint.security:%s", apoint.security);
    TIRO_LOG(kZoneInfo, "WifiClientOnWifiOnCB size of:WifiAccessPointInfo:%d", static_cast<int>(sizeof apoint));
    // `apoint` is a reference, so sizeof gives the size of the whole struct and not that of a
    // pointer. The service therefore gets the full fixed-size record.
    const eFwkStatus status = FwkSendMsg(hApp, hsession_global, WIFI_SERVICE_CONNECT_AP_REQ, sizeof apoint, &apoint);
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus WifiClientConnectAPCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    char data[TIRO_WIFI_CONNECT_ACK_MAX];
    if (!ReadBounded(hApp, data, sizeof data)) {
        TIRO_LOG(kZoneError, "WiFi Prov: FwkGetMsgData error....No data from WiFi Connecitiy module\n");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    uint32_t connectionStatus = 0;
    // The status occupies bytes 4 to 7 of the payload. It is copied out because a char array need
    // not be aligned for a uint32_t; a message too short to hold it yields 0 from the cleared
    // buffer.
    std::memcpy(&connectionStatus, data + 4, sizeof connectionStatus);
    // Points into the buffer and needs no terminator from the sender, as ReadBounded leaves the
    // last byte 0. A message that ends before this offset gives an empty name.
    const char* pssid = data + TIRO_WIFI_CONNECT_ACK_SSID_OFFSET;
    const bool bemptypssid = pssid[0] == '\0';
    TIRO_LOG(kZoneInfo, "Connected SSID = %s and Connection status = %d", pssid, static_cast<int>(connectionStatus));
    TIRO_LOG(kZoneInfo, "Connected pssid = %s", pssid);
    TIRO_LOG(kZoneInfo, "bemptypssid = %d", bemptypssid ? 1 : 0);
    if (!bemptypssid && connectionStatus == TIRO_WIFI_STATUS_CONNECTED) {
        TIRO_LOG(kZoneInfo, "DOZOZO::WiFi Connected");
        if (std::strcmp(pssid, TIRO_WIFI_PROV_SSID) == 0) {
            TIRO_LOG(kZoneInfo, "Connectivity is established for WiFi Provisioning");
            TIRO_LOG(kZoneInfo, "WiFi Provisioning can start now.......!!!!");
        } else {
            TIRO_LOG(kZoneError, "WiFi Prov: FAILED to connect SSID mismatch");
        }
    } else {
        // Taken when either test fails, an empty name or a status other than connected; the values
        // logged above tell which it was.
        TIRO_LOG(kZoneError, "WiFi Prov: WiFi Connected, but information on SSID is not available");
    }
    // What follows a connection comes from "WifiSrv/Connected"; this reply changes nothing.
    TIRO_LOG(kZoneTrace, "-");
    // The handler returns FWK_FAILURE on every path, so its status says nothing about the
    // connection; the outcome of this reply appears only in the log.
    return FWK_FAILURE;
}

eFwkStatus WifiClientDisconnectAPCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus WifiClientOnWifiOffCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// ---- Error limits ------------------------------------------------------------------------------------

eFwkStatus Wifi_Conn_TimeoutCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO::WiFi Connection Time out");
    Wifi_Conn_Timeout_Flag = 1;
    // The pre-increment yields the new value: the first two time-outs give 1 and 2 and only set
    // the flag, the third gives 3, which exceeds 2, and asks for the reboot. A fourth would ask
    // again.
    if (++Wifi_Conn_Timeout_Count > kTimeoutsBeforeReboot) {
        TIRO_LOG(kZoneError, "Wifi Connection time out 3 times....Hence rebooting");
        RequestColdReboot();
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Unlike a connection time-out this is not counted: the first one already asks for the reboot.
eFwkStatus Wifi_IP_TimeoutCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneError, "Wifi IP timeout....Hence rebooting");
    RequestColdReboot();
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Reboots at the first report as well; no count is kept here, as the message itself says that a
// limit was reached.
eFwkStatus Wifi_Rx_Error_LimitCB(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneError, "Wifi Rx Error Limit....Hence rebooting");
    RequestColdReboot();
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// ---- Connection notifications --------------------------------------------------------------------

eFwkStatus TIRO_WIFIConnected(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    char ssid[TIRO_WIFI_CONNECTED_MAX];
    // Here the payload is the network name from its first byte on, without the status field that
    // precedes it in the connection reply.
    if (!ReadBounded(hApp, ssid, sizeof ssid)) {
        TIRO_LOG(kZoneError, "WiFi Connected, but information on SSID is not available");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Connected SSID = %s", ssid);
    // Without a name the network cannot be told to be the provisioning one or an update one, so no
    // medium is reported.
    if (ssid[0] == '\0') {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // The 0 never reaches the manager: each path that gets to the report has set one of the two
    // kinds, and the remaining one returns before it.
    uint32_t kind = 0;
    TIRO_LOG(kZoneInfo, "DOZOZO::WiFi Connected");
    if (std::strcmp(ssid, TIRO_WIFI_PROV_SSID) == 0) {
        TIRO_LOG(kZoneInfo, "Connectivity is established for WiFi Provisioning");
        // Only the low byte of the state counts, so 0x100 passes as not provisioned while 0x01
        // does not. The flag is set only if that test holds, and a failure to set it leads to the
        // refusal below as well, so no provisioning is reported without the flag.
        if ((TIRO_Get_ProvState() & 0xFF) == 0 && TIRO_Set_ProvFlag(0) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Prov flag is set");
            TIRO_LOG(kZoneInfo, "module is  not provisioned yet! Can do Provisioning!");
            kind = TIRO_CHANNEL_KIND_PROVISIONING;
        } else {
            TIRO_LOG(kZoneError, "Module Already Provisioned! So Cannot Proceed further with WiFi provisioning.");
            TIRO_LOG(kZoneTrace, "-");
            return FWK_FAILURE;
        }
    } else {
        TIRO_LOG(kZoneInfo, "Connectivity is established for WiFi Consumer update");
        // Any name other than the provisioning network's counts as an update network; the name is
        // not checked against a list.
        kind = TIRO_CHANNEL_KIND_UPDATE;
    }
    // The outcome of this report is the handler's result, so a message that could not be delivered
    // to the manager shows as a failure to the dispatcher too.
    const eFwkStatus status = TIRO_ReportMedium(ETIRO_Manager_MediumConnected, TIRO_CHANNEL_MEDIUM_WIFI, kind);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "\nFwkSendMsg ETIRO_Manager_MediumConnected success");
    } else {
        TIRO_LOG(kZoneError, "\nFwkSendMsg ETIRO_Manager_MediumConnected failed");
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus OnWiFiDisconnected(HFWKAPP) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO:: Wi-Fi is disconnected");
    // Whatever network it was, the medium that goes is an update medium.
    const eFwkStatus sent = TIRO_ReportUpdateMedium(ETIRO_Manager_MediumDisconnected, TIRO_CHANNEL_MEDIUM_WIFI);
    if (sent == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "FwkSendMsg ETIRO_Manager_MediumDisconnected success");
    } else {
        TIRO_LOG(kZoneError, "FwkSendMsg ETIRO_Manager_MediumDisconnected failed");
    }
    TIRO_LOG(kZoneTrace, "-");
    // Reduces every failure to FWK_FAILURE, whereas TIRO_WIFIConnected passes on the status it
    // got.
    return sent == FWK_SUCCESS ? FWK_SUCCESS : FWK_FAILURE;
}
