// The update state machine on a real "TiroMgrThread": a framework child thread whose start hook
// builds an UPDMGR_Mgr, attaches the manager's event tables (so that messages of the played
// worker threads become events with the message still current), registers and starts the
// machine. The test plays the peers of the manager as real queues of the sandbox and runs code
// on the manager thread (setting fields, posting events as the manager's handlers do) through a
// driver message, which also tells when everything before it has been handled.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "core/sm_events.h"
#include "core/state_machine.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/hsm.h"
#include "tests/core/kept_manager.h"
#include "tests/core/mgr_runner.h"
#include "tests/support/peer_queue.h"
#include "tests/support/sandbox.h"

namespace tiro_test {
namespace sm {

using MgrFn = std::function<void(UPDMGR_Mgr&)>;

// The queues an entry or reaction may send to.
inline const std::vector<std::string>& PlayedPeers() {
    static const std::vector<std::string> peers = {
        TIRO_INSTALL_THREAD_NAME,       "HMI_MID",
        "PowerManager",                 "BT_MID",
        TIRO_APP_NAME,                  TIRO_WIFI_CONS_UPD_THREAD_NAME,
        TIRO_TETHER_CONS_UPD_THREAD_NAME, TIRO_WIFI_PROV_THREAD_NAME,
        TIRO_DIL_THREAD_NAME,
    };
    return peers;
}

class MgrMachine {
public:
    // Opens the played peers, then starts "TiroMgrThread". `beforeStart` runs on that thread
    // after the machine is built and before its start (the first sIdle entry).
    explicit MgrMachine(MgrFn beforeStart = MgrFn()) {
        TIRO_CloseMcHandle();  // rows opened in an earlier sandbox point nowhere
        for (const std::string& name : PlayedPeers()) {
            m_peers[name].reset(new PeerQueue(name));
            EXPECT_TRUE(m_peers[name]->ok()) << name;
        }
        {
            std::lock_guard<std::mutex> lock(BeforeStartMutex());
            BeforeStart() = std::move(beforeStart);
        }
        m_thread = FwkCreateChildThread(nullptr, TIRO_MGR_THREAD_NAME, OnStart, nullptr);
        EXPECT_NE(m_thread, nullptr);
        if (m_thread != nullptr) {
            EXPECT_EQ(FwkStartChildThread(nullptr, m_thread, 0, nullptr), FWK_SUCCESS);
        }
        Sync();
    }
    ~MgrMachine() {
        if (m_thread != nullptr) {
            FwkStopChildThread(nullptr, m_thread, 2000, nullptr);
            FwkDestroyChildThread(nullptr, m_thread);
        }
        TIRO_CloseMcHandle();
    }
    MgrMachine(const MgrMachine&) = delete;
    MgrMachine& operator=(const MgrMachine&) = delete;

    // Runs fn on the manager thread, inside a dispatcher callback, and waits for it.
    void Run(const MgrFn& fn) { mgr_runner::Run(TIRO_MGR_THREAD_NAME, fn); }
    // Waits until every message sent to the manager thread before it has been handled.
    void Sync() { Run([](UPDMGR_Mgr&) {}); }

    // Posts an event to the machine as the manager's handlers do.
    void Post(uint32_t eventId) {
        Run([eventId](UPDMGR_Mgr& m) { m.FwkPostEvent(boost::make_shared<CEventData>(eventId)); });
    }
    // evswitchMedium as the prioritisation posts it, with the new prioritised medium.
    void SwitchMedium(uint32_t medium) {
        Run([medium](UPDMGR_Mgr& m) {
            const uint32_t current = m.m_currentMedium;
            m.m_prioritizedMedium = medium;
            m.FwkPostEvent(boost::make_shared<CIntegerData>(evswitchMedium, static_cast<int32_t>(current),
                                                            static_cast<int32_t>(medium)));
        });
    }

    // A worker thread's message to the manager, then waits until it has been handled.
    void Deliver(const std::string& source, uint32_t id, const void* data = nullptr, uint32_t length = 0) {
        ASSERT_TRUE(PeerQueue::SendAs(source, TIRO_MGR_THREAD_NAME, id, data, length));
        Sync();
    }

