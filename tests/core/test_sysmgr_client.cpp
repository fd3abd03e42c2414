// System-manager and heartbeat client: the module record and when it is sent, the heartbeat
// session and its answers, in process on a real dispatcher and against the daemon itself; and
// the module simulator's default scenario end to end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "core/sysmgr_client.h"
#include "platform/qnx.h"
#include "tests/core/daemon_process.h"
#include "tests/support/peer_queue.h"
#include "tests/support/processes.h"
#include "tests/support/sandbox.h"
#include "tests/support/sentinel.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;

std::atomic<bool> g_ready{false};
eFwkStatus MarkReady(HFWKAPP hApp) {
    tiro_test::AttachSentinelFence(hApp);
    g_ready = true;
    return FWK_SUCCESS;
}

void ResetClient() {
    delete p_tModuleConfig;
    p_tModuleConfig = nullptr;
    fnCbHeartBeatStatus = nullptr;
    _g_hHeartBeatSeriviceHandle = nullptr;
    _g_hHeartBeatSessionHandle = nullptr;
}

// The client on a dispatcher "ZURIDIZ_ORA" of its own, with the test playing "SYSMGR_MID" and
// "HeartBeat".
class SysMgrHarness {
public:
    SysMgrHarness() {
        ResetClient();
        g_ready = false;
        m_thread = FwkCreateChildThread(nullptr, TIRO_APP_NAME, MarkReady, nullptr);
        if (m_thread != nullptr && FwkStartChildThread(nullptr, m_thread, 0, nullptr) == FWK_SUCCESS)
            for (int i = 0; i < 500 && !g_ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~SysMgrHarness() {
        if (m_thread != nullptr) {
            FwkStopChildThread(nullptr, m_thread, 2000, nullptr);
            FwkDestroyChildThread(nullptr, m_thread);
        }
        ResetClient();
    }
    bool ok() const { return g_ready && sysmgr.ok() && heartbeat.ok(); }
    HFWKAPP app() const { return FwkGetChildAppHandle(m_thread); }
    void Notify(const char* name) { ASSERT_EQ(FwkNPPublishNotification(nullptr, name, nullptr, 0), 0) << name; }
    // Ids of what the client sent to the peer in answer to everything queued to it before the
    // call: a fence behind those makes the dispatcher send the sentinel to the peer.
    std::vector<uint32_t> Fenced(PeerQueue& peer, const char* peerName) {
        EXPECT_TRUE(tiro_test::SendFence(TIRO_APP_NAME, peerName));
        std::vector<uint32_t> ids;
        for (const PeerMessage& m : peer.TakeUntilSentinel()) ids.push_back(m.id);
        return ids;
    }
    std::vector<uint32_t> SysMgrSent() { return Fenced(sysmgr, "SYSMGR_MID"); }
    std::vector<uint32_t> HeartbeatSent() { return Fenced(heartbeat, "HeartBeat"); }
    // Sends a heartbeat request as the heartbeat service and returns the answers.
    std::vector<uint32_t> Beat() {
        EXPECT_TRUE(heartbeat.SendTo(TIRO_APP_NAME, HEARTBEAT_REQUEST));
        return HeartbeatSent();
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    PeerQueue sysmgr{"SYSMGR_MID"};
    PeerQueue heartbeat{"HeartBeat"};

private:
    HFWKTHREAD m_thread = nullptr;
};

tModuleConfig ExpectedRecord(pid_t pid) {
    tModuleConfig rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.pstModuleName, "UPD_MGR");
    strcpy(rec.pstModulePath, "/fs/mp/apps/");
    strcpy(rec.pstQueueName, "ZURIDIZ_ORA");
    rec.bCritical = 1;
    rec.bRebootRequired = 0;
    rec.u8Priority = static_cast<uint8_t>(getprio(0));
    rec.u8RetryCount = 0;
    rec.u8ModuleID = 11;
    rec.s32ProcessID = pid;
    rec.bHeartBeatRequired = 1;
    rec.u32HeartBeatStatusCallback = 0;
    return rec;
}

// The heartbeat peer's side of the session: the request, then the grant (command 1 with the
// session number).
void GrantSession(PeerQueue& heartbeat, const std::string& client, uint32_t session = 41) {
    PeerMessage m;
    ASSERT_TRUE(heartbeat.Next(m, 5000));
    ASSERT_EQ(m.id, static_cast<uint32_t>(FWK_SESSION_OPEN_REQ));
    ASSERT_EQ(m.src, client);
    ASSERT_TRUE(heartbeat.SendTo(client, FWK_SESSION_OPENED, &session, sizeof session));
}

// Sends a heartbeat request to the daemon and collects the answers: the expected number (each may
// take long on a loaded machine), then whatever else comes within 300 ms.
std::vector<uint32_t> Beat(PeerQueue& heartbeat, const std::string& client, size_t expected) {
    EXPECT_TRUE(heartbeat.SendTo(client, HEARTBEAT_REQUEST));
    std::vector<uint32_t> ids;
    PeerMessage m;
    while (ids.size() < expected && heartbeat.Next(m, 15000)) ids.push_back(m.id);
    for (uint32_t id : heartbeat.Drain(300)) ids.push_back(id);
    return ids;
}

TEST(SysMgrClient, TheRecordIsSentOnceWhenTheSystemManagerAnnouncesItself) {
    SysMgrHarness h;
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(SystemManagerRegistration(h.app()), 0);
    EXPECT_TRUE(h.log.Contains("Registering with System Manager succeed"));
    EXPECT_TRUE(h.log.Contains("HB Registration Called"));
    EXPECT_EQ(h.SysMgrSent(), std::vector<uint32_t>{});  // waits for the announcement

    h.Notify(TIRO_NTFY_SYSMGR_READY);
    PeerMessage m;
    ASSERT_TRUE(h.sysmgr.Next(m, 5000));
    EXPECT_EQ(m.src, "ZURIDIZ_ORA");
    EXPECT_EQ(m.id, 229u);
    ASSERT_EQ(m.payload.size(), 788u);
    const tModuleConfig expected = ExpectedRecord(getpid());
    EXPECT_EQ(memcmp(m.payload.data(), &expected, sizeof expected), 0);

    h.Notify(TIRO_NTFY_SYSMGR_READY);
    EXPECT_EQ(h.SysMgrSent(), std::vector<uint32_t>{});
    EXPECT_TRUE(h.log.Contains("global pointer[p_tModuleConfig] is NULL"));
    EXPECT_EQ(p_tModuleConfig, nullptr);  // released after the send
}

TEST(SysMgrClient, InputRecordEdgeCases) {
    SysMgrHarness h;
    ASSERT_TRUE(h.ok());
    auto input = [] {
        SysMgrModuleInput in;
        memset(&in, 0, sizeof in);
        strcpy(in.moduleName, "MOD");
        strcpy(in.modulePath, "/p/");
        in.heartbeatRequired = 0;
        return in;
    };

    SysMgrModuleInput noName = input();
    noName.moduleName[0] = '\0';
    EXPECT_EQ(RegisterWithSystemManager(h.app(), noName), -2);
    SysMgrModuleInput noPath = input();
    noPath.modulePath[0] = '\0';
    EXPECT_EQ(RegisterWithSystemManager(h.app(), noPath), -2);
    EXPECT_EQ(h.log.Count("Invalid param: pstModuleName"), 2u);
    EXPECT_EQ(p_tModuleConfig, nullptr);

    // Texts that fill their fields are cut to leave the terminator; parameters beginning with a
    // blank are sent as zeros.
    SysMgrModuleInput full = input();
    memset(full.moduleName, 'N', sizeof full.moduleName);
    memset(full.moduleParams, ' ', sizeof full.moduleParams);
    ASSERT_EQ(RegisterWithSystemManager(h.app(), full), 0);
    ASSERT_NE(p_tModuleConfig, nullptr);
    EXPECT_EQ(strlen(p_tModuleConfig->pstModuleName), 99u);
    EXPECT_EQ(p_tModuleConfig->pstModuleParams[0], '\0');
    EXPECT_TRUE(h.log.Contains("Empty param list: pstModuleName"));
    EXPECT_TRUE(h.log.Contains("No Need to register with HB service"));

    SysMgrModuleInput params = input();
    memset(params.moduleParams, 'p', sizeof params.moduleParams);
    ASSERT_EQ(RegisterWithSystemManager(h.app(), params), 0);  // replaces the waiting record
    EXPECT_EQ(strlen(p_tModuleConfig->pstModuleParams), 499u);
    EXPECT_EQ(p_tModuleConfig->bHeartBeatRequired, 0u);

    // Without heartbeat, the heartbeat service is never asked for a session.
    h.Notify(TIRO_NTFY_HEARTBEAT_AVAILABLE);
    EXPECT_EQ(h.HeartbeatSent(), std::vector<uint32_t>{});
}

TEST(SysMgrClient, HeartbeatSessionAnswersRequestsOnlyWhileOpen) {
    SysMgrHarness h;
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(SystemManagerRegistration(h.app()), 0);
    const std::string client = TIRO_APP_NAME;

    h.Notify(TIRO_NTFY_HEARTBEAT_AVAILABLE);
    PeerMessage request;
    ASSERT_TRUE(h.heartbeat.Next(request, 5000));
    ASSERT_EQ(request.id, static_cast<uint32_t>(FWK_SESSION_OPEN_REQ));
    // A request before the session is granted is not answered: the client subscribes again.
    EXPECT_EQ(h.Beat(), std::vector<uint32_t>{});
    EXPECT_TRUE(h.log.Contains("Invalid handle[_g_hHeartBeatSessionHandle = :NULL]"));

    const uint32_t session = 7;
    ASSERT_TRUE(h.heartbeat.SendTo(client, FWK_SESSION_OPENED, &session, sizeof session));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Beat(), std::vector<uint32_t>{HEARTBEAT_RESPONSE}) << i;
    // Only the heartbeat service's requests are answered.
    ASSERT_TRUE(PeerQueue::SendAs("Intruder", client, HEARTBEAT_REQUEST));
    EXPECT_EQ(h.HeartbeatSent(), std::vector<uint32_t>{});

    // A second grant is refused; the first session stays.
    ASSERT_TRUE(h.heartbeat.SendTo(client, FWK_SESSION_OPENED, &session, sizeof session));
    EXPECT_EQ(h.Beat(), std::vector<uint32_t>{HEARTBEAT_RESPONSE});
    EXPECT_TRUE(h.log.Contains("Session Handle already exists"));

    // Unavailable closes session and service; requests go unanswered until a new session.
    h.Notify(TIRO_NTFY_HEARTBEAT_UNAVAILABLE);
    PeerMessage close;
    ASSERT_TRUE(h.heartbeat.Next(close, 5000));
    EXPECT_EQ(close.id, static_cast<uint32_t>(FWK_SESSION_CLOSE_REQ));
    EXPECT_EQ(h.Beat(), std::vector<uint32_t>{});

    // Available twice in a row: the first service handle is closed before the second opens.
    h.Notify(TIRO_NTFY_HEARTBEAT_AVAILABLE);
    ASSERT_TRUE(h.heartbeat.Next(request, 5000));
    const HFWKSERVICE first = _g_hHeartBeatSeriviceHandle;
    ASSERT_NE(first, nullptr);
    h.Notify(TIRO_NTFY_HEARTBEAT_AVAILABLE);
    GrantSession(h.heartbeat, client);
    EXPECT_NE(_g_hHeartBeatSeriviceHandle, first);
    EXPECT_NE(FwkCloseService(h.app(), first), 0);  // already closed
    EXPECT_EQ(h.Beat(), std::vector<uint32_t>{HEARTBEAT_RESPONSE});

    // The session closed by the service: the handle goes, requests get no answer.
    ASSERT_TRUE(h.heartbeat.SendTo(client, FWK_SESSION_CLOSED));
    EXPECT_EQ(h.Beat(), std::vector<uint32_t>{});
    EXPECT_TRUE(h.log.Contains("HeartBeatSession Closed"));
}

std::atomic<eFwkStatus> g_statusAnswer{0};
eFwkStatus StatusCallback(HFWKAPP) { return g_statusAnswer.load(); }

TEST(SysMgrClient, TheStatusCallbackDecidesWhetherToAnswer) {
    const struct {
        eFwkStatus answer;
        bool answered;
        const char* logged;
    } cases[] = {{0, true, ""}, {2, false, "Heartbeat Response Not sent"}, {7, false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        SysMgrHarness h;
        ASSERT_TRUE(h.ok());
        g_statusAnswer = c.answer;
        ASSERT_EQ(RegisterWithHeartBeat(h.app(), StatusCallback), 0);
        h.Notify(TIRO_NTFY_HEARTBEAT_AVAILABLE);
        GrantSession(h.heartbeat, TIRO_APP_NAME);
        EXPECT_EQ(h.Beat(), c.answered ? std::vector<uint32_t>{HEARTBEAT_RESPONSE} : std::vector<uint32_t>{});
        EXPECT_TRUE(h.log.Contains(c.logged));
    }
}

// ---- The daemon as a real process --------------------------------------------------------------

TEST(DaemonSysMgr, AnUnprovisionedModuleRegistersAndAnswersTheHeartbeat) {
    tiro_test::SandboxRoot sandbox;
    PeerQueue pm("PowerManager"), sysmgr("SYSMGR_MID"), heartbeat("HeartBeat");
    ASSERT_TRUE(pm.ok() && sysmgr.ok() && heartbeat.ok());
    tiro_test::DaemonProcess daemon(sandbox);
    ASSERT_GT(daemon.pid(), 0);
    PeerMessage m;
    ASSERT_TRUE(pm.Next(m, 15000)) << daemon.Log();  // the last step of the initialisation
    EXPECT_TRUE(daemon.LogContains("Module is unprovisioned, so registering to heartbeat"));

    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_SYSMGR_READY, nullptr, 0), 0);
    ASSERT_TRUE(sysmgr.Next(m, 5000));
    EXPECT_EQ(m.src, "ZURIDIZ_ORA");
    EXPECT_EQ(m.id, 229u);
    ASSERT_EQ(m.payload.size(), sizeof(tModuleConfig));
    tModuleConfig expected = ExpectedRecord(daemon.pid());
    tModuleConfig got;
    memcpy(&got, m.payload.data(), sizeof got);
    expected.u8Priority = got.u8Priority;  // the daemon's own thread priority
    EXPECT_EQ(memcmp(&got, &expected, sizeof got), 0);
    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_SYSMGR_READY, nullptr, 0), 0);
    EXPECT_EQ(sysmgr.Drain(500), std::vector<uint32_t>{});

    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_HEARTBEAT_AVAILABLE, nullptr, 0), 0);
    GrantSession(heartbeat, "ZURIDIZ_ORA");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Beat(heartbeat, "ZURIDIZ_ORA", 1), std::vector<uint32_t>{HEARTBEAT_RESPONSE}) << i;

    const int status = daemon.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DaemonSysMgr, AProvisionedModuleNeverRegisters) {
    tiro_test::SandboxRoot sandbox;
    {
        const int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
        close(fd);
    }
    ASSERT_EQ(TIRO_Set_ProvFlag(1), 0);
    PeerQueue pm("PowerManager"), sysmgr("SYSMGR_MID"), heartbeat("HeartBeat");
    tiro_test::DaemonProcess daemon(sandbox);
    PeerMessage m;
    ASSERT_TRUE(pm.Next(m, 15000)) << daemon.Log();
    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_SYSMGR_READY, nullptr, 0), 0);
    ASSERT_EQ(FwkNPPublishNotification(nullptr, TIRO_NTFY_HEARTBEAT_AVAILABLE, nullptr, 0), 0);
    EXPECT_EQ(sysmgr.Drain(500), std::vector<uint32_t>{});
    EXPECT_EQ(heartbeat.Drain(100), std::vector<uint32_t>{});
    EXPECT_TRUE(daemon.LogContains("Prov flag 1 is read successfully"));
    EXPECT_FALSE(daemon.LogContains("Module is unprovisioned"));
}

