// Dispatchers: the main thread's loop with the application hooks, command tables, the message
// being handled, the defer queue and thread-specific data. Child threads (fwk_threads.cpp) run the
// same loop on their own queue.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/fwk.h"
#include "platform/linux/fwk_internal.h"
#include "platform/nslog.h"

namespace fwk_internal {
namespace {

HandleTable<App>& Apps() {
    static auto* table = new HandleTable<App>();  // outlives threads still running at exit
    return *table;
}

}  // namespace

// The handle is registered only once the receiver is open, so LookupApp never returns an App
// without one. Returns null when the receiver cannot be opened.
std::shared_ptr<App> CreateApp(const std::string& name) {
    auto app = std::make_shared<App>();
    app->name = name;
    app->receiver = OpenReceiver(name);
    if (!app->receiver) return nullptr;
    app->handle = Apps().Add(app);
    return app;
}

// The handle goes first, so new lookups fail before the receiver closes. A null app, as left by a
// failed CreateApp, is accepted.
void DestroyApp(const std::shared_ptr<App>& app) {
    if (!app) return;
    Apps().Remove(app->handle);
    CloseReceiver(app->receiver);
    RemoveSubscriptionEntries(app->name);
}

// The shared pointer keeps the App object in memory for the caller even if DestroyApp runs
// meanwhile.
std::shared_ptr<App> LookupApp(HFWKAPP hApp) { return Apps().Get(hApp); }

// Publishes the message as app.current for the time of the callback, which is how the FwkGetMsg
// calls find it. The mutex is free while fn runs, because those calls lock it themselves and would
// deadlock otherwise. An exception is logged and becomes FWK_FAILURE, so it does not end the
// dispatch loop.
eFwkStatus CallWithMessage(App& app, const Message& msg, FwkCallbackFn fn) {
    {
        std::lock_guard<std::mutex> lock(app.mutex);
        app.current = &msg;
    }
    eFwkStatus st = FWK_FAILURE;
    try {
        st = fn(app.handle);
    } catch (const std::exception& e) {
        TIRO_LOG(kFwkZone, "%s: exception in the callback of %s/%u: %s", app.name.c_str(), msg.src.c_str(),
                 msg.id, e.what());
    } catch (...) {
        TIRO_LOG(kFwkZone, "%s: exception in the callback of %s/%u", app.name.c_str(), msg.src.c_str(), msg.id);
    }
    std::lock_guard<std::mutex> lock(app.mutex);
    // current points at a message owned by the caller, so it must not outlast this call.
    app.current = nullptr;
    return st;
}

namespace {

void Dispatch(App& app, const Message& msg) {
    if (msg.kind == kMsgNotification) {
        std::vector<FwkCallbackFn> callbacks;
        {
            std::lock_guard<std::mutex> lock(app.mutex);
            // The matching callbacks are copied out so that they run without the lock. A callback
            // that is unsubscribed by an earlier one in this round is therefore still called, and
            // one subscribed twice runs twice.
            for (const auto& sub : app.subscriptions)
                if (sub.first == msg.notification) callbacks.push_back(sub.second);
        }
        if (callbacks.empty())
            TIRO_LOG(kFwkZone, "%s: notification %s has no callback, dropped", app.name.c_str(),
                     msg.notification.c_str());
        for (FwkCallbackFn fn : callbacks) CallWithMessage(app, msg, fn);
        return;
    }
    FwkCallbackFn fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(app.mutex);
        // Source and id must both match exactly. The built-in session answer below is tried only
        // when no callback is registered for the pair.
        auto it = app.commands.find({msg.src, msg.id});
        if (it != app.commands.end()) fn = it->second;
    }
    if (fn) {
        CallWithMessage(app, msg, fn);
    } else if (!AnswerSessionRequest(app, msg)) {
        TIRO_LOG(kFwkZone, "%s: no callback for %s/%u, dropped", app.name.c_str(), msg.src.c_str(), msg.id);
    }
}

}  // namespace

