// The Wi-Fi client on a real dispatcher, with the test playing "WIFI_MID", the power manager and
// the update manager's queue: the provisioning connection from the subscription to the
// access-point record, the error limits and their reboot requests, the medium reports of the
// connection notifications, the connect reply, and handles that are null.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/wifi_client.h"
#include "channels/wifi_prov_key.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "platform/fwk.h"
#include "platform/linux/sandbox.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"

#ifndef TIRO_WIFI_PROV_PSK
#define TIRO_WIFI_PROV_PSK ""
#endif

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::main_thread::HandlerDispatcher;
using Played = tiro_test::main_thread::PlayedQueue;
using Msg = Played::Msg;

const char* const kNotify = "TestNotification";  // notification handlers, driven as commands
const char* const kMgr = "TiroMgrThread";
const char* const kPm = "PowerManager";
// The key this test program was built with: the same build setting as the client's.
const std::string kBuildKey = TIRO_WIFI_PROV_PSK;

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

MediumInfo AsMedium(const std::string& payload) {
    MediumInfo out;
    std::memcpy(static_cast<void*>(&out), payload.data(), std::min(sizeof out, payload.size()));
    return out;
}

// A module root with a raw flash device (the provisioning flag and state live on it), the
// queue table reopened in it, and the client's process-wide state as at start.
class WifiClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int fd = ::open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64LL << 20), 0);
        ::close(fd);
        TIRO_CloseMcHandle();  // rows opened in an earlier sandbox point nowhere
        Wifi_Conn_Timeout_Count = 0;
        Wifi_Conn_Timeout_Flag = 0;
        g_bWifiClientRegistered = false;
    }
    void TearDown() override {
        TIRO_CloseMcHandle();
        g_bWifiClientRegistered = false;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

// ---- The provisioning connection ------------------------------------------------------------------

// The dispatcher plays the main thread; the test publishes the service's availability and
// answers its session requests as "WIFI_MID" does.
class ProvisioningConnection : public WifiClientTest {
protected:
    void SetUp() override {
        WifiClientTest::SetUp();
        ASSERT_TRUE(wifi.ok());
    }
    // 8373 from the own queue: the subscription; then the service announces itself.
    void StartAndAnnounce() {
        ASSERT_EQ(d.Call(TIRO_APP_NAME, TIRO_WIFI_PROV_RESUME_DOWNLOAD), 0);
        ASSERT_TRUE(plat::HasSubscriber(TIRO_NTFY_WIFI_AVAILABLE, HandlerDispatcher::kThreadName));
        ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_WIFI_AVAILABLE, nullptr, 0), FWK_SUCCESS);
    }
    // The next message to "WIFI_MID", which must have this id.
    PeerMessage Expect(uint32_t id) {
        PeerMessage m;
        EXPECT_TRUE(wifi.Next(m)) << "nothing for WIFI_MID, expected " << id;
        EXPECT_EQ(m.id, id);
        return m;
    }
    // Once this comes back, the dispatcher has handled every reply sent before it.
    void Fence() { d.Call(TIRO_APP_NAME, 0xDEAD); }
    void Grant(uint32_t session) {
        ASSERT_TRUE(wifi.SendTo(HandlerDispatcher::kThreadName, WIFI_SERVICE_OPEN_SESSION_ACK, &session, sizeof session));
    }

    PeerQueue wifi{TIRO_WIFI_SERVICE};
    HandlerDispatcher d{{{TIRO_WIFI_PROV_RESUME_DOWNLOAD, HandlerDispatcher::Recorded<TIRO_ProvisioningCB>}},
                        {TIRO_APP_NAME}};
};

