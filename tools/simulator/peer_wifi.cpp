// The Wi-Fi service peer.
#include "tools/simulator/peer_wifi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "channels/medium_report.h"
#include "channels/wifi_client.h"
#include "common/tiro_messages.h"
#include "platform/fwk.h"
#include "platform/linux/sandbox.h"
#include "platform/mc.h"

namespace sim {
namespace {

// The MAC the service answers with (a locally administered address).
const uint8_t kMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
// The pause between two looks at the subscription. A subscription dropped and renewed within one
// pause is not noticed as a new one.
const int kWatchMs = 50;

// Reads a text field straight from the payload. It ends at the first zero byte, at the field's
// size or at the payload's end, whichever comes first, so unterminated fields and short messages
// are handled; an offset past the end gives "".
std::string Text(const std::vector<uint8_t>& p, size_t offset, size_t size) {
    if (offset >= p.size()) return "";
    const char* s = reinterpret_cast<const char*>(p.data() + offset);
    return std::string(s, strnlen(s, std::min(size, p.size() - offset)));
}

// A notification as the service publishes it, printed as the scenario's own publications are.
bool PublishAsService(const std::string& notification, const void* data, uint32_t size, const std::string& details) {
    const bool ok = FwkNPPublishNotification(nullptr, notification.c_str(), data, size) == FWK_SUCCESS;
    Say("notify " + notification + (details.empty() ? "" : ": " + details) + (ok ? "" : "  [NOT PUBLISHED]"));
    return ok;
}

// The access-point record decoded; of the key only whether it is one.
std::string DescribeAccessPoint(const std::vector<uint8_t>& p) {
    // The exact size is required because the copy takes a whole record and the loop below compares
    // payload indexes with field offsets.
    if (p.size() != sizeof(WifiAccessPointInfo))
        return Format("%zu bytes, not the %zu-byte access-point record", p.size(), sizeof(WifiAccessPointInfo));
    WifiAccessPointInfo ap;
    std::memcpy(&ap, p.data(), sizeof ap);
    const std::string ssid = Text(p, offsetof(WifiAccessPointInfo, SSID), sizeof ap.SSID);
    const std::string security = Text(p, offsetof(WifiAccessPointInfo, security), sizeof ap.security);
    const bool key = TIRO_IsWifiProvKey(ap.psk);
    // Every byte outside the three texts (and their terminators) is 0.
    bool othersZero = true;
    for (size_t i = 0; i < p.size(); ++i) {
        // The SSID is the record's first field, so its bytes are simply those below its length.
        const bool inSsid = i < ssid.size();
        // When the key is not 64 hexadecimal digits none of its bytes are exempt, so a malformed
        // key normally also brings the "other bytes not all 0" remark.
        const bool inKey = key && i >= offsetof(WifiAccessPointInfo, psk) &&
                           i < offsetof(WifiAccessPointInfo, psk) + TIRO_WIFI_PSK_DIGITS;
        const bool inSecurity = i >= offsetof(WifiAccessPointInfo, security) &&
                                i < offsetof(WifiAccessPointInfo, security) + security.size();
        if (!inSsid && !inKey && !inSecurity && p[i] != 0) othersZero = false;
    }
    std::memset(&ap, 0, sizeof ap);
    return Format("%zu bytes: SSID \"%s\", security \"%s\", key: %s%s", p.size(), ssid.c_str(), security.c_str(),
                  key ? "64 digits" : "not 64 hexadecimal digits", othersZero ? "" : ", other bytes not all 0");
}

// Three threads meet here: the receiving thread runs OnMessage, m_watch runs Watch, and the
// scenario's thread calls the public methods. The flags and the counter are atomic for that
// reason, and the client's name has a mutex.
class WifiPeer : public Peer {
public:
    WifiPeer() : Peer(TIRO_WIFI_SERVICE), m_watch(&WifiPeer::Watch, this) {}
    ~WifiPeer() override {
        Close();  // no message reaches OnMessage once this object is going
        m_stopWatch = true;
        // Watch uses this object's members, so it must have ended before they are destroyed;
        // destroying a std::thread that is still joinable would also terminate the program. The
        // wait is roughly one kWatchMs pause at most.
        if (m_watch.joinable()) m_watch.join();
    }