// Handles one message per round and checks stop between rounds, so a stop lets the current
// callback finish and leaves the remaining messages undelivered.
void RunDispatchLoop(App& app) {
    while (!app.stop.load()) {
        Message msg;
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(app.mutex);
            // Retrieved messages go ahead of the receiver's queue. The message is moved out so
            // that the lock is released before Dispatch takes it again.
            if (!app.redeliver.empty()) {
                msg = std::move(app.redeliver.front());
                app.redeliver.pop_front();
                have = true;
            }
        }
        if (!have) {
            const int st = ReceiveMessage(*app.receiver, msg, -1);
            // A wake-up carries no message; it only sends the loop back to look at stop and
            // redeliver again. Any other status that is not kRecvOk ends the loop.
            if (st == kRecvWoken) continue;
            if (st != kRecvOk) break;
        }
        Dispatch(app, msg);
    }
}

// ---- Signals: SIGTERM and SIGINT end the main dispatchers -----------------------------------

namespace {

std::mutex g_signalMutex;
// Created on first use and then kept open for later dispatchers. Both ends are non-blocking, so
// neither the handler nor a watcher can hang on it.
int g_signalPipe[2] = {-1, -1};
// Successful StartSignalHandling calls not yet matched by StopSignalHandling: the first installs
// the handlers, the last restores the old ones.
int g_activeMains = 0;
std::vector<std::weak_ptr<App>> g_mains;
bool g_pendingStop = false;  // a signal that came while a main dispatcher was being set up
struct sigaction g_oldTerm, g_oldInt;

// Only write is called here because it is async-signal-safe; taking the mutex or logging would not
// be. errno is put back because the interrupted code may be about to read it.
void OnSignal(int signo) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    if (g_signalPipe[1] >= 0 && ::write(g_signalPipe[1], &b, 1) < 0) {
        // Pipe full: a stop is already pending.
    }
    errno = saved;
}

// Each success must be paired with one StopSignalHandling. On failure the count is unchanged, so
// there is nothing to undo.
bool StartSignalHandling() {
    std::lock_guard<std::mutex> lock(g_signalMutex);
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (g_activeMains++ == 0) {
        g_pendingStop = false;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART resumes many interrupted system calls, but not poll, which is why
        // WatchSignals handles EINTR itself.
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, &g_oldTerm);
        ::sigaction(SIGINT, &sa, &g_oldInt);
    }
    return true;
}

// Takes over a stop that came too early: if SIGTERM arrives before any app is listed, the watcher
// sets g_pendingStop, and the app added here gets stop set before its loop begins.
void AddMain(const std::shared_ptr<App>& app) {
    std::lock_guard<std::mutex> lock(g_signalMutex);
    g_mains.push_back(app);
    if (g_pendingStop) app->stop = true;
}

// Also drops entries whose app has already gone. A null app is accepted, so a dispatcher whose
// CreateApp failed can still give back its count.
void StopSignalHandling(const std::shared_ptr<App>& app) {
    std::lock_guard<std::mutex> lock(g_signalMutex);
    for (auto it = g_mains.begin(); it != g_mains.end();) {
        auto p = it->lock();
        if (!p || p == app)
            it = g_mains.erase(it);
        else
            ++it;
    }
    if (--g_activeMains == 0) {
        ::sigaction(SIGTERM, &g_oldTerm, nullptr);
        ::sigaction(SIGINT, &g_oldInt, nullptr);
    }
}

// Waits for the signal pipe (or its quit descriptor) and stops every main dispatcher.
void WatchSignals(int quitFd) {
    for (;;) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {quitFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        unsigned char b = 0;
        // Every main dispatcher has its own watcher on this one pipe. When several wake for the
        // same byte, one reads it and stops all the apps, while the others get EAGAIN and wait
        // again.
        if (::read(g_signalPipe[0], &b, 1) != 1) continue;
        std::lock_guard<std::mutex> lock(g_signalMutex);
        if (g_mains.empty()) g_pendingStop = true;
        for (auto& w : g_mains) {
            if (auto p = w.lock()) {
                TIRO_LOG(kFwkZone, "%s: signal %d, stopping the dispatcher", p->name.c_str(), b);
                p->stop = true;
                // Setting stop is not enough for a loop that is waiting in ReceiveMessage; the
                // wake-up makes it return and see the flag.
                WakeReceiver(*p->receiver);
            }
        }
    }
}

}  // namespace
}  // namespace fwk_internal

using namespace fwk_internal;