TEST_F(ProvisioningConnection, FromTheSubscriptionToTheAccessPointRecordByteForByte) {
    // The test program and the client are built with the same setting.
    ASSERT_EQ(TIRO_IsWifiProvKey(kBuildKey.c_str()), TIRO_WifiProvKeyState() == TiroWifiKeyState::kUsable);
    StartAndAnnounce();

    const PeerMessage mac = Expect(WIFI_SERVICE_MAC_REQ);
    EXPECT_EQ(mac.src, TIRO_APP_NAME);
    EXPECT_TRUE(mac.payload.empty());
    const PeerMessage open = Expect(FWK_SESSION_OPEN_REQ);
    EXPECT_EQ(open.src, HandlerDispatcher::kThreadName);

    Grant(41);
    const PeerMessage on = Expect(WIFI_SERVICE_WIFION_REQ);
    EXPECT_TRUE(on.payload.empty());
    ASSERT_TRUE(wifi.SendTo(HandlerDispatcher::kThreadName, WIFI_SERVICE_WIFION_ACK));
    Fence();

    if (TIRO_WifiProvKeyState() != TiroWifiKeyState::kUsable) {
        // A build without a usable key asks for no connection and says why.
        EXPECT_TRUE(wifi.TakeQueued().empty());
        EXPECT_TRUE(log.Contains("no connection request to the provisioning access point"));
        return;
    }
    const PeerMessage ap = Expect(WIFI_SERVICE_CONNECT_AP_REQ);
    std::string expected(308, '\0');
    expected.replace(0, 9, "KORAPROV0");
    expected.replace(149, 64, kBuildKey);
    expected.replace(214, 8, "WPA2-PSK");
    ASSERT_EQ(ap.payload.size(), 308u);
    EXPECT_EQ(std::string(ap.payload.begin(), ap.payload.end()), expected);
    EXPECT_TRUE(wifi.TakeQueued().empty());
    // The key reaches the service and nothing else.
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find(kBuildKey), std::string::npos) << line.text;
}

// Each availability asks for the MAC and a session again; the replies keep one handler each, and
// the session it replaces is given back.
TEST_F(ProvisioningConnection, AnotherAvailabilityStartsOverWithOneHandlerPerReply) {
    StartAndAnnounce();
    Expect(WIFI_SERVICE_MAC_REQ);
    Expect(FWK_SESSION_OPEN_REQ);
    Grant(1);
    Expect(WIFI_SERVICE_WIFION_REQ);

    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_WIFI_AVAILABLE, nullptr, 0), FWK_SUCCESS);
    Expect(WIFI_SERVICE_MAC_REQ);
    Expect(FWK_SESSION_OPEN_REQ);
    Grant(2);
    // The first session is replaced, never closed: the Wi-Fi-on request is the next message.
    Expect(WIFI_SERVICE_WIFION_REQ);
    ASSERT_TRUE(wifi.SendTo(HandlerDispatcher::kThreadName, WIFI_SERVICE_WIFION_ACK));
    Fence();
    const std::vector<uint32_t> after = wifi.TakeQueuedIds();
    if (TIRO_WifiProvKeyState() == TiroWifiKeyState::kUsable) {
        EXPECT_EQ(after, std::vector<uint32_t>{WIFI_SERVICE_CONNECT_AP_REQ});
    } else {
        EXPECT_TRUE(after.empty());
    }
}

TEST_F(ProvisioningConnection, OneSubscriptionPerProcessAndAFailedOneIsTriedAgain) {
    // Without a dispatcher the subscription fails and the next call tries again.
    EXPECT_NE(TIRO_ProvisioningCB(nullptr), FWK_SUCCESS);
    EXPECT_FALSE(g_bWifiClientRegistered.load());
    EXPECT_FALSE(plat::HasSubscriber(TIRO_NTFY_WIFI_AVAILABLE, HandlerDispatcher::kThreadName));

    EXPECT_EQ(d.Call(TIRO_APP_NAME, TIRO_WIFI_PROV_RESUME_DOWNLOAD), 0);
    EXPECT_TRUE(plat::HasSubscriber(TIRO_NTFY_WIFI_AVAILABLE, HandlerDispatcher::kThreadName));
    EXPECT_TRUE(plat::HasSubscriber(TIRO_NTFY_WIFI_UNAVAILABLE, HandlerDispatcher::kThreadName));
    EXPECT_EQ(d.Call(TIRO_APP_NAME, TIRO_WIFI_PROV_RESUME_DOWNLOAD), 0);
    EXPECT_EQ(log.Count(" It is already Registered successfully!"), 1u);
    EXPECT_EQ(log.Count("Subscribed with Callbacks wifiClientNotificationHandlers Status:0x0"), 1u);

    // One availability, one MAC request and one session request.
    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_WIFI_AVAILABLE, nullptr, 0), FWK_SUCCESS);
    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_WIFI_UNAVAILABLE, nullptr, 0), FWK_SUCCESS);
    Expect(WIFI_SERVICE_MAC_REQ);
    Expect(FWK_SESSION_OPEN_REQ);
    Fence();  // both notifications are handled before this
    EXPECT_TRUE(wifi.TakeQueued().empty());
    EXPECT_TRUE(log.Contains("WifiClientOnUnAvailabl"));
}

