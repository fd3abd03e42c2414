// The application framework: dispatchers and their hooks, command and notification tables,
// message access inside a callback, child threads and thread-specific data, the defer queue,
// notifications, the persistence service "NS_NPPService", service sessions and timers.
//
// Every dispatcher owns the queue of its own name and handles one message at a time in arrival
// order: a command message goes to the callback attached for (source name, command id), a
// notification to every callback subscribed to its name (in subscription order); a message with
// no callback is dropped. The message accessors are valid only inside the callback.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"
#include "platform/mc.h"

extern "C" {
// Hooks of the application, looked up by name (weak references: a missing hook is skipped).
// FwkDispatcherWithArguments calls FwkOnInitialization, FwkCreateStateMachine,
// FwkSSFrameworkInterface and FwkOnStart in this order before the first message, and FwkOnStop
// and FwkOnDestroy after the loop ends.
eFwkStatus FwkOnInitialization(HFWKAPP hApp) __attribute__((weak));
eFwkStatus FwkOnStart(HFWKAPP hApp) __attribute__((weak));
eFwkStatus FwkOnStop(HFWKAPP hApp) __attribute__((weak));
eFwkStatus FwkOnDestroy(HFWKAPP hApp) __attribute__((weak));
eFwkStatus FwkOnDebugDump(HFWKAPP hApp) __attribute__((weak));
eFwkStatus FwkSSFrameworkInterface(HFWKAPP hApp) __attribute__((weak));
eFwkStatus FwkCreateStateMachine(HFWKAPP hApp) __attribute__((weak));
}

// ---- Dispatcher --------------------------------------------------------------------------------

// Runs the main dispatcher of the process named appName on the calling thread: creates the queue
// appName, calls the hooks and dispatches until SIGTERM or SIGINT arrives (or
// FwkDispatcherStop is called), then returns 0. Non-zero when the queue cannot be created or
// FwkOnInitialization fails. argv and options are accepted for the framework's own options.
eFwkStatus FwkDispatcherWithArguments(const char* appName, int argc, char** argv,
                                      const void* options);

// Asks a dispatcher loop to end after the message it is handling (any thread may call it).
void FwkDispatcherStop(HFWKAPP hApp);

// Name of the dispatcher (the process name for the main thread, the thread name for a child).
const char* FwkGetAppName(HFWKAPP hApp);

// ---- Tables ------------------------------------------------------------------------------------

eFwkStatus FwkAttachCallbacksToDispatcher(HFWKAPP hApp, const char* source,
                                          const _FwkProtocolCallbackHandler* table,
                                          uint32_t count);
eFwkStatus FwkAttachCallbackToDispatcher(HFWKAPP hApp, const char* source, uint32_t id,
                                         FwkCallbackFn callback);
eFwkStatus FwkDetachCallbackFromDispatcher(HFWKAPP hApp, const char* source, uint32_t id);
// Detaches every callback of this dispatcher whose source is `source`.
eFwkStatus FwkDetachServiceFromDispatcher(HFWKAPP hApp, const char* source);

// ---- The message being handled -----------------------------------------------------------------

// Copies min(size, message length) payload bytes into buf. Non-zero outside a callback or for a
// null buf with size > 0.
eFwkStatus FwkGetMsgData(HFWKAPP hApp, void* buf, uint32_t size);
// Payload length of the current message; non-zero status outside a callback.
eFwkStatus FwkGetMsgLength(HFWKAPP hApp, uint32_t* length);
// Source (sender) name of the current message; "" outside a callback.
const char* FwkGetMsgSrc(HFWKAPP hApp);
// Command id of the current message; 0 outside a callback.
uint32_t FwkGetMsgProtocol(HFWKAPP hApp);
// Notification name of the current message (a notification, or an NS_NPPService answer 24/33).
const char* FwkGetLastNotification(HFWKAPP hApp);

// ---- Defer queue ---------------------------------------------------------------------------------

// Keeps a copy of the current message aside.
eFwkStatus FwkDeferMessage(HFWKAPP hApp);
// Hands the oldest deferred message back: it is dispatched after the current callback returns,
// before any other queued message.
eFwkStatus FwkRetrieveDeferMessage(HFWKAPP hApp);
bool FwkIsDeferQueueEmpty(HFWKAPP hApp);
uint32_t FwkGetDeferQueueCnt(HFWKAPP hApp);
eFwkStatus FwkClearDeferMessages(HFWKAPP hApp);

// ---- Child threads -------------------------------------------------------------------------------

// Creates a framework child thread with its own dispatcher and queue named `name`. The start hook
// runs on the new thread with the start data as its current message (FwkGetMsgData); when it
// returns, the thread dispatches its queue. A start hook may also never return. The kernel thread
// name is the first 15 characters of `name` (a Linux limit); the queue keeps the whole name.
HFWKTHREAD FwkCreateChildThread(HFWKAPP parent, const char* name, FwkCallbackFn onStart,
                                FwkCallbackFn onStop);
eFwkStatus FwkStartChildThread(HFWKAPP parent, HFWKTHREAD thread, uint32_t length,
                               const void* data);
// Ends the thread's dispatcher, calls its stop hook and waits up to timeoutMs (0: a short default)
// for it to end; a start hook that never returns is left behind, detached, without hanging.
eFwkStatus FwkStopChildThread(HFWKAPP parent, HFWKTHREAD thread, uint32_t timeoutMs,
                              void* reserved);