    std::string ActiveState() {
        std::string name;
        Run([&name](UPDMGR_Mgr& m) { name = m.FwkGetActiveStateName(); });
        return name;
    }

    // Everything the peer received so far (the senders ran on the manager thread before the
    // last Run returned, so a sentinel sent now comes behind what they sent).
    std::vector<PeerMessage> Received(const std::string& peer) { return m_peers.at(peer)->TakeQueued(); }
    std::vector<uint32_t> ReceivedIds(const std::string& peer) {
        std::vector<uint32_t> ids;
        for (const PeerMessage& m : Received(peer)) ids.push_back(m.id);
        return ids;
    }
    // Drops what the peers received so far.
    void ForgetReceived() {
        for (const std::string& name : PlayedPeers()) Received(name);
    }

private:
    // What the next start hook runs before the machine starts (the hook has no other way in).
    static MgrFn& BeforeStart() {
        static MgrFn* fn = new MgrFn();
        return *fn;
    }
    static std::mutex& BeforeStartMutex() {
        static std::mutex* m = new std::mutex();
        return *m;
    }

    template <size_t N>
    static void AttachEvents(HFWKAPP hApp, const char* source, const _FwkProtocolEvent (&table)[N]) {
        EXPECT_EQ(FwkAttachHSMEventsToDispatcher(hApp, source, table, static_cast<uint32_t>(N), nullptr), FWK_SUCCESS)
            << source;
    }

    static eFwkStatus OnStart(HFWKAPP hApp) {
        UPDMGR_Mgr* mgr = KeepManager(new UPDMGR_Mgr(hApp));
        FwkSetThreadSpecificData(hApp, mgr);
        AttachEvents(hApp, TIRO_INSTALL_THREAD_NAME, upd_mgr_install_protocol_handlers);
        AttachEvents(hApp, TIRO_WIFI_CONS_UPD_THREAD_NAME, upd_mgr_wifi_event_handlers);
        AttachEvents(hApp, TIRO_WIFI_PROV_THREAD_NAME, upd_mgr_wifi_prov_protocol_handlers);
        AttachEvents(hApp, TIRO_TETHER_CONS_UPD_THREAD_NAME, upd_mgr_tether_event_handlers);
        AttachEvents(hApp, TIRO_DIL_THREAD_NAME, upd_mgr_DIL_protocol_handlers);
        AttachEvents(hApp, TIRO_APP_NAME, upd_mgr_frame_work_thread_event_handlers);
        // The download-failure handler's part in the error road: it posts evNetError while the
        // failure record stays the current message.
        FwkAttachCallbackToDispatcher(hApp, TIRO_INSTALL_THREAD_NAME, ETIRO_Manager_DownloadFail, OnDownloadFail);
        mgr_runner::Attach(hApp);
        EXPECT_EQ(mgr->BuildStateMachine(), FWK_SUCCESS);
        FwkSetStateMachine(hApp, mgr);
        MgrFn before;
        {
            std::lock_guard<std::mutex> lock(BeforeStartMutex());
            before = BeforeStart();
        }
        if (before) before(*mgr);
        mgr->FwkStart(boost::make_shared<CEventData>(evStart));
        return FWK_SUCCESS;
    }
    static eFwkStatus OnDownloadFail(HFWKAPP hApp) {
        UPDMGR_Mgr* mgr = static_cast<UPDMGR_Mgr*>(FwkGetThreadSpecificData(hApp));
        if (mgr != nullptr) mgr->FwkPostEvent(boost::make_shared<CEventData>(evNetError));
        return FWK_SUCCESS;
    }

    std::map<std::string, std::unique_ptr<PeerQueue>> m_peers;
    HFWKTHREAD m_thread = nullptr;
};

// The u32 words of a payload.
inline std::vector<uint32_t> Words(const PeerMessage& m) {
    std::vector<uint32_t> words(m.payload.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) memcpy(&words[i], m.payload.data() + 4 * i, 4);
    return words;
}

}  // namespace sm
}  // namespace tiro_test