// ---- Handles that are null -------------------------------------------------------------------------

TEST_F(WifiClientTest, NullHandlesFailCleanly) {
    Played mgr(kMgr);
    {
        // No application handle: nothing is read, subscribed, attached or sent on a session.
        EXPECT_NE(TIRO_ProvisioningCB(nullptr), FWK_SUCCESS);
        EXPECT_NE(TIRO_WFModuelAvailableCB(nullptr), FWK_SUCCESS);
        EXPECT_NE(WifiClientOpenSessionCB(nullptr), FWK_SUCCESS);
        EXPECT_NE(WifiClientOnWifiOnCB(nullptr), FWK_SUCCESS);
        EXPECT_EQ(WifiClientConnectAPCB(nullptr), FWK_FAILURE);
        EXPECT_EQ(TIRO_WIFIConnected(nullptr), FWK_FAILURE);
        EXPECT_TRUE(log.Contains("FwkAttachCallbacksToDispatcher: for wifiClientAckHandlers is Failed"));
        EXPECT_TRUE(log.Contains("WiFi Connected, but information on SSID is not available"));
    }
    // No "WIFI_MID" queue: no service handle, so the session request fails; a grant without a
    // session in it gives no session, so the Wi-Fi-on request fails.
    enum : uint32_t { kAvailable = 101, kGrant = 102, kWifiOn = 103 };
    HandlerDispatcher d({{kAvailable, HandlerDispatcher::Recorded<TIRO_WFModuelAvailableCB>},
                         {kGrant, HandlerDispatcher::Recorded<WifiClientOpenSessionCB>},
                         {kWifiOn, HandlerDispatcher::Recorded<WifiClientOnWifiOnCB>}},
                        {kNotify});
    EXPECT_NE(d.Call(kNotify, kAvailable), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains("Failed Requested Wifi for MAC"));
    EXPECT_TRUE(log.Contains("FwkOpenService: Failure ...!!"));
    PeerQueue wifi(TIRO_WIFI_SERVICE);
    ASSERT_TRUE(wifi.ok());
    EXPECT_NE(d.Call(kNotify, kGrant), FWK_SUCCESS);
    EXPECT_TRUE(log.Contains(" FwkGetOpenSessionHandle Failed"));
    EXPECT_NE(d.Call(kNotify, kWifiOn), FWK_SUCCESS);
    EXPECT_TRUE(wifi.TakeQueued().empty());
    EXPECT_TRUE(mgr.Drain().empty());
}

// ---- Error limits -------------------------------------------------------------------------------

TEST_F(WifiClientTest, TimeOutsRebootFromTheThirdOnAndTheOtherLimitsAtOnce) {
    HandlerDispatcher d({{WIFI_SERVICE_CONN_TIMEOUT, HandlerDispatcher::Recorded<Wifi_Conn_TimeoutCB>},
                         {WIFI_SERVICE_IP_TIMEOUT, HandlerDispatcher::Recorded<Wifi_IP_TimeoutCB>},
                         {WIFI_SERVICE_RX_ERROR_LIMIT, HandlerDispatcher::Recorded<Wifi_Rx_Error_LimitCB>}},
                        {TIRO_WIFI_SERVICE});
    const Msg reboot{TIRO_APP_NAME, PM_COLD_REBOOT_CMD, U32(0)};
    const struct Step {
        uint32_t reply;
        size_t reboots;
    } steps[] = {
        {WIFI_SERVICE_CONN_TIMEOUT, 0}, {WIFI_SERVICE_CONN_TIMEOUT, 0}, {WIFI_SERVICE_CONN_TIMEOUT, 1},
        {WIFI_SERVICE_CONN_TIMEOUT, 1}, {WIFI_SERVICE_IP_TIMEOUT, 1},   {WIFI_SERVICE_RX_ERROR_LIMIT, 1},
    };
    {
        Played pm(kPm);
        int n = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE("reply " + std::to_string(s.reply) + ", step " + std::to_string(++n));
            EXPECT_EQ(d.Call(TIRO_WIFI_SERVICE, s.reply), 0);
            const std::vector<Msg> got = pm.Drain();
            ASSERT_EQ(got.size(), s.reboots);
            for (const Msg& m : got) {
                EXPECT_EQ(m.src, reboot.src);
                EXPECT_EQ(m.id, reboot.id);
                EXPECT_EQ(m.payload, reboot.payload);
            }
        }
        EXPECT_EQ(Wifi_Conn_Timeout_Count.load(), 4u);
        EXPECT_EQ(Wifi_Conn_Timeout_Flag.load(), 1u);
        EXPECT_EQ(log.Count("reboot message sent f40e successfully to the PM"), 4u);
    }
    // A request the power manager does not take is logged and not repeated.
    TIRO_CloseMcHandle();
    EXPECT_EQ(d.Call(TIRO_WIFI_SERVICE, WIFI_SERVICE_IP_TIMEOUT), 0);
    EXPECT_TRUE(log.Contains("reboot message f40e sending was unsuccessful to the PM"));
    Played pm(kPm);
    EXPECT_EQ(d.Call(TIRO_WIFI_SERVICE, WIFI_SERVICE_RX_ERROR_LIMIT), 0);
    EXPECT_EQ(pm.Drain().size(), 1u);
}

