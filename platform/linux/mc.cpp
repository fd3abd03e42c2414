// Named message queues over Unix-domain datagram sockets in the run folder "/var/run/nsfwk/".
//
// A queue is the socket file "q<hash of the name>.sock" (a hash keeps the path short whatever the
// name). The receiver binds it; a sender connects to it, so a queue that nobody serves (no file,
// or the file of a receiver that died) gives ECONNREFUSED/ENOENT and McOpenSender answers null.
// Every datagram carries a fixed header (kind, id, session, sender, destination and notification
// names) and the payload. Each receiver drains its socket on a pump thread into memory: the
// kernel keeps only a handful of datagrams per socket, and a callback that sends a burst to its
// own queue must not block on itself.
//
// Both ends are bounded, because the daemon runs for years beside peers it does not control:
// - what a receiver holds in memory is capped in messages and bytes (TIRO_QUEUE_MAX_MESSAGES,
//   TIRO_QUEUE_MAX_BYTES); beyond that an arriving message is dropped, and the drops are counted
//   and logged once per time the queue was full, not once per message;
// - a send waits at most TIRO_SEND_TIMEOUT_MS for room in the peer's socket. A peer that let it
//   time out is taken as stalled: later sends to it are tried without waiting and fail at once
//   until one goes through, so a peer that stops reading costs the sending thread one time-out,
//   not one per message. The stall is logged when it starts and, with the count of what was not
//   sent, when it ends (or as it stands when the process exits).
// Socket files of the queues a process still serves are removed when it exits.
#include "platform/mc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/fwk_internal.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/sandbox.h"
#include "platform/linux/settings.h"
#include "platform/nslog.h"

namespace fwk_internal {
namespace {

constexpr uint32_t kWireMagic = 0x4B57464Eu;  // "NFWK"
constexpr uint16_t kWireVersion = 1;
constexpr const char* kPersistenceService = "NS_NPPService";

struct WireHeader {
    uint32_t magic;
    uint16_t version;
    uint8_t kind;
    uint8_t reserved;
    uint32_t id;
    uint32_t session;
    uint32_t length;
    char src[FWK_NAME_MAX];
    char dest[FWK_NAME_MAX];
    char notification[FWK_NAME_MAX];
};
constexpr size_t kWireMax = sizeof(WireHeader) + FWK_MSG_MAX_PAYLOAD;

void CopyName(char (&dst)[FWK_NAME_MAX], const char* src) {
    std::memset(dst, 0, sizeof dst);
    if (src) std::strncpy(dst, src, sizeof dst - 1);
}

std::string NameOf(const char (&src)[FWK_NAME_MAX]) { return std::string(src, strnlen(src, FWK_NAME_MAX)); }

using plat::Fd;

bool FillAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
    if (path.size() >= sizeof(addr.sun_path)) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// The lock file that serialises bind, stale-file removal and unlink of one queue across processes.
class QueueLock {
public:
    explicit QueueLock(const std::string& path) : m_fd(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (m_fd.get() >= 0) {
            while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool ok() const { return m_fd.get() >= 0; }

private:
    Fd m_fd;  // closing the descriptor releases the lock
};

std::string LockPathOf(const std::string& queueName) {
    const std::string dir = RunFolder(false);
    return dir.empty() ? "" : dir + "q" + NameHash(queueName) + ".lock";
}

// A whole number from the environment within [least, most]; the default when unset or not a number.
uint64_t Setting(const char* name, uint64_t fallback, uint64_t least, uint64_t most) {
    bool malformed = false;
    const uint64_t value = plat::SettingNumber(name, fallback, least, most, &malformed);
    if (malformed)
        TIRO_LOG(kFwkZone, "setting %s=%s is not a number; %llu is used", name, std::getenv(name),
                 static_cast<unsigned long long>(fallback));
    return value;
}

// What one message costs a queue: its datagram (header and payload).
size_t Footprint(const Message& msg) { return sizeof(WireHeader) + msg.payload.size(); }

void EnsureExitCleanup();

}  // namespace

QueueLimits QueueLimitsFromSettings() {
    QueueLimits limits;
    limits.messages = static_cast<size_t>(Setting("TIRO_QUEUE_MAX_MESSAGES", kDefaultQueueMessages, 1, 1u << 24));
    // Never below one message of the largest size: such a message must always fit an empty queue.
    limits.bytes = static_cast<size_t>(Setting("TIRO_QUEUE_MAX_BYTES", kDefaultQueueBytes, kWireMax, 1ull << 34));
    return limits;
}

uint32_t SendTimeoutMsFromSettings() {
    // 0 would mean "wait for ever" to the kernel.
    return static_cast<uint32_t>(Setting("TIRO_SEND_TIMEOUT_MS", kDefaultSendTimeoutMs, 1, 60000));
}

// ---- Receiver ---------------------------------------------------------------------------------

class Receiver {
public:
    std::string name;
    std::string path;
    pid_t owner = 0;  // the process that bound the file (a forked child must not remove it)
    dev_t dev = 0;
    ino_t ino = 0;
    Fd sock;
    Fd wake;  // eventfd that ends the pump
    QueueLimits limits;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Message> queue;
    size_t queuedBytes = 0;  // Footprint of what the queue holds
    QueueStats stats;        // peaks and drops (the held figures are filled in when asked)
    bool full = false;       // dropping since the queue reached a bound
    uint64_t droppedWhileFull = 0;
    bool closed = false;
    bool wakePending = false;
    Message last;
    bool haveLast = false;

