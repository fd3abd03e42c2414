// Framework child threads: a dispatcher with its own queue on a thread of its own.
//
// The thread owns a reference to its dispatcher, so whatever happens to the handle (stop with a
// start hook that never returns, destroy while it still runs) the memory it works on stays valid.
// The stop hook runs on the child thread once its loop has ended; a thread that does not end in
// time is left behind and calls its stop hook itself if it ever gets there, never concurrently
// with code that still runs on it. A thread's queue is closed when it stops (its loop ended, or
// the stop gave up waiting for it): no dispatcher will read it again, so senders are told at once.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/fwk.h"
#include "platform/linux/fwk_internal.h"
#include "platform/nslog.h"
#include "platform/thread.h"

namespace fwk_internal {
namespace {

constexpr uint32_t kDefaultStopTimeoutMs = 2000;

enum class ThreadState { Created, Running, Ended };

struct ChildThread {
    std::shared_ptr<App> app;
    FwkCallbackFn onStart = nullptr;
    FwkCallbackFn onStop = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    ThreadState state = ThreadState::Created;
    std::atomic<bool> stopHookDone{false};
};

HandleTable<ChildThread>& Threads() {
    static auto* table = new HandleTable<ChildThread>();
    return *table;
}

void RunChild(std::shared_ptr<ChildThread> t, Message start) {
    App& app = *t->app;
    if (plat::SetThreadName(pthread_self(), app.name.c_str()) != 0)
        TIRO_LOG(kFwkZone, "could not name thread %s", app.name.c_str());
    if (t->onStart) {
        const eFwkStatus st = CallWithMessage(app, start, t->onStart);
        if (st != FWK_SUCCESS) TIRO_LOG(kFwkZone, "%s: start hook returned %d", app.name.c_str(), st);
    }
    RunDispatchLoop(app);
    if (t->onStop && !t->stopHookDone.exchange(true)) {
        Message none;
        CallWithMessage(app, none, t->onStop);
    }
    CloseReceiver(app.receiver);
    std::lock_guard<std::mutex> lock(t->mutex);
    t->state = ThreadState::Ended;
    t->cv.notify_all();
}

// Waits for the thread to end; false when it is still running after timeoutMs.
bool WaitEnded(ChildThread& t, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(t.mutex);
    if (t.state == ThreadState::Created) return true;
    return t.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&t] { return t.state == ThreadState::Ended; });
}

}  // namespace
}  // namespace fwk_internal

using namespace fwk_internal;

HFWKTHREAD FwkCreateChildThread(HFWKAPP parent, const char* name, FwkCallbackFn onStart,
                                FwkCallbackFn onStop) {
    (void)parent;
    if (!ValidName(name)) return nullptr;
    auto t = std::make_shared<ChildThread>();
    t->app = CreateApp(name);
    if (!t->app) {
        TIRO_LOG(kFwkZone, "cannot create the queue of thread %s", name);
        return nullptr;
    }
    t->onStart = onStart;
    t->onStop = onStop;
    return Threads().Add(std::move(t));
}

eFwkStatus FwkStartChildThread(HFWKAPP parent, HFWKTHREAD thread, uint32_t length, const void* data) {
    auto t = Threads().Get(thread);
    if (!t || (length > 0 && !data)) return FWK_FAILURE;
    Message start;
    start.src = FwkGetAppName(parent) ? FwkGetAppName(parent) : "";
    start.dest = t->app->name;
    if (length) start.payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    std::lock_guard<std::mutex> lock(t->mutex);
    if (t->state != ThreadState::Created) return FWK_FAILURE;
    try {
        t->thread = std::thread(RunChild, t, std::move(start));
    } catch (const std::system_error& e) {
        TIRO_LOG(kFwkZone, "cannot start thread %s: %s", t->app->name.c_str(), e.what());
        return FWK_FAILURE;
    }
    t->state = ThreadState::Running;
    return FWK_SUCCESS;
}

eFwkStatus FwkStopChildThread(HFWKAPP parent, HFWKTHREAD thread, uint32_t timeoutMs, void* reserved) {
    (void)parent;
    (void)reserved;
    auto t = Threads().Get(thread);
    if (!t) return FWK_FAILURE;
    t->app->stop = true;
    WakeReceiver(*t->app->receiver);
    if (t->thread.joinable() && t->thread.get_id() == std::this_thread::get_id())
        return FWK_SUCCESS;  // stopping itself: the loop ends after this callback
    const bool ended = WaitEnded(*t, timeoutMs ? timeoutMs : kDefaultStopTimeoutMs);
    CloseReceiver(t->app->receiver);
    if (ended) {
        if (t->thread.joinable()) t->thread.join();
        return FWK_SUCCESS;
    }
    TIRO_LOG(kFwkZone, "thread %s did not end in time, left running", t->app->name.c_str());
    if (t->thread.joinable()) t->thread.detach();
    return FWK_SUCCESS;
}

eFwkStatus FwkDestroyChildThread(HFWKAPP parent, HFWKTHREAD thread) {
    auto t = Threads().Get(thread);
    if (!t) return FWK_FAILURE;
    bool running;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        running = t->state == ThreadState::Running;
    }
    if (running && !t->app->stop.load()) FwkStopChildThread(parent, thread, 0, nullptr);
    if (t->thread.joinable()) {
        if (t->thread.get_id() == std::this_thread::get_id() || !WaitEnded(*t, 0))
            t->thread.detach();
        else
            t->thread.join();
    }
    Threads().Remove(thread);
    DestroyApp(t->app);  // the thread, if still running, keeps its own reference
    return FWK_SUCCESS;
}

HFWKAPP FwkGetChildAppHandle(HFWKTHREAD thread) {
    auto t = Threads().Get(thread);
    return t ? t->app->handle : nullptr;
}