    // Takes effect with the next connection request; one already answered is not undone.
    void SetConnects(bool connects) { m_connects = connects; }
    int announcements() const { return m_announcements; }
    // Returns a copy made under the lock, since the receiving thread may be replacing the name. It
    // is empty until a first session is requested.
    std::string client() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_client;
    }

protected:
    // The access-point record has its own description so that the printed line says whether there
    // is a key without showing it.
    std::string Describe(const Received& msg) const override {
        if (msg.id == WIFI_SERVICE_CONNECT_AP_REQ) return DescribeAccessPoint(msg.payload);
        if (msg.id == WIFI_SERVICE_MAC_REQ) return "the Wi-Fi MAC address";
        return Peer::Describe(msg);
    }

    void OnMessage(const Received& msg) override {
        switch (msg.id) {
            case WIFI_SERVICE_MAC_REQ:
                Send(msg.src, WIFI_SERVICE_MAC_RES, kMac, sizeof kMac,
                     Format("6 bytes, %02x:%02x:%02x:%02x:%02x:%02x", kMac[0], kMac[1], kMac[2], kMac[3], kMac[4],
                            kMac[5]));
                break;
            case FWK_SESSION_OPEN_REQ: {
                // Sessions are numbered 1, 2, 3 and so on, and each request gets a new one, even
                // from a client that already has a session.
                const uint32_t session = m_nextSession++;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // Stored before the grant is sent, so a scenario that has seen the grant can
                    // cue an error to this client. The lock is released before sending.
                    m_client = msg.src;
                }
                Send(msg.src, FWK_SESSION_OPENED, &session, sizeof session,
                     Format("session %u granted", static_cast<unsigned>(session)));
                break;
            }
            case FWK_SESSION_CLOSE_REQ:
                // The payload goes back as it came. The client's name is kept, so CueWifiError
                // still reaches that queue after the close.
                Send(msg.src, FWK_SESSION_CLOSED, msg.payload.data(), static_cast<uint32_t>(msg.payload.size()));
                break;
            case WIFI_SERVICE_WIFION_REQ:
                Send(msg.src, WIFI_SERVICE_WIFION_ACK, nullptr, 0, "Wi-Fi is on");
                break;
            case WIFI_SERVICE_CONNECT_AP_REQ:
                // With connecting switched off the request gets neither a reply nor a
                // notification, which leaves the daemon to its own timeout.
                if (m_connects) Connect(msg);
                break;
            default:
                break;
        }
    }

private:
    // Reply 19 {0, status 3, the SSID asked for}, then the connection notification.
    void Connect(const Received& msg) {
        const std::string ssid = Text(msg.payload, 0, sizeof(WifiAccessPointInfo::SSID));
        // Starts as zeros, which provides the first four bytes, the SSID's terminator and any gap
        // between the fields.
        uint8_t reply[TIRO_WIFI_CONNECT_ACK_MAX] = {};
        const uint32_t status = TIRO_WIFI_STATUS_CONNECTED;
        std::memcpy(reply + 4, &status, sizeof status);
        // At least the last byte of the reply is left untouched, so even an SSID that is cut keeps
        // its terminating zero.
        std::memcpy(reply + TIRO_WIFI_CONNECT_ACK_SSID_OFFSET, ssid.data(),
                    std::min(ssid.size(), sizeof reply - TIRO_WIFI_CONNECT_ACK_SSID_OFFSET - 1));
        // Only the used part is sent: a 4-character SSID adds 5 bytes to the offset, its
        // terminator included. The Send below limits this to the buffer's size for an SSID that
        // was cut.
        const uint32_t length = static_cast<uint32_t>(TIRO_WIFI_CONNECT_ACK_SSID_OFFSET + ssid.size() + 1);
        Send(msg.src, WIFI_SERVICE_CONNECT_AP_ACK, reply, std::min<uint32_t>(length, sizeof reply),
             "connected to \"" + ssid + "\" (status 3)");
        PublishAsService(TIRO_NTFY_WIFI_CONNECTED, ssid.c_str(), static_cast<uint32_t>(ssid.size() + 1),
                         "SSID \"" + ssid + "\"");
    }