// ---- Connection notifications ---------------------------------------------------------------------

TEST_F(WifiClientTest, ConnectionsAreReportedByNetworkAndProvisioningState) {
    const std::string unterminated(200, 'A');
    const struct Case {
        const char* name;
        std::string payload;
        uint8_t provState;  // of the raw store
        bool device;        // the raw store is there
        eFwkStatus result;
        uint32_t kind;       // of the report, 0 for none
        uint8_t flagAfter;   // provisioning flag (preset to 7)
    } cases[] = {
        {"the access point, unprovisioned", std::string("KORAPROV0") + '\0', 0, true, 0, 1, 0},
        {"the access point, no terminator", "KORAPROV0", 0, true, 0, 1, 0},
        {"the access point, provisioned", std::string("KORAPROV0") + '\0', 1, true, -2, 0, 7},
        {"the access point, no raw store to write the flag to", "KORAPROV0", 0, false, -2, 0, 7},
        {"another network, unprovisioned", "HomeNetwork", 0, true, 0, 2, 7},
        {"another network, provisioned", "HomeNetwork", 1, true, 0, 2, 7},
        {"a longer name", "KORAPROV0X", 0, true, 0, 2, 7},
        {"a shorter name", "KORAPROV", 0, true, 0, 2, 7},
        {"an unterminated name", unterminated, 0, true, 0, 2, 7},
        {"no data", "", 0, true, -2, 0, 7},
        {"an empty name", std::string(1, '\0') + "KORAPROV0", 0, true, -2, 0, 7},
    };
    HandlerDispatcher d({{1, HandlerDispatcher::Recorded<TIRO_WIFIConnected>}}, {kNotify});
    Played mgr(kMgr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TIRO_Set_ProvFlag(7), 0);
        ASSERT_EQ(TIRO_Set_ProvState(c.provState), 0);
        const std::string device = sandbox.Host("/dev/hd0"), away = sandbox.Host("/dev/hd0.away");
        if (!c.device) {
            ASSERT_EQ(std::rename(device.c_str(), away.c_str()), 0);
        }
        log.Clear();
        EXPECT_EQ(d.Call(kNotify, 1, c.payload), c.result);
        if (!c.device) {
            ASSERT_EQ(std::rename(away.c_str(), device.c_str()), 0);
        }
        EXPECT_EQ(TIRO_Get_ProvFlag(), c.flagAfter);
        const std::vector<Msg> sent = mgr.Drain();
        if (c.kind == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].src, TIRO_APP_NAME);
        EXPECT_EQ(sent[0].id, static_cast<uint32_t>(ETIRO_Manager_MediumConnected));
        ASSERT_EQ(sent[0].payload.size(), sizeof(MediumInfo));
        const MediumInfo info = AsMedium(sent[0].payload);
        EXPECT_EQ(info.medium, 2u);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(std::string(info.mountPoint, sizeof info.mountPoint), std::string(100, '\0'));
    }
    // The name of an unterminated notification is read within its 152-byte buffer.
    log.Clear();
    d.Call(kNotify, 1, unterminated);
    EXPECT_TRUE(log.Contains("Connected SSID = " + std::string(151, 'A')));
    EXPECT_FALSE(log.Contains(std::string(152, 'A')));
    mgr.Drain();
}