// Runs the dispatcher on the calling thread and returns only after it has stopped. Setup runs from
// signal handling through the queue to the hooks, and teardown takes the watcher, the signal
// handling and the app in turn. FWK_FAILURE means a bad name or failed setup; a failing
// FwkOnInitialization passes its own status on.
eFwkStatus FwkDispatcherWithArguments(const char* appName, int argc, char** argv, const void* options) {
    (void)argc;
    (void)argv;
    (void)options;
    if (!ValidName(appName)) return FWK_FAILURE;
    // The handlers are in place before the queue exists: whoever sees the queue can signal it.
    if (!StartSignalHandling()) return FWK_FAILURE;
    int quitFd = ::eventfd(0, EFD_CLOEXEC);
    std::thread watcher;
    if (quitFd >= 0) watcher = std::thread(WatchSignals, quitFd);
    std::shared_ptr<App> app = CreateApp(appName);
    if (app) {
        AddMain(app);
    } else {
        TIRO_LOG(kFwkZone, "cannot create the queue %s", appName);
    }

    eFwkStatus result = FWK_SUCCESS;
    // A hook that is null is skipped, and a missing FwkOnInitialization counts as success. When
    // initialization fails, no later hook runs, not even FwkOnStop or FwkOnDestroy.
    const eFwkStatus init =
        !app ? FWK_FAILURE : FwkOnInitialization ? FwkOnInitialization(app->handle) : FWK_SUCCESS;
    if (!app) {
        result = FWK_FAILURE;
    } else if (init != FWK_SUCCESS) {
        TIRO_LOG(kFwkZone, "%s: FwkOnInitialization failed (%d)", appName, init);
        result = init;
    } else {
        if (FwkCreateStateMachine) FwkCreateStateMachine(app->handle);
        if (FwkSSFrameworkInterface) FwkSSFrameworkInterface(app->handle);
        if (FwkOnStart) FwkOnStart(app->handle);
        RunDispatchLoop(*app);
        if (FwkOnStop) FwkOnStop(app->handle);
        if (FwkOnDestroy) FwkOnDestroy(app->handle);
    }

    if (watcher.joinable()) {
        // An eventfd takes exactly eight bytes, hence the uint64_t. Without a successful write the
        // watcher would not wake, and a join would wait for ever.
        const uint64_t one = 1;
        if (::write(quitFd, &one, sizeof one) == sizeof one)
            watcher.join();
        else
            watcher.detach();
    }
    if (quitFd >= 0) ::close(quitFd);
    // This comes before DestroyApp: once the app has left g_mains, another dispatcher's watcher
    // can no longer wake its receiver while it is being closed.
    StopSignalHandling(app);
    DestroyApp(app);
    return result;
}

// Works from a callback or from another thread; a handle that is no longer known is ignored.
void FwkDispatcherStop(HFWKAPP hApp) {
    if (auto app = LookupApp(hApp)) {
        app->stop = true;
        WakeReceiver(*app->receiver);
    }
}

const char* FwkGetAppName(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    return app ? app->name.c_str() : nullptr;  // the name lives as long as the dispatcher
}

// ---- Tables -----------------------------------------------------------------------------------

eFwkStatus FwkAttachCallbacksToDispatcher(HFWKAPP hApp, const char* source,
                                          const _FwkProtocolCallbackHandler* table, uint32_t count) {
    auto app = LookupApp(hApp);
    if (!app || !ValidName(source) || (count > 0 && !table)) return FWK_FAILURE;
    // The whole table is checked before anything is stored, so a refused table leaves the existing
    // callbacks as they were.
    for (uint32_t i = 0; i < count; ++i)
        if (!table[i].callback) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    // An id already registered for this source gets the new callback.
    for (uint32_t i = 0; i < count; ++i) app->commands[{source, table[i].id}] = table[i].callback;
    return FWK_SUCCESS;
}

eFwkStatus FwkAttachCallbackToDispatcher(HFWKAPP hApp, const char* source, uint32_t id,
                                         FwkCallbackFn callback) {
    const _FwkProtocolCallbackHandler entry{id, callback};
    return FwkAttachCallbacksToDispatcher(hApp, source, &entry, 1);
}

// Fails when nothing was registered for the pair, unlike FwkDetachServiceFromDispatcher, which
// succeeds even if no entry matched.
eFwkStatus FwkDetachCallbackFromDispatcher(HFWKAPP hApp, const char* source, uint32_t id) {
    auto app = LookupApp(hApp);
    if (!app || !source) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    return app->commands.erase({source, id}) ? FWK_SUCCESS : FWK_FAILURE;
}