    std::mutex fileMutex;  // guards the removal of the socket file (Close or process exit)
    bool fileRemoved = false;

    std::thread pump;

    ~Receiver() { Close(); }

    void Pump() {
        std::vector<uint8_t> buf(kWireMax + 1);
        for (;;) {
            pollfd fds[2] = {{sock.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                TIRO_LOG(kFwkZone, "poll failed on queue %s: %s", name.c_str(), std::strerror(errno));
                break;
            }
            if (fds[1].revents) break;
            if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            for (;;) {
                const ssize_t got = ::recv(sock.get(), buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    break;  // EAGAIN: drained
                }
                Message msg;
                if (!Parse(buf.data(), static_cast<size_t>(got), msg)) continue;
                Keep(std::move(msg));
            }
        }
    }

    // Queues a message, or drops it when the queue is at one of its bounds.
    void Keep(Message msg) {
        const size_t size = Footprint(msg);
        size_t heldMessages = 0, heldBytes = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.size() < limits.messages && queuedBytes + size <= limits.bytes) {
                queuedBytes += size;
                queue.push_back(std::move(msg));
                stats.peakMessages = std::max(stats.peakMessages, queue.size());
                stats.peakBytes = std::max(stats.peakBytes, queuedBytes);
                cv.notify_all();
                return;
            }
            ++stats.dropped;
            ++droppedWhileFull;
            if (full) return;
            full = true;
            heldMessages = queue.size();
            heldBytes = queuedBytes;
        }
        TIRO_LOG(kFwkAlertZone, "queue %s is full (%zu messages, %zu bytes; bounds %zu and %zu): what arrives is "
                 "dropped until it has room", name.c_str(), heldMessages, heldBytes, limits.messages, limits.bytes);
    }

    // Called with the lock held after a message was taken out. The queue has room again once it
    // is down to half of both bounds, so a flood that keeps it at the brim ends a run of drops
    // now and then instead of once per message. The number of drops to log, or 0.
    uint64_t TookOne(size_t size) {
        queuedBytes -= size;
        if (!full || queue.size() > limits.messages / 2 || queuedBytes > limits.bytes / 2) return 0;
        full = false;
        const uint64_t dropped = droppedWhileFull;
        droppedWhileFull = 0;
        return dropped;
    }

    bool Parse(const uint8_t* data, size_t size, Message& msg) const {
        if (size > kWireMax || size < sizeof(WireHeader)) {
            TIRO_LOG(kFwkZone, "queue %s: dropped a datagram of %zu bytes", name.c_str(), size);
            return false;
        }
        WireHeader h;
        std::memcpy(&h, data, sizeof h);
        if (h.magic != kWireMagic || h.version != kWireVersion || h.length != size - sizeof h ||
            (h.kind != kMsgCommand && h.kind != kMsgNotification)) {
            TIRO_LOG(kFwkZone, "queue %s: dropped a malformed message", name.c_str());
            return false;
        }
        msg.dest = NameOf(h.dest);
        if (msg.dest != name) {  // another name with the same hash: not for us
            TIRO_LOG(kFwkZone, "queue %s: dropped a message for %s", name.c_str(), msg.dest.c_str());
            return false;
        }
        msg.kind = h.kind;
        msg.id = h.id;
        msg.session = h.session;
        msg.src = NameOf(h.src);
        msg.notification = NameOf(h.notification);
        msg.payload.assign(data + sizeof h, data + size);
        return true;
    }

