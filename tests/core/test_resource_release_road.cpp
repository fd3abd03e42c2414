// The release of navigation and voice control for a map or navigation-voice package across the
// threads it crosses: the install thread's routing of the space check asks the services, the
// services (played by threads of the test) answer at once on the main thread's handlers, and the
// manager on its own thread hands the release back to "InstallThread". The manager is held busy
// while answers come in, as it may be at any moment: no answer may be lost.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/tiro_messages.h"
#include "common/tiro_types.h"
#include "core/main_thread_handlers.h"
#include "core/main_thread_tables.h"
#include "install/base/installer.h"
#include "install/pre_installation.h"
#include "tests/core/mgr_thread_harness.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::main_thread::HandlerDispatcher;
using tiro_test::mgr_thread::MgrThreadHarness;
using tiro_test::mgr_thread::PayloadAs;

const char* const kInstall = "InstallThread";
const std::vector<std::string> kPlayed = {kInstall, "HMI_MID", "PowerManager"};

// A medium that only has to exist: the routing reads its released flag.
class Medium : public TIRO_Installer {
public:
    int ManifestfilePath(std::string&) override { return 36; }
    TIRO_Installer* Initialize(int) override { return nullptr; }
    uint64_t GetSizeofPkgsToBeInstalled(const std::string&) override { return 0; }
    int HandleDownloadMediaDisconnected() override { return 0; }
};

eFwkStatus RouteReleaseAnswer(HFWKAPP hApp) {
    return std::string(FwkGetMsgSrc(hApp)) == TIRO_SRC_NAV ? tiroNAVReleaseResourceRes(hApp)
                                                           : tiroVCAReleaseResourceRes(hApp);
}

// A service that answers the release request on the main thread's queue: at once, or when the
// test lets it.
class AnsweringService {
public:
    AnsweringService(const char* name, bool atOnce) : m_name(name), m_queue(name) {
        EXPECT_TRUE(m_queue.ok()) << name;
        if (atOnce) Let();
        m_thread = std::thread([this] { Serve(); });
    }
    ~AnsweringService() {
        Let();
        m_thread.join();
    }
    AnsweringService(const AnsweringService&) = delete;
    AnsweringService& operator=(const AnsweringService&) = delete;
    void Let() {
        std::call_once(m_once, [this] { m_go.set_value(); });
    }

private:
    void Serve() {
        PeerMessage m;
        if (!m_queue.Next(m, 10000)) return;
        EXPECT_EQ(m.id, static_cast<uint32_t>(TIRO_MSG_RELEASE_RESOURCES));
        m_letGo.wait();
        const uint32_t released = 0;
        const bool nav = m_name == TIRO_SRC_NAV;
        EXPECT_TRUE(PeerQueue::SendAs(m_name, HandlerDispatcher::kThreadName, TIRO_RELEASE_RESOURCE_RES,
                                      nav ? &released : nullptr, nav ? sizeof released : 0));
    }

    const std::string m_name;
    PeerQueue m_queue;
    std::promise<void> m_go;
    std::future<void> m_letGo = m_go.get_future();
    std::once_flag m_once;
    std::thread m_thread;
};

// Holds the manager thread inside a function until released.
class BusyManager {
public:
    explicit BusyManager(MgrThreadHarness& h) {
        std::promise<void> started;
        std::future<void> running = started.get_future();
        m_thread = std::thread([&h, &started, this] {
            h.Run([&started, this](UPDMGR_Mgr&) {
                started.set_value();
                m_release.get_future().wait();
            });
        });
        running.wait();
    }
    ~BusyManager() { Release(); }
    void Release() {
        if (m_thread.joinable()) {
            m_release.set_value();
            m_thread.join();
        }
    }

private:
    std::promise<void> m_release;
    std::thread m_thread;
};

bool WaitForLog(MgrThreadHarness& h, const std::string& line) {
    return tiro_test::WaitUntil([&] { return h.log.Contains(line); }, 10000);
}

const char* const kNavAnswered = "Resource release response received from NAV Manager with status = 0";
const char* const kBothAnswered = "Resource release response received from both NAV and VCA Manger";
const char* const kVcaAnswered = "Message Sent: Resource release response of VCA";

TEST(ResourceReleaseRoad, AnswersThatComeAtOnceAreNotLost) {
    struct Case {
        const char* what;
        int spaceResult;         // what the medium's space check answered
        bool voiceAtOnce;        // voice control answers before the manager took the wait
        const char* heardFirst;  // the main thread has handled this while the manager was busy
        uint32_t resourceCase;
    };
    const Case cases[] = {
        {"map: both services at once", 32, true, kBothAnswered, 6},
        {"map: navigation at once, voice control later", 32, false, kNavAnswered, 6},
        {"navigation voice: voice control at once", 34, true, kVcaAnswered, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MgrThreadHarness h(kPlayed);
        HandlerDispatcher mainThread({{TIRO_RELEASE_RESOURCE_RES, RouteReleaseAnswer}}, {TIRO_SRC_NAV, TIRO_SRC_VCA});
        // A voice-control answer left from an earlier release must not count for this one.
        g_objResourceStatus = TIRO_RESOURCE_VCA_RELEASED;
        Medium medium;
        std::unique_ptr<AnsweringService> nav;
        if (c.spaceResult == 32) nav = std::make_unique<AnsweringService>(TIRO_SRC_NAV, true);
        AnsweringService vca(TIRO_SRC_VCA, c.voiceAtOnce);
        {
            BusyManager busy(h);
            EXPECT_EQ(tiro_handle_pre_installation_errors(&medium, c.spaceResult, 10), FWK_SUCCESS);
            ASSERT_TRUE(WaitForLog(h, c.heardFirst)) << c.heardFirst;
        }
        h.Sync();
        if (!c.voiceAtOnce) {
            EXPECT_TRUE(h.TakeIds(kInstall).empty()) << "navigation alone is not a release";
            vca.Let();
            ASSERT_TRUE(WaitForLog(h, kBothAnswered));
            h.Sync();
        }
        // The main thread logs the answer before it forwards it to the manager: wait for what the
        // manager sends on, then make sure nothing else follows.
        PeerMessage answer;
        ASSERT_TRUE(h.Next(kInstall, answer, 10000));
        h.Sync();
        EXPECT_TRUE(h.TakeIds(kInstall).empty()) << "one answer to the install thread";
        const std::vector<PeerMessage> toInstall{answer};
        EXPECT_EQ(toInstall[0].id, static_cast<uint32_t>(ETIRO_Installer_SetResourceReleaseResponse));
        EXPECT_EQ(PayloadAs<DownloadMediumInfo>(toInstall[0]).resource_case, c.resourceCase);
        bool waitMap = true, waitVoice = true;
        h.Run([&](UPDMGR_Mgr& m) {
            waitMap = m.m_waitNavVcaRelease;
            waitVoice = m.m_waitVcaRelease;
        });
        EXPECT_FALSE(waitMap);
        EXPECT_FALSE(waitVoice);
    }
    g_objResourceStatus = 0;
}

}  // namespace