eFwkStatus FwkDetachServiceFromDispatcher(HFWKAPP hApp, const char* source) {
    auto app = LookupApp(hApp);
    if (!app || !source) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    for (auto it = app->commands.begin(); it != app->commands.end();) {
        if (it->first.first == source)
            it = app->commands.erase(it);
        else
            ++it;
    }
    return FWK_SUCCESS;
}

// ---- The message being handled ------------------------------------------------------------------

eFwkStatus FwkGetMsgData(HFWKAPP hApp, void* buf, uint32_t size) {
    auto app = LookupApp(hApp);
    if (!app || (size > 0 && !buf)) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    // There is a current message only while a callback runs; at other times the call fails.
    if (!app->current) return FWK_FAILURE;
    const auto& p = app->current->payload;
    // A short buffer gets a truncated copy and a long one keeps its tail, both with FWK_SUCCESS: 4
    // payload bytes read into 16 leave the last 12 untouched. FwkGetMsgLength gives the real size.
    const size_t n = std::min<size_t>(size, p.size());
    if (n) std::memcpy(buf, p.data(), n);
    return FWK_SUCCESS;
}

eFwkStatus FwkGetMsgLength(HFWKAPP hApp, uint32_t* length) {
    auto app = LookupApp(hApp);
    if (!app || !length) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    if (!app->current) return FWK_FAILURE;
    *length = static_cast<uint32_t>(app->current->payload.size());
    return FWK_SUCCESS;
}

// The pointer refers to text inside the current message, so it must be copied if needed after the
// callback returns. The same holds for FwkGetLastNotification.
const char* FwkGetMsgSrc(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return "";
    std::lock_guard<std::mutex> lock(app->mutex);
    return app->current ? app->current->src.c_str() : "";
}

// 0 also stands for an unknown handle or no current message, so it cannot be told apart from a
// message whose id is 0.
uint32_t FwkGetMsgProtocol(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return 0;
    std::lock_guard<std::mutex> lock(app->mutex);
    return app->current ? app->current->id : 0;
}

const char* FwkGetLastNotification(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return "";
    std::lock_guard<std::mutex> lock(app->mutex);
    return app->current ? app->current->notification.c_str() : "";
}

// ---- Defer queue --------------------------------------------------------------------------------

eFwkStatus FwkDeferMessage(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    if (!app->current) return FWK_FAILURE;
    // A copy is needed, since the loop's own message ends with this round. It stays here until
    // FwkRetrieveDeferMessage is called.
    app->deferred.push_back(*app->current);
    return FWK_SUCCESS;
}

eFwkStatus FwkRetrieveDeferMessage(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    if (app->deferred.empty()) return FWK_FAILURE;
    // Each call moves one message, the oldest, to the back of redeliver, so deferred messages come
    // back in the order they were put aside.
    app->redeliver.push_back(std::move(app->deferred.front()));
    app->deferred.pop_front();
    // A retrieve from another thread must not wait for the next queued message.
    WakeReceiver(*app->receiver);
    return FWK_SUCCESS;
}

// An unknown handle counts as an empty queue.
bool FwkIsDeferQueueEmpty(HFWKAPP hApp) { return FwkGetDeferQueueCnt(hApp) == 0; }

uint32_t FwkGetDeferQueueCnt(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return 0;
    std::lock_guard<std::mutex> lock(app->mutex);
    return static_cast<uint32_t>(app->deferred.size());
}

eFwkStatus FwkClearDeferMessages(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    // Messages already moved to redeliver are not affected and will still be dispatched.
    app->deferred.clear();
    return FWK_SUCCESS;
}

// ---- Thread-specific data -----------------------------------------------------------------------

eFwkStatus FwkSetThreadSpecificData(HFWKAPP hApp, void* data) {
    auto app = LookupApp(hApp);
    if (!app) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(app->mutex);
    // There is one pointer per dispatcher, whichever thread asks. It is stored as given, and
    // neither replacing it nor clearing it frees the old data.
    app->threadData = data;
    return FWK_SUCCESS;
}

void* FwkGetThreadSpecificData(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return nullptr;
    std::lock_guard<std::mutex> lock(app->mutex);
    return app->threadData;
}