    // Removes the socket file unless a newer receiver has replaced it, once.
    void RemoveFile() {
        std::lock_guard<std::mutex> guard(fileMutex);
        if (fileRemoved || ino == 0 || owner != ::getpid()) return;
        fileRemoved = true;
        QueueLock lock(LockPathOf(name));
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path.c_str());
    }

    void Close();
};

namespace {

// Every receiver that is open, for the removal of their files when the process exits.
std::mutex g_liveMutex;
std::set<Receiver*>& LiveReceivers() {
    static auto* live = new std::set<Receiver*>();  // outlives threads still running at exit
    return *live;
}

}  // namespace

void Receiver::Close() {
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return;
        closed = true;
        if (full) dropped = droppedWhileFull;
        cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        LiveReceivers().erase(this);
    }
    if (dropped)
        TIRO_LOG(kFwkAlertZone, "queue %s closed while full: %llu messages were dropped", name.c_str(),
                 static_cast<unsigned long long>(dropped));
    const uint64_t one = 1;
    if (wake.get() >= 0 && ::write(wake.get(), &one, sizeof one) < 0) {
        // The pump also ends when the socket is closed below; nothing more to do.
    }
    if (pump.joinable()) {
        if (pump.get_id() == std::this_thread::get_id())
            pump.detach();
        else
            pump.join();
    }
    RemoveFile();
    sock.reset();
}

uintptr_t NextHandleNumber() {
    static std::atomic<uintptr_t> next{0x10000};
    return next.fetch_add(1);
}

std::string NameHash(const std::string& name) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

bool ValidName(const char* name) { return name && name[0] && std::strlen(name) < FWK_NAME_MAX; }

std::string RunFolder(bool create) {
    std::string dir = plat::HostPath("/var/run/nsfwk/");
    if (!create) return dir;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        if (!plat::MakeHostDirs(dir, 0700)) {
            TIRO_LOG(kFwkZone, "cannot create the run folder %s: %s", dir.c_str(), std::strerror(errno));
            return "";
        }
        if (::lstat(dir.c_str(), &st) != 0) return "";
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        TIRO_LOG(kFwkZone, "run folder %s is not a folder of this user", dir.c_str());
        return "";
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return "";
    return dir;
}

std::string QueueSocketPath(const std::string& queueName) {
    return RunFolder(false) + "q" + NameHash(queueName) + ".sock";
}

std::shared_ptr<Receiver> OpenReceiver(const std::string& name) {
    if (!ValidName(name.c_str())) return nullptr;
    const std::string dir = RunFolder(true);
    if (dir.empty()) return nullptr;
    auto r = std::make_shared<Receiver>();
    r->name = name;
    r->path = QueueSocketPath(name);
    sockaddr_un addr;
    socklen_t addrLen;
    if (!FillAddress(r->path, addr, addrLen)) {
        TIRO_LOG(kFwkAlertZone, "socket path of queue %s is too long: %s", name.c_str(), r->path.c_str());
        return nullptr;
    }
    QueueLock lock(LockPathOf(name));
    if (!lock.ok()) return nullptr;
    r->sock.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (r->sock.get() < 0) return nullptr;
    if (::bind(r->sock.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
        if (errno != EADDRINUSE) {
            TIRO_LOG(kFwkZone, "cannot bind queue %s: %s", name.c_str(), std::strerror(errno));
            return nullptr;
        }
        // A socket file exists: a live receiver answers a connect, a dead one's file does not.
        Fd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) == 0) {
            TIRO_LOG(kFwkZone, "queue %s is already served", name.c_str());
            return nullptr;
        }
        ::unlink(r->path.c_str());
        if (::bind(r->sock.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
            TIRO_LOG(kFwkZone, "cannot bind queue %s: %s", name.c_str(), std::strerror(errno));
            return nullptr;
        }
    }
    struct stat st;
    if (::lstat(r->path.c_str(), &st) == 0) {
        r->dev = st.st_dev;
        r->ino = st.st_ino;
    }
    r->wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (r->wake.get() < 0) {
        r->ino = 0;  // the lock is held here: the destructor must not take it again
        ::unlink(r->path.c_str());
        return nullptr;
    }
    r->owner = ::getpid();
    r->limits = QueueLimitsFromSettings();
    EnsureExitCleanup();
    {
        std::lock_guard<std::mutex> live(g_liveMutex);
        LiveReceivers().insert(r.get());
    }
    Receiver* raw = r.get();
    r->pump = std::thread([raw] { raw->Pump(); });
    return r;
}