eFwkStatus FwkDestroyChildThread(HFWKAPP parent, HFWKTHREAD thread);
// Application handle of a child thread (for tests and tools).
HFWKAPP FwkGetChildAppHandle(HFWKTHREAD thread);

eFwkStatus FwkSetThreadSpecificData(HFWKAPP hApp, void* data);
void* FwkGetThreadSpecificData(HFWKAPP hApp);

// ---- Notifications -------------------------------------------------------------------------------

// Subscriptions reach publishers in any process. A notification may be subscribed several times:
// every subscribed callback is called, in subscription order.
eFwkStatus FwkSubscribeNotificationsWithCallback(HFWKAPP hApp,
                                                 const _FwkNotificationCallbackHandler* table,
                                                 uint32_t count);
eFwkStatus FwkSubscribeNotificationWithCallback(HFWKAPP hApp, const char* name,
                                                FwkCallbackFn callback);
eFwkStatus FwkNPRegisterNotifications(HFWKAPP hApp, const _FwkNotificationsList* list,
                                      uint32_t count);
// Publishes to every subscriber. hApp may be null (a tool or peer without a dispatcher). The
// value of a notification registered with type 2 is also kept for FwkNPReadPersistedData.
eFwkStatus FwkNPPublishNotification(HFWKAPP hApp, const char* name, const void* data,
                                    uint32_t size);
// Asks for the kept value of a type-2 notification. The answer arrives later on this dispatcher
// as a message from "NS_NPPService": command 24 with the value as payload, or command 33 with
// the notification name as payload; FwkGetLastNotification gives the name in both.
eFwkStatus FwkNPReadPersistedData(HFWKAPP hApp, const char* name);

enum : uint32_t {
    NPS_GET_PERS_DATA_ACK = 24,
    NPS_GET_PERS_DATA_FAILED_ACK = 33,
};

// ---- Persistence service "NS_NPPService" -----------------------------------------------------

eFwkStatus FwkNPRegisterImmediatePersistNotification(HFWKAPP hApp, const char* name,
                                                     uint32_t size, uint32_t flag);
eFwkStatus FwkNPSetPersistentNotfnType(HFWKAPP hApp, const char* name, uint32_t category);
// Stores the record whole and crash-safe (temporary file, fsync, rename, fsync of the folder):
// a kill at any moment leaves the previous or the new record, never a mix. `sender` must be a
// sender opened on "NS_NPPService".
eFwkStatus NPPublishNotification(HMCSENDER sender, const char* publisher, const char* name,
                                 const void* data, uint32_t size);
// Blocking read of a stored record: 0 and exactly `size` bytes when a record of that size is
// stored; non-zero (buf untouched) when nothing or a record of another size is stored.
eFwkStatus NPSynchronousReadPersistentData(const char* publisher, const char* name, void* buf,
                                           uint32_t size, uint32_t category);

// ---- Services and sessions -------------------------------------------------------------------

// A service is a peer queue. Opening a session sends FWK_SESSION_OPEN_REQ to it; the service
// answers with command 1 (session opened, payload u32 session id), and the handler of that answer
// takes the session with FwkGetOpenSessionHandle. Command 3 tells that a session was closed.
enum : uint32_t {
    FWK_SESSION_OPENED = 1,
    FWK_SESSION_CLOSED = 3,
    FWK_SESSION_OPEN_REQ = 0xFFFF0001u,
    FWK_SESSION_CLOSE_REQ = 0xFFFF0003u,
};
HFWKSERVICE FwkOpenService(HFWKAPP hApp, const char* serviceName);  // null: no such service
eFwkStatus FwkCloseService(HFWKAPP hApp, HFWKSERVICE service);
eFwkStatus FwkOpenSession(HFWKAPP hApp, HFWKSERVICE service);
// Session from the current message (an answer with command 1); null otherwise.
HFWKSESSION FwkGetOpenSessionHandle(HFWKAPP hApp);
eFwkStatus FwkCloseSession(HFWKAPP hApp, HFWKSESSION session);
// Sends a command on a session; non-zero for a null session.
eFwkStatus FwkSendMsg(HFWKAPP hApp, HFWKSESSION session, uint32_t msgId, uint32_t length,
                      const void* data);

// ---- Timers ------------------------------------------------------------------------------------

struct NS_TimerInfo {
    uint32_t first_sec;       // first expiry after this many seconds ...
    uint32_t first_nsec;      // ... and nanoseconds
    uint32_t interval_sec;    // 0 and 0: one-shot
    uint32_t interval_nsec;
    uint32_t command;         // message id sent at expiry
    uint32_t reserved[3];
};
// Creates a timer that, at each expiry, sends `command` with source "TIMER" and no payload
// through `sender`. Null on failure (null info or sender).
HNSTIMER NS_TimerCreate(const NS_TimerInfo* info, uint32_t callbackKind, HMCSENDER sender);
// Arms (or re-arms) the timer; a one-shot timer may be armed again after it expired.
eFwkStatus NS_TimerSetTime(HNSTIMER timer, const NS_TimerInfo* info);
eFwkStatus NS_TimerDelete(HNSTIMER timer);

// ---- Framework version object -----------------------------------------------------------------

class CFwkVersion {
public:
    CFwkVersion(int major, int minor, int patch) : m_major(major), m_minor(minor), m_patch(patch) {}
    int major() const { return m_major; }
    int minor() const { return m_minor; }
    int patch() const { return m_patch; }

private:
    int m_major, m_minor, m_patch;
};
