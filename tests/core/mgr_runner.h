// Test code run on a manager's own thread: a driver message carries a pointer to the request,
// and its handler on the manager thread runs the function on the manager the thread holds as its
// thread-specific data. Because the thread handles its messages in order, a run that returns
// also means that every message sent there before has been handled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "core/update_manager.h"
#include "platform/fwk.h"
#include "tests/support/peer_queue.h"

namespace tiro_test {
namespace mgr_runner {

using MgrFn = std::function<void(UPDMGR_Mgr&)>;

constexpr const char* kDriverSource = "TestMgrDriver";
constexpr uint32_t kRunOnManager = 0x7E10;

struct RunRequest {
    MgrFn fn;
    std::promise<void> done;
};

inline eFwkStatus OnRunRequest(HFWKAPP hApp) {
    RunRequest* request = nullptr;
    if (FwkGetMsgData(hApp, &request, sizeof(request)) != FWK_SUCCESS || request == nullptr) return FWK_FAILURE;
    UPDMGR_Mgr* manager = static_cast<UPDMGR_Mgr*>(FwkGetThreadSpecificData(hApp));
    if (manager != nullptr) request->fn(*manager);
    request->done.set_value();
    return FWK_SUCCESS;
}

// Called from the manager thread's start hook.
inline eFwkStatus Attach(HFWKAPP hApp) {
    return FwkAttachCallbackToDispatcher(hApp, kDriverSource, kRunOnManager, OnRunRequest);
}

// Runs fn on the thread named `thread` and waits for it (a failure after 10 s).
inline void Run(const char* thread, const MgrFn& fn) {
    auto* request = new RunRequest{fn, {}};
    std::future<void> done = request->done.get_future();
    ASSERT_TRUE(PeerQueue::SendAs(kDriverSource, thread, kRunOnManager, &request, sizeof(request)));
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the manager thread did not run the request";
        return;  // left allocated: the handler may still run it
    }
    delete request;
}

}  // namespace mgr_runner
}  // namespace tiro_test