void CloseReceiver(const std::shared_ptr<Receiver>& receiver) {
    if (receiver) receiver->Close();
}

const std::string& ReceiverName(const Receiver& receiver) { return receiver.name; }

int ReceiveMessage(Receiver& r, Message& out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(r.mutex);
    auto ready = [&r] { return r.closed || r.wakePending || !r.queue.empty(); };
    if (timeoutMs < 0) {
        r.cv.wait(lock, ready);
    } else if (!r.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return kRecvTimeout;
    }
    if (r.closed) return kRecvClosed;
    if (!r.queue.empty()) {
        out = std::move(r.queue.front());
        r.queue.pop_front();
        const uint64_t dropped = r.TookOne(Footprint(out));
        lock.unlock();
        if (dropped)
            TIRO_LOG(kFwkAlertZone, "queue %s has room again: %llu messages were dropped while it was full",
                     r.name.c_str(), static_cast<unsigned long long>(dropped));
        return kRecvOk;
    }
    r.wakePending = false;
    return kRecvWoken;
}

QueueStats StatsOf(Receiver& r) {
    std::lock_guard<std::mutex> lock(r.mutex);
    QueueStats st = r.stats;
    st.messages = r.queue.size();
    st.bytes = r.queuedBytes;
    st.limits = r.limits;
    return st;
}

void WakeReceiver(Receiver& r) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.wakePending = true;
    r.cv.notify_all();
}

// ---- Sender -----------------------------------------------------------------------------------

namespace {

struct Sender {
    std::string queue;
    bool builtin = false;  // the in-library persistence service: no socket
    Fd sock;
    sockaddr_un addr;
    socklen_t addrLen = 0;
    uint32_t timeoutMs = kDefaultSendTimeoutMs;

    bool Connect() { return ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) == 0; }
};

// The queues seen stalled, by name, with the sends to each that were not made since. By name,
// not by sender: the layers above open a fresh sender for many of their sends.
class StallTable {
public:
    bool IsStalled(const std::string& queue) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notSent.count(queue) != 0;
    }
    // Counts a send that was not made; true when it is the one that found the queue stalled.
    bool CountNotSent(const std::string& queue) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto inserted = m_notSent.emplace(queue, 0);
        ++inserted.first->second;
        return inserted.second;
    }
    // Ends the stall; the sends that were not made during it (0 when it was not stalled).
    uint64_t End(const std::string& queue) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_notSent.find(queue);
        if (it == m_notSent.end()) return 0;
        const uint64_t n = it->second;
        m_notSent.erase(it);
        return n;
    }
    std::map<std::string, uint64_t> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notSent;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, uint64_t> m_notSent;
};

StallTable& Stalls() {
    static auto* table = new StallTable();  // outlives threads still running at exit
    return *table;
}

HandleTable<Sender>& Senders() {
    static auto* table = new HandleTable<Sender>();  // outlives threads still running at exit
    return *table;
}

HandleTable<Receiver>& Receivers() {
    static auto* table = new HandleTable<Receiver>();
    return *table;
}

}  // namespace