    // The framework replays nothing to a subscriber that comes late, so the service announces
    // itself each time it sees the daemon's main thread subscribe to its availability.
    void Watch() {
        bool subscribed = false;
        while (!m_stopWatch) {
            const bool now = plat::HasSubscriber(TIRO_NTFY_WIFI_AVAILABLE, TIRO_APP_NAME);
            // Acts only on the change from unsubscribed to subscribed, so a lasting subscription
            // gets one announcement. A daemon that is restarted gets another, provided a look in
            // between found it unsubscribed.
            if (now && !subscribed) {
                Say(std::string(TIRO_WIFI_SERVICE) + " sees " + TIRO_APP_NAME + " subscribe to " +
                    TIRO_NTFY_WIFI_AVAILABLE);
                // Only an announcement that was really published counts, because
                // AwaitWifiAnnounced takes the counter as its proof.
                if (PublishAsService(TIRO_NTFY_WIFI_AVAILABLE, nullptr, 0, "the Wi-Fi service is up")) ++m_announcements;
            }
            subscribed = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
        }
    }

    std::atomic<bool> m_connects{true};
    std::atomic<int> m_announcements{0};
    std::atomic<bool> m_stopWatch{false};
    uint32_t m_nextSession = 1;  // the receiving thread's own
    mutable std::mutex m_mutex;
    std::string m_client;  // queue of the last session granted
    std::thread m_watch;   // last: it starts once everything above is in place
};

const PeerRegistration kRegistration(TIRO_WIFI_SERVICE, [] { return std::unique_ptr<Peer>(new WifiPeer()); });

// The registration above creates a WifiPeer under this name; for a peer of another class the cast
// to a reference would throw std::bad_cast.
WifiPeer& Wifi(Context& ctx) { return dynamic_cast<WifiPeer&>(ctx.peer(TIRO_WIFI_SERVICE)); }

}  // namespace

bool StartWifiProvisioning(Context& ctx, int timeoutMs) {
    // The service answers at once, so one heading comes before the whole exchange.
    ctx.Step("Wi-Fi provisioning resumed: the daemon subscribes to WifiSrv/Available, the service announces "
             "itself, then the MAC request, the session and Wi-Fi on");
    // Sent as the manager's idle state sends it: to "ZURIDIZ_ORA", under that name.
    const plat::SenderPtr self(McOpenSender(TIRO_APP_NAME));
    // A sender that could not be opened makes `sent` false without the send being tried.
    const bool sent = self && McSend(self.get(), TIRO_APP_NAME, TIRO_WIFI_PROV_RESUME_DOWNLOAD, 0, nullptr) == FWK_SUCCESS;
    Say(std::string(TIRO_APP_NAME) + " -> " + MessageLabel(TIRO_APP_NAME, TIRO_WIFI_PROV_RESUME_DOWNLOAD) + " to " +
        TIRO_APP_NAME + ": 8373, as the update manager's resume sends it" + (sent ? "" : "  [NOT SENT]"));
    // Without this message nothing starts the exchange, so waiting for its steps would only use up
    // their timeouts.
    if (!ctx.Expect(sent, "TIRO_WIFI_PROV_RESUME_DOWNLOAD (8373) sent")) return false;
    return AwaitWifiProvisioningStart(ctx, timeoutMs);
}

bool AwaitWifiProvisioningStart(Context& ctx, int timeoutMs) {
    // The only step that ends the check early: the requests that follow depend on the daemon
    // hearing the announcement.
    if (!ctx.Expect(AwaitWifiAnnounced(ctx, timeoutMs), "the daemon's subscription to WifiSrv/Available")) return false;
    Peer& wifi = ctx.peer(TIRO_WIFI_SERVICE);
    bool ok = ctx.Expect(wifi.WaitFor(WIFI_SERVICE_MAC_REQ, ctx.Budget(timeoutMs)), "WIFI_SERVICE_MAC_REQ (770)");
    // Expect stands before `&& ok` so that it runs even after an earlier failure. One run then
    // reports each missing request, not just the first.
    ok = ctx.Expect(wifi.WaitFor(FWK_SESSION_OPEN_REQ, ctx.Budget(timeoutMs)), "a session request") && ok;
    ok = ctx.Expect(wifi.WaitFor(WIFI_SERVICE_WIFION_REQ, ctx.Budget(timeoutMs)),
                    "WIFI_SERVICE_WIFION_REQ (32) on the session") &&
         ok;
    return ok;
}