// ---- The module simulator ------------------------------------------------------------------------

TEST(ModuleSimulator, DefaultScenarioMeetsItsExpectations) {
    tiro_test::SandboxRoot sandbox;  // the simulator's module root lives inside it
    // Bounded: the scenario's own limit is 40 s; the simulator is killed after 90.
    const tiro_test::SimulatorRun run = tiro_test::RunSimulator(
        sandbox, {"--root", sandbox.host() + "/simulated/module", "--daemon", tiro_test::DaemonPath(),
                  "--seconds", "40"},
        90000);
    tiro_test::ExpectCleanEnd(
        run, {"PowerManager <- CID_PM_GET_CURRENT_STATE_REQ (0xF508) from ZURIDIZ_ORA",
              "SYSMGR_MID <- MODULE_REGISTRATION (229) from ZURIDIZ_ORA: 788-byte record: module UPD_MGR",
              "HeartBeat <- HEARTBEAT_RESPONSE (224) from ZURIDIZ_ORA",
              "PowerManager <- WAKEUP_COMPLETE (0xF301) from ZURIDIZ_ORA",
              "VS_DiagService <- answer 31, partition checksum (31) from VS_DiagService: ",
              "VS_DiagService <- DIAG_ID_RESPONSE (0xF007) from VS_DiagService: id 179, active-partition checksum: ",
              "PowerManager <- SHUTDOWN_COMPLETE (0xF303) from ZURIDIZ_ORA",
              "scenario default: every expectation met"});
}

}  // namespace