eFwkStatus SendMessage(HMCSENDER handle, uint8_t kind, const char* src, uint32_t id,
                       const char* notification, uint32_t session, uint32_t length,
                       const void* data) {
    std::shared_ptr<Sender> s = Senders().Get(handle);
    if (!s) return FWK_FAILURE;
    if (length > FWK_MSG_MAX_PAYLOAD || (length > 0 && !data)) {
        TIRO_LOG(kFwkZone, "refused a message of %u bytes to %s", length, s->queue.c_str());
        return FWK_FAILURE;
    }
    if (s->builtin) {
        TIRO_LOG(kFwkZone, "%s takes no plain messages", s->queue.c_str());
        return FWK_FAILURE;
    }
    std::vector<uint8_t> buf(sizeof(WireHeader) + length);
    WireHeader h;
    std::memset(&h, 0, sizeof h);
    h.magic = kWireMagic;
    h.version = kWireVersion;
    h.kind = kind;
    h.id = id;
    h.session = session;
    h.length = length;
    CopyName(h.src, src);
    CopyName(h.dest, s->queue.c_str());
    CopyName(h.notification, notification);
    std::memcpy(buf.data(), &h, sizeof h);
    if (length) std::memcpy(buf.data() + sizeof h, data, length);
    // A queue seen stalled gets no more waiting: the send is only tried.
    const bool stalled = Stalls().IsStalled(s->queue);
    const int flags = MSG_NOSIGNAL | (stalled ? MSG_DONTWAIT : 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t sent;
        do {
            sent = ::send(s->sock.get(), buf.data(), buf.size(), flags);
        } while (sent < 0 && errno == EINTR);
        if (sent == static_cast<ssize_t>(buf.size())) {
            if (stalled) {
                const uint64_t notSent = Stalls().End(s->queue);
                if (notSent)
                    TIRO_LOG(kFwkAlertZone, "queue %s reads again: %llu messages were not sent to it while it did not read",
                             s->queue.c_str(), static_cast<unsigned long long>(notSent));
            }
            return FWK_SUCCESS;
        }
        const int err = sent < 0 ? errno : EMSGSIZE;
        // The receiver went away; a new one may serve the same name now.
        if (attempt == 0 && (err == ECONNREFUSED || err == ENOTCONN || err == ECONNRESET) && s->Connect())
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // Its socket is full: the peer does not read. One line when the stall starts, one
            // with the count when it ends; nothing per message.
            if (Stalls().CountNotSent(s->queue))
                TIRO_LOG(kFwkAlertZone, "queue %s does not read: message %u waited %u ms and was not sent; messages to "
                         "it fail at once until it reads again", s->queue.c_str(), id, s->timeoutMs);
            return FWK_FAILURE;
        }
        TIRO_LOG(kFwkZone, "send of %u to %s failed: %s", id, s->queue.c_str(), std::strerror(err));
        break;
    }
    return FWK_FAILURE;
}

namespace {

// At exit: the socket files of the queues still served are removed (a clean stop leaves no
// stale queue behind), and stalls still on are logged with their counts as they stand.
void CleanUpAtExit() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    for (const auto& stall : Stalls().All())
        TIRO_LOG(kFwkAlertZone, "queue %s still does not read: %llu messages were not sent to it", stall.first.c_str(),
                 static_cast<unsigned long long>(stall.second));
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (Receiver* r : LiveReceivers()) r->RemoveFile();
}

void EnsureExitCleanup() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(CleanUpAtExit); });
}

}  // namespace

void RunQueueExitCleanUp() { CleanUpAtExit(); }

bool ReceiverStats(HMCRECEIVER receiver, QueueStats& out) {
    std::shared_ptr<Receiver> r = Receivers().Get(receiver);
    if (!r) return false;
    out = StatsOf(*r);
    return true;
}

eFwkStatus SendToQueue(const std::string& queue, uint8_t kind, const char* src, uint32_t id,
                       const char* notification, uint32_t session, uint32_t length,
                       const void* data) {
    HMCSENDER s = McOpenSender(queue.c_str());
    if (!s) return FWK_FAILURE;
    const eFwkStatus st = SendMessage(s, kind, src, id, notification, session, length, data);
    McClose(s);
    return st;
}

}  // namespace fwk_internal

using namespace fwk_internal;