void SetWifiConnects(Context& ctx, bool connects) { Wifi(ctx).SetConnects(connects); }

bool AwaitWifiAnnounced(Context& ctx, int timeoutMs) {
    const int budget = ctx.Budget(timeoutMs);
    // The counter is never reset, so an announcement from earlier in the run satisfies this at
    // once. The test comes before the deadline, so even a budget of 0 looks once; with 50 the
    // looks come at 0, 20, 40 and 60 ms, the last one ending the wait.
    for (int waited = 0;; waited += 20) {
        if (Wifi(ctx).announcements() > 0) return true;
        if (waited >= budget) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CueWifiError(Context& ctx, uint32_t id) {
    WifiPeer& wifi = Wifi(ctx);
    const std::string client = wifi.client();
    // Before any session was requested there is no queue to send to, and the cue fails.
    if (client.empty()) return false;
    return wifi.Send(client, id);
}

bool PublishWifiConnected(Context& ctx, const std::string& ssid) {
    // The size includes the terminating zero, as in the notification the peer itself publishes
    // after a connection.
    return ctx.Publish(TIRO_NTFY_WIFI_CONNECTED, ssid.c_str(), static_cast<uint32_t>(ssid.size() + 1),
                       "SSID \"" + ssid + "\"");
}

bool PublishWifiDisconnected(Context& ctx) {
    return ctx.Publish(TIRO_NTFY_WIFI_DISCONNECTED, nullptr, 0, "the module left its network");
}

namespace {
// The manager logs the medium, then the medium it now gives priority to.
const char* const kConnectedLine = "Medium Connected is 2:";
// Any kind other than provisioning is treated as an update medium. Neither text is contained in
// the other, so the two kinds can be counted apart.
const char* PriorityLine(uint32_t kind) {
    return kind == TIRO_CHANNEL_KIND_PROVISIONING ? "provisioning medium 2" : "prioritized medium 2, provisioning medium 0";
}
}  // namespace

size_t WifiMediumConnections(const Context& ctx, uint32_t kind) {
    // The "connected" line is common to both kinds and the priority line belongs to one, so the
    // smaller count is the number of complete pairs for this kind. After one provisioning and one
    // update connection it is min(2, 1) = 1 for either.
    return std::min(ctx.DaemonLogCount(kConnectedLine), ctx.DaemonLogCount(PriorityLine(kind)));
}

// To wait for a further connection, take WifiMediumConnections beforehand and pass that number
// plus 1. The second wait tells the kinds apart, as the first may already be met by a connection
// of the other kind; it is skipped when the first fails.
bool ExpectWifiMediumConnected(Context& ctx, uint32_t kind, int timeoutMs, size_t count) {
    const bool provisioning = kind == TIRO_CHANNEL_KIND_PROVISIONING;
    const bool got =
        ctx.Expect(ctx.WaitForDaemonLog(kConnectedLine, ctx.Budget(timeoutMs), count),
                   "TiroMgrThread got ETIRO_Manager_MediumConnected for Wi-Fi") &&
        ctx.Expect(ctx.WaitForDaemonLog(PriorityLine(kind), ctx.Budget(timeoutMs), count),
                   provisioning ? "Wi-Fi became the provisioning medium" : "Wi-Fi became the update medium");
    if (got) {
        Say(Format("   TiroMgrThread <- ETIRO_Manager_MediumConnected (1801) from ZURIDIZ_ORA: {2, %u}, Wi-Fi as %s",
                   static_cast<unsigned>(kind), provisioning ? "the provisioning medium" : "an update medium"));
    }
    return got;
}

}  // namespace sim
