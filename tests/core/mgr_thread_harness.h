// The update manager on a real "TiroMgrThread" dispatcher, with the peers and worker threads it
// talks to played by the test: each played name is a queue the test receives on (opened before
// the manager starts, so the manager's own child thread of that name is not created), and the
// test sends manager messages under any source name. Run() executes a function on the manager
// thread and returns once it has run, which also means every message sent before it has been
// handled there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "common/vhm_notices.h"
#include "core/update_manager.h"
#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/core/kept_manager.h"
#include "tests/core/mgr_runner.h"
#include "tests/support/peer_queue.h"
#include "tests/support/kept_records.h"
#include "tests/support/sandbox.h"

namespace tiro_test {
namespace mgr_thread {

using MgrFn = std::function<void(UPDMGR_Mgr&)>;

inline std::atomic<int>& StartResult() {
    static std::atomic<int> result{1};
    return result;
}

inline eFwkStatus HarnessMgrStart(HFWKAPP hApp) {
    const eFwkStatus status = TiroMgrOnStart(hApp);
    mgr_runner::Attach(hApp);
    StartResult() = status;
    return status;
}

inline eFwkStatus NoOpHook(HFWKAPP) { return FWK_SUCCESS; }

class MgrThreadHarness {
public:
    // beforeStart runs once the module root and the played queues exist, before the manager
    // thread starts (to lay out files and records its start-up reads).
    explicit MgrThreadHarness(const std::vector<std::string>& played,
                              const std::function<void(MgrThreadHarness&)>& beforeStart = {}) {
        TIRO_CloseMcHandle();  // rows opened in an earlier module root point nowhere now
        TIRO_SetPauseHook([](unsigned) {});
        for (const std::string& name : played) {
            auto queue = std::make_unique<PeerQueue>(name);
            EXPECT_TRUE(queue->ok()) << name;
            m_played[name] = std::move(queue);
        }
        for (int32_t index = PERSIST_SW_UPDATE; index <= PERSIST_SYSTEM_DATE; ++index)
            TIRO_CreatePersistRecord(index);
        if (beforeStart) beforeStart(*this);
        UPDMGR_Mgr* manager = KeepManager(new UPDMGR_Mgr(nullptr));
        for (auto& hooks : manager->m_childHooks) hooks = {&NoOpHook, nullptr};
        UPDMGR_Mgr::m_updMgrMgr = manager;

        const TiroMgrStartRecord record{Obj_PersistData, ObjTrans_session, ObjInstall_session, ObjSystem_date};
        StartResult() = 1;
        m_thread = FwkCreateChildThread(nullptr, TIRO_MGR_THREAD_NAME, HarnessMgrStart, nullptr);
        EXPECT_NE(m_thread, nullptr);
        if (m_thread != nullptr) {
            EXPECT_EQ(FwkStartChildThread(nullptr, m_thread, sizeof(record), &record), FWK_SUCCESS);
        }
        for (int i = 0; i < 1000 && StartResult().load() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(StartResult().load(), FWK_SUCCESS);
        m_manager = manager;
    }

    ~MgrThreadHarness() {
        if (m_thread != nullptr) {
            m_manager->DeInit(FwkGetChildAppHandle(m_thread));
            FwkStopChildThread(nullptr, m_thread, 2000, nullptr);
            FwkDestroyChildThread(nullptr, m_thread);
        }
        UPDMGR_Mgr::m_updMgrMgr = nullptr;
        m_played.clear();
        TIRO_CloseMcHandle();
        TIRO_SetPauseHook(nullptr);
    }
    MgrThreadHarness(const MgrThreadHarness&) = delete;
    MgrThreadHarness& operator=(const MgrThreadHarness&) = delete;

    // Sends a message to "TiroMgrThread" as `source`.
    void Send(const std::string& source, uint32_t id, const void* data = nullptr, uint32_t length = 0) {
        EXPECT_TRUE(PeerQueue::SendAs(source, TIRO_MGR_THREAD_NAME, id, data, length)) << id;
    }
    template <typename T>
    void SendRecord(const std::string& source, uint32_t id, const T& record) {
        Send(source, id, &record, sizeof(record));
    }

    // Runs fn on the manager thread, after every message sent before has been handled.
    void Run(const MgrFn& fn) { mgr_runner::Run(TIRO_MGR_THREAD_NAME, fn); }
    void Sync() {
        Run([](UPDMGR_Mgr&) {});
    }
    std::string ActiveState() {
        std::string state;
        Run([&state](UPDMGR_Mgr& m) { state = m.FwkGetActiveStateName(); });
        return state;
    }
    void Post(uint32_t eventId) {
        Run([eventId](UPDMGR_Mgr& m) { m.FwkPostEvent(boost::make_shared<CEventData>(eventId)); });
    }

    // Every message queued on a played queue so far (the manager has sent them when a Run has
    // returned, so a sentinel sent now comes behind them), in arrival order.
    std::vector<PeerMessage> Take(const std::string& played) { return Queue(played).TakeQueued(); }
    std::vector<uint32_t> TakeIds(const std::string& played) { return Queue(played).TakeQueuedIds(); }
    // The next message on a played queue, waiting up to timeoutMs.
    bool Next(const std::string& played, PeerMessage& out, int timeoutMs) { return Queue(played).Next(out, timeoutMs); }

    UPDMGR_Mgr& manager() { return *m_manager; }

    SandboxRoot sandbox;
    LogCapture log;
    // The persisted records the manager is started with, fresh for the harness and put back
    // after it. Set in beforeStart, or under their locks once the manager runs.
    KeptRecords kept;
    PersistData& persist = *Obj_PersistData;
    TransSessionData& trans = *ObjTrans_session;
    InstallSessionData& install = *ObjInstall_session;
    SystemDate& sysdate = *ObjSystem_date;

private:
    PeerQueue& Queue(const std::string& name) {
        auto it = m_played.find(name);
        if (it == m_played.end()) {
            ADD_FAILURE() << name << " is not played";
            it = m_played.emplace(name, std::make_unique<PeerQueue>(name)).first;
        }
        return *it->second;
    }

    std::map<std::string, std::unique_ptr<PeerQueue>> m_played;
    HFWKTHREAD m_thread = nullptr;
    UPDMGR_Mgr* m_manager = nullptr;
};

// The messages with this id among `messages`.
inline std::vector<PeerMessage> WithId(const std::vector<PeerMessage>& messages, uint32_t id) {
    std::vector<PeerMessage> out;
    for (const PeerMessage& m : messages)
        if (m.id == id) out.push_back(m);
    return out;
}

template <typename T>
T PayloadAs(const PeerMessage& m) {
    T value{};
    EXPECT_EQ(m.payload.size(), sizeof(T)) << "message " << m.id;
    if (m.payload.size() >= sizeof(T)) memcpy(&value, m.payload.data(), sizeof(T));
    return value;
}

}  // namespace mgr_thread
}  // namespace tiro_test