TEST_F(WifiClientTest, ADisconnectionIsAnUpdateMediumGoneWhateverTheNetwork) {
    HandlerDispatcher d({{1, HandlerDispatcher::Recorded<TIRO_WIFIConnected>},
                         {2, HandlerDispatcher::Recorded<OnWiFiDisconnected>}},
                        {kNotify});
    {
        Played mgr(kMgr);
        ASSERT_EQ(d.Call(kNotify, 1, std::string("KORAPROV0")), 0);
        EXPECT_EQ(d.Call(kNotify, 2), 0);
        const std::vector<Msg> sent = mgr.Drain();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(AsMedium(sent[0].payload).kind, 1u);
        EXPECT_EQ(sent[1].id, static_cast<uint32_t>(ETIRO_Manager_MediumDisconnected));
        ASSERT_EQ(sent[1].payload.size(), sizeof(MediumInfo));
        EXPECT_EQ(AsMedium(sent[1].payload).medium, 2u);
        EXPECT_EQ(AsMedium(sent[1].payload).kind, 2u);
    }
    // Without the manager's queue both reports fail, and say so.
    EXPECT_EQ(d.Call(kNotify, 1, std::string("HomeNetwork")), -2);
    EXPECT_TRUE(log.Contains("\nFwkSendMsg ETIRO_Manager_MediumConnected failed"));
    EXPECT_EQ(d.Call(kNotify, 2), -2);
    EXPECT_TRUE(log.Contains("FwkSendMsg ETIRO_Manager_MediumDisconnected failed"));
}

// The connect reply is only logged: what follows a connection comes from the notification.
TEST_F(WifiClientTest, TheConnectReplyIsOnlyLogged) {
    const std::string unterminated(300, 'B');
    const struct Case {
        const char* name;
        std::string payload;
        std::string logged;
    } cases[] = {
        {"the access point", U32(0) + U32(3) + "KORAPROV0" + '\0', "WiFi Provisioning can start now.......!!!!"},
        {"another network", U32(0) + U32(3) + "HomeNetwork", "WiFi Prov: FAILED to connect SSID mismatch"},
        {"not connected", U32(0) + U32(2) + "KORAPROV0",
         "WiFi Prov: WiFi Connected, but information on SSID is not available"},
        {"no name", U32(0) + U32(3), "WiFi Prov: WiFi Connected, but information on SSID is not available"},
        {"cut short", U32(0) + "\x03", "WiFi Prov: WiFi Connected, but information on SSID is not available"},
        {"an unterminated name", U32(0) + U32(3) + unterminated,
         "Connected pssid = " + std::string(155, 'B') + "\n"},
    };
    HandlerDispatcher d({{WIFI_SERVICE_CONNECT_AP_ACK, HandlerDispatcher::Recorded<WifiClientConnectAPCB>}},
                        {TIRO_WIFI_SERVICE});
    Played mgr(kMgr);
    Played pm(kPm);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_EQ(d.Call(TIRO_WIFI_SERVICE, WIFI_SERVICE_CONNECT_AP_ACK, c.payload), -2);
        std::string all;
        for (const auto& line : log.Lines()) all += line.text + "\n";
        EXPECT_NE(all.find(c.logged), std::string::npos) << all;
    }
    EXPECT_TRUE(mgr.Drain().empty());
    EXPECT_TRUE(pm.Drain().empty());
}

// ---- The key setting --------------------------------------------------------------------------------

TEST(WifiProvKey, OnlySixtyFourHexadecimalDigitsAreAKey) {
    const std::string digits = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";
    ASSERT_EQ(digits.size(), 64u);
    const struct Case {
        std::string text;
        bool key;
    } cases[] = {
        {digits, true},
        {std::string(64, 'f'), true},
        {"", false},
        {digits.substr(0, 63), false},
        {digits + "0", false},
        {digits.substr(0, 63) + "g", false},
        {digits.substr(0, 63) + " ", false},
        {digits.substr(0, 32) + std::string(1, '\0') + digits.substr(33), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TIRO_IsWifiProvKey(c.text.c_str()), c.key) << c.text;
    EXPECT_FALSE(TIRO_IsWifiProvKey(nullptr));
    char out[TIRO_WIFI_PSK_FIELD] = {};
    EXPECT_EQ(TIRO_CopyWifiProvKey(out), TIRO_WifiProvKeyState() == TiroWifiKeyState::kUsable);
    EXPECT_EQ(std::string(out), TIRO_WifiProvKeyState() == TiroWifiKeyState::kUsable ? kBuildKey : "");
    EXPECT_EQ(TIRO_WifiProvKeyState() == TiroWifiKeyState::kMissing, kBuildKey.empty());
}

}  // namespace
