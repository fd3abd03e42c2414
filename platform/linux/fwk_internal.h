// Internals shared by the framework stand-in's own files (mc.cpp, dispatcher.cpp, fwk_threads.cpp,
// notifications.cpp, persistence.cpp, sessions.cpp, timers.cpp). Nothing outside platform/ and its
// tests includes this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fwk_types.h"

namespace fwk_internal {

// Log zone of the framework, its threads and exceptions.
constexpr unsigned kFwkZone = 55;
// Stalled peers and full queues are logged in the error zone, which every program enables: an
// operator must see them without turning the framework's own zone on.
constexpr unsigned kFwkAlertZone = 31;

// ---- Handles ----------------------------------------------------------------------------------

// Handles are small numbers, never addresses: a stale or foreign handle finds nothing instead of
// freed memory, and a handle is never reused for another object.
uintptr_t NextHandleNumber();

template <typename T>
class HandleTable {
public:
    void* Add(std::shared_ptr<T> obj) {
        const uintptr_t id = NextHandleNumber();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items[id] = std::move(obj);
        return reinterpret_cast<void*>(id);
    }
    std::shared_ptr<T> Get(const void* handle) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(reinterpret_cast<uintptr_t>(handle));
        return it == m_items.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(const void* handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_items.find(reinterpret_cast<uintptr_t>(handle));
        if (it == m_items.end()) return nullptr;
        std::shared_ptr<T> obj = std::move(it->second);
        m_items.erase(it);
        return obj;
    }
    std::vector<std::shared_ptr<T>> All() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::shared_ptr<T>> out;
        for (const auto& kv : m_items) out.push_back(kv.second);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<T>> m_items;
};

// ---- Messages and queues ------------------------------------------------------------------------

enum MsgKind : uint8_t {
    kMsgCommand = 1,
    kMsgNotification = 2,
};

struct Message {
    uint8_t kind = kMsgCommand;
    uint32_t id = 0;
    uint32_t session = 0;
    std::string src;           // sender name
    std::string dest;          // queue name the sender addressed
    std::string notification;  // notification name (notifications and persistence answers)
    std::vector<uint8_t> payload;
};

// 64-bit FNV-1a of a name, as 16 lowercase hex digits: socket, lock and registry file names.
std::string NameHash(const std::string& name);

// Host path of the run folder ("/var/run/nsfwk/" under the module root, with a trailing "/").
// With create, the folder is made (mode 0700) when missing; "" when it cannot be used.
std::string RunFolder(bool create);

// Host path of the socket of a queue.
std::string QueueSocketPath(const std::string& queueName);

// A name that fits the transport (not empty, shorter than FWK_NAME_MAX).
bool ValidName(const char* name);

class Receiver;

// Bounds of what one receiver holds in memory. Defaults of the settings TIRO_QUEUE_MAX_MESSAGES and
// TIRO_QUEUE_MAX_BYTES (bytes of header and payload); the byte bound is never below one message
// of the largest size.
constexpr size_t kDefaultQueueMessages = 1024;
constexpr size_t kDefaultQueueBytes = 8u << 20;
struct QueueLimits {
    size_t messages = kDefaultQueueMessages;
    size_t bytes = kDefaultQueueBytes;
};
QueueLimits QueueLimitsFromSettings();

// Longest wait of one send for room in the peer's socket (setting TIRO_SEND_TIMEOUT_MS).
constexpr uint32_t kDefaultSendTimeoutMs = 100;
uint32_t SendTimeoutMsFromSettings();

// What a receiver holds now, the most it ever held, and the messages it dropped at its bounds.
struct QueueStats {
    size_t messages = 0;
    size_t bytes = 0;
    size_t peakMessages = 0;
    size_t peakBytes = 0;
    uint64_t dropped = 0;
    QueueLimits limits;
};
QueueStats StatsOf(Receiver& receiver);
// The same for a receiver handle (McOpenReceiver); false for an unknown handle.
bool ReceiverStats(HMCRECEIVER receiver, QueueStats& out);

// Opens the queue `name` (null when the name is taken by a live receiver or the run folder cannot
// be used). The receiver drains its socket on its own thread so that senders never wait on it;
// beyond its bounds it drops what arrives. Its socket file is removed when it is closed or, if
// it is still open then, when the process exits.
std::shared_ptr<Receiver> OpenReceiver(const std::string& name);
void CloseReceiver(const std::shared_ptr<Receiver>& receiver);
const std::string& ReceiverName(const Receiver& receiver);

enum RecvStatus : int {
    kRecvOk = 0,
    kRecvTimeout = 1,
    kRecvWoken = 2,
    kRecvClosed = -2,
};
// Takes the next message; timeoutMs < 0 waits for ever. kRecvWoken after WakeReceiver.
int ReceiveMessage(Receiver& receiver, Message& out, int timeoutMs);
void WakeReceiver(Receiver& receiver);

// Sends one message through a sender handle (McOpenSender).
eFwkStatus SendMessage(HMCSENDER sender, uint8_t kind, const char* src, uint32_t id,
                       const char* notification, uint32_t session, uint32_t length,
                       const void* data);
// Opens a sender to `queue`, sends and closes it. Non-zero when the queue does not exist.
eFwkStatus SendToQueue(const std::string& queue, uint8_t kind, const char* src, uint32_t id,
                       const char* notification, uint32_t session, uint32_t length,
                       const void* data);

// ---- Dispatchers ------------------------------------------------------------------------------

struct App {
    std::string name;
    std::shared_ptr<Receiver> receiver;
    void* handle = nullptr;
    std::atomic<bool> stop{false};

    std::mutex mutex;  // guards everything below
    std::map<std::pair<std::string, uint32_t>, FwkCallbackFn> commands;
    std::vector<std::pair<std::string, FwkCallbackFn>> subscriptions;
    std::deque<Message> deferred;
    std::deque<Message> redeliver;  // retrieved from the defer queue, dispatched first
    const Message* current = nullptr;
    void* threadData = nullptr;
};

// Creates a dispatcher with its queue and registers its handle; null when the queue cannot be made.
std::shared_ptr<App> CreateApp(const std::string& name);
// Removes the handle, closes the queue and drops the app's subscription entries.
void DestroyApp(const std::shared_ptr<App>& app);
std::shared_ptr<App> LookupApp(HFWKAPP hApp);

// Dispatches until the app's stop flag is set or its queue is closed.
void RunDispatchLoop(App& app);
// Calls `fn` with the message as the app's current message (exceptions are caught and logged).
eFwkStatus CallWithMessage(App& app, const Message& msg, FwkCallbackFn fn);

// Service side of sessions: answers an open or close request that no callback handles.
bool AnswerSessionRequest(App& app, const Message& msg);

// Removes every subscription entry of this queue from the registry.
void RemoveSubscriptionEntries(const std::string& queueName);

// Values of type-2 notifications (persistence.cpp).
bool KeepNotificationValue(const std::string& name, const void* data, uint32_t size);
bool ReadNotificationValue(const std::string& name, std::vector<uint8_t>& out);

// The queue layer's clean-up at the end of the process (socket files of the queues still served,
// stalls still on). Runs once, at exit or at plat::EndProcess, whichever comes first.
void RunQueueExitCleanUp();

}  // namespace fwk_internal