HMCSENDER McOpenSender(const char* queueName) {
    if (!ValidName(queueName)) return nullptr;
    auto s = std::make_shared<Sender>();
    s->queue = queueName;
    if (s->queue == kPersistenceService) {
        s->builtin = true;
        return Senders().Add(std::move(s));
    }
    if (!FillAddress(QueueSocketPath(queueName), s->addr, s->addrLen)) return nullptr;
    s->sock.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s->sock.get() < 0) return nullptr;
    if (!s->Connect()) return nullptr;  // no queue, or the file of a receiver that is gone
    EnsureExitCleanup();
    // A receiver that stops draining holds its sender for a short bound only.
    s->timeoutMs = SendTimeoutMsFromSettings();
    timeval tv{static_cast<time_t>(s->timeoutMs / 1000), static_cast<suseconds_t>((s->timeoutMs % 1000) * 1000)};
    ::setsockopt(s->sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int sndbuf = 512 * 1024;
    ::setsockopt(s->sock.get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    return Senders().Add(std::move(s));
}

eFwkStatus McSend(HMCSENDER sender, const char* senderName, uint32_t msgId, uint32_t length,
                  const void* data) {
    return SendMessage(sender, kMsgCommand, senderName, msgId, nullptr, 0, length, data);
}

void McClose(HMCSENDER sender) { Senders().Remove(sender); }

const char* McGetQueueName(HMCSENDER sender) {
    std::shared_ptr<Sender> s = Senders().Get(sender);
    return s ? s->queue.c_str() : "";  // the table keeps the sender (and its name) until McClose
}

HMCRECEIVER McOpenReceiver(const char* queueName) {
    // The persistence service lives in the library; a queue of that name could never be reached.
    if (!ValidName(queueName) || std::strcmp(queueName, kPersistenceService) == 0) return nullptr;
    std::shared_ptr<Receiver> r = OpenReceiver(queueName);
    return r ? Receivers().Add(std::move(r)) : nullptr;
}

static eFwkStatus Receive(HMCRECEIVER receiver, char* src, uint32_t srcSize, uint32_t* msgId,
                          void* msgBuf, uint32_t msgBufSize, int timeoutMs) {
    std::shared_ptr<Receiver> r = Receivers().Get(receiver);
    if (!r) return FWK_FAILURE;
    Message msg;
    int st;
    do {
        st = ReceiveMessage(*r, msg, timeoutMs);
    } while (st == kRecvWoken);
    if (st == kRecvTimeout) return 1;
    if (st != kRecvOk) return FWK_FAILURE;
    if (src && srcSize) {
        std::strncpy(src, msg.src.c_str(), srcSize - 1);
        src[srcSize - 1] = '\0';
    }
    if (msgId) *msgId = msg.id;
    if (msgBuf && msgBufSize && !msg.payload.empty())
        std::memcpy(msgBuf, msg.payload.data(), std::min<size_t>(msgBufSize, msg.payload.size()));
    std::lock_guard<std::mutex> lock(r->mutex);
    r->last = std::move(msg);
    r->haveLast = true;
    return FWK_SUCCESS;
}

eFwkStatus McReceive(HMCRECEIVER receiver, char* src, uint32_t srcSize, uint32_t* msgId,
                     void* msgBuf, uint32_t msgBufSize) {
    return Receive(receiver, src, srcSize, msgId, msgBuf, msgBufSize, -1);
}

eFwkStatus McReceiveTimed(HMCRECEIVER receiver, char* src, uint32_t srcSize, uint32_t* msgId,
                          void* msgBuf, uint32_t msgBufSize, uint32_t timeoutMs) {
    return Receive(receiver, src, srcSize, msgId, msgBuf, msgBufSize,
                   static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF)));
}

eFwkStatus McGetData(HMCRECEIVER receiver, void* out, uint32_t size, uint32_t* length) {
    std::shared_ptr<Receiver> r = Receivers().Get(receiver);
    if (!r) return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(r->mutex);
    if (!r->haveLast) return FWK_FAILURE;
    const uint32_t len = static_cast<uint32_t>(r->last.payload.size());
    if (size > 0 && !out) return FWK_FAILURE;
    if (len && size) std::memcpy(out, r->last.payload.data(), std::min(len, size));
    if (length) *length = len;
    return FWK_SUCCESS;
}

uint32_t McGetLength(HMCRECEIVER receiver) {
    std::shared_ptr<Receiver> r = Receivers().Get(receiver);
    if (!r) return 0;
    std::lock_guard<std::mutex> lock(r->mutex);
    return r->haveLast ? static_cast<uint32_t>(r->last.payload.size()) : 0;
}

void McCloseReceiver(HMCRECEIVER receiver) {
    std::shared_ptr<Receiver> r = Receivers().Remove(receiver);
    if (r) r->Close();
}
