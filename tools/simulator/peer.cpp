// Peers, registries, output and the scenario context of the simulator.
#include <sys/wait.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/fwk.h"
#include "platform/mc.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/sim.h"

namespace sim {
namespace {

// Provides the simulator's message endpoints, its timestamped output, the tables in which peers
// and scenarios register, and the Context that holds a scenario to one deadline. Each open Peer
// has a receive thread that prints a message, lets OnMessage answer it and then puts it in the
// inbox, from which the scenario's thread takes it with WaitFor; m_mutex guards that inbox.
// Failures gather in the Context: Expect counts them, while lost time or an unknown peer leaves
// the scenario by an exception that RunScenario catches.
const auto g_start = std::chrono::steady_clock::now();
// The peers' receive threads print as well as the scenario, so each line is written under this
// lock.
std::mutex g_sayMutex;
// Also bounds how long Close waits for an idle receive thread, which looks at m_stop between
// polls.
const uint32_t kReceivePollMs = 100;

}  // namespace

// The steady clock keeps deadlines and time stamps unaffected when the system's wall clock is set.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start)
        .count();
}

void Say(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_sayMutex);
    // Read under the lock, so the stamps never run backwards from one line to the next. 12345 ms
    // prints as "[ 12.345]".
    const long long ms = NowMs();
    std::printf("[%3lld.%03lld] %s\n", ms / 1000, ms % 1000, text.c_str());
    std::fflush(stdout);
}

std::string Format(const char* fmt, ...) {
    // Text beyond 1023 characters is cut off, so callers with strings of unknown length append
    // them outside Format.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string HexBytes(const uint8_t* data, size_t length, size_t shown) {
    std::string out;
    // With the bytes 01 AB 10 and shown 2 the result is "01 AB ...".
    for (size_t i = 0; i < length && i < shown; ++i) out += Format(i == 0 ? "%02X" : " %02X", data[i]);
    if (length > shown) out += " ...";
    return out;
}

// ---- Peer --------------------------------------------------------------------------------------

Peer::Peer(std::string queue) : m_name(std::move(queue)) {}

// The thread has to be joined before the members go: destroying a joinable std::thread terminates
// the program.
Peer::~Peer() { Close(); }

bool Peer::Open() {
    // Opened before the thread starts, because Loop uses m_receiver without a lock. On failure no
    // thread exists.
    m_receiver = McOpenReceiver(m_name.c_str());
    if (m_receiver == nullptr) return false;
    m_stop = false;
    m_thread = std::thread(&Peer::Loop, this);
    return true;
}

void Peer::Close() {
    // The order matters: the thread is told to stop and joined before the receiver it reads from
    // is closed. A second call finds nothing to join or close.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_receiver != nullptr) McCloseReceiver(m_receiver);
    m_receiver = nullptr;
}

void Peer::Loop() {
    while (!m_stop.load()) {
        char src[FWK_NAME_MAX] = {};
        uint32_t id = 0;
        // No buffer is passed here; the payload is fetched afterwards, once its length is known.
        const eFwkStatus st = McReceiveTimed(m_receiver, src, sizeof src, &id, nullptr, 0, kReceivePollMs);
        if (st == 1) continue;  // nothing within the poll time
        // Any other status ends the thread, and WaitFor can then find only what is already in the
        // inbox.
        if (st != FWK_SUCCESS) break;
        Received msg;
        msg.src = src;
        msg.id = id;
        msg.payload.resize(McGetLength(m_receiver));
        if (!msg.payload.empty()) McGetData(m_receiver, msg.payload.data(), static_cast<uint32_t>(msg.payload.size()), nullptr);
        std::string line = m_name + " <- " + MessageLabel(m_name, id) + " from " + msg.src;
        const std::string details = Describe(msg);
        if (!details.empty()) line += ": " + details;
        // Printed before OnMessage runs, so that a message appears in the output ahead of its
        // automatic answers.
        Say(line);
        // Automatic answers go out before a waiting step sees the message, so a step that
        // follows (a request on a just-granted session) never overtakes them.
        OnMessage(msg);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // m_inbox and m_taken grow together under the lock, as WaitFor uses one index for
            // both. OnMessage has already run by then without the lock, so answering does not
            // block a waiting step.
            m_inbox.push_back(msg);
            m_taken.push_back(false);
        }
        m_cv.notify_all();
    }
}

bool Peer::WaitFor(uint32_t id, int timeoutMs, Received* out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t found = 0;
    // The condition is tested before any sleep, so a message that came earlier is found at once,
    // even with a timeout of 0. The oldest one not yet taken wins.
    const bool ok = m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), [&] {
        for (size_t i = 0; i < m_inbox.size(); ++i) {
            if (!m_taken[i] && m_inbox[i].id == id) {
                found = i;
                return true;
            }
        }
        return false;
    });
    if (!ok) return false;
    // Marked, not removed: two messages with the same id satisfy two waits, one message only one,
    // and Count still sees them all.
    m_taken[found] = true;
    if (out != nullptr) *out = m_inbox[found];
    return true;
}

size_t Peer::Count(uint32_t id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const Received& m : m_inbox)
        if (m.id == id) ++n;
    return n;
}

bool Peer::Send(const std::string& dest, uint32_t id, const void* data, uint32_t length, const std::string& details) {
    return SendUnder(m_name, dest, id, data, length, details);
}

bool Peer::SendUnder(const std::string& senderName, const std::string& dest, uint32_t id, const void* data,
                     uint32_t length, const std::string& details) {
    // A sender is opened for each message and closed again, so no connection to a queue is kept
    // between sends.
    HMCSENDER sender = McOpenSender(dest.c_str());
    bool ok = false;
    if (sender != nullptr) {
        ok = McSend(sender, senderName.c_str(), id, length, data) == FWK_SUCCESS;
        McClose(sender);
    }
    std::string line = m_name + " -> " + MessageLabel(m_name, id, Way::kFromPeer) + " to " + dest;
    // The message carries senderName, while the printed line starts with the peer that really sent
    // it.
    if (senderName != m_name) line += " as " + senderName;
    if (!details.empty()) line += ": " + details;
    if (!ok) line += "  [NOT SENT: no queue " + dest + "]";
    Say(line);
    return ok;
}

std::string Peer::Describe(const Received& msg) const {
    if (msg.payload.empty()) return "";
    return Format("%zu bytes", msg.payload.size());
}

void Peer::OnMessage(const Received&) {}

std::vector<PeerEntry>& PeerEntries() {
    // Built on first use, because registration objects in other source files may run their
    // constructors before this file's globals exist.
    static std::vector<PeerEntry> entries;
    return entries;
}

PeerRegistration::PeerRegistration(const char* queue, PeerFactory factory) {
    PeerEntries().push_back({queue, factory});
}

std::vector<ScenarioEntry>& ScenarioEntries() {
    // Built on first use for the same reason as the peer table.
    static std::vector<ScenarioEntry> entries;
    return entries;
}

ScenarioRegistration::ScenarioRegistration(const char* name, const char* summary, ScenarioFn run,
                                           const char* provisionedSummary, bool provisionedModule) {
    ScenarioEntries().push_back(
        {name, summary, run, provisionedSummary != nullptr ? provisionedSummary : "", provisionedModule});
}

std::string ScenarioEntry::SummaryFor(bool provisioned) const {
    if (!provisioned) return summary;
    return provisionedSummary.empty() ? summary + " (provisioned module)" : provisionedSummary;
}

// ---- Context ------------------------------------------------------------------------------------

namespace {
// Neither type derives from std::exception, so a scenario that catches std::exception does not
// swallow them.
struct ScenarioAborted {};
struct ScenarioOutOfTime {};
}  // namespace

Context::Context(const Options& options, std::map<std::string, Peer*> peers, pid_t daemon)
    : m_options(options),
      m_peers(std::move(peers)),
      m_daemon(daemon),
      m_deadlineMs(NowMs() + static_cast<long long>(options.seconds) * 1000) {}

// A reference cannot stand for "no such peer", so an unknown queue counts as a failure and ends
// the scenario.
Peer& Context::peer(const std::string& queue) {
    auto it = m_peers.find(queue);
    if (it == m_peers.end()) {
        Expect(false, "the simulator plays " + queue);
        throw ScenarioAborted();
    }
    return *it->second;
}

bool Context::Publish(const std::string& notification, const void* data, uint32_t size, const std::string& details) {
    const bool ok = FwkNPPublishNotification(nullptr, notification.c_str(), data, size) == FWK_SUCCESS;
    std::string line = "notify " + notification;
    if (!details.empty()) line += ": " + details;
    if (!ok) line += "  [NOT PUBLISHED]";
    Say(line);
    return ok;
}

int Context::Budget(int wanted) const {
    const long long left = m_deadlineMs - NowMs();
    if (left <= 0) return 0;
    // With 3000 ms left, a wish for 5000 gives 3000 and one for 1000 gives 1000. The comparison is
    // made in long long, before the value is narrowed.
    return static_cast<int>(left < wanted ? left : wanted);
}

void Context::Step(const std::string& text) { Say("== " + text); }

bool Context::OutOfTime() const { return NowMs() >= m_deadlineMs; }

void Context::RequireTime(const std::string& what) {
    // Before the deadline this call has no effect; after it, the failure is counted and control
    // does not return to the caller.
    if (!OutOfTime()) return;
    ++m_failures;
    m_stoppedByTime = true;
    Say(Format("!! the time ran out (--seconds %d) before: ", m_options.seconds) + what);
    throw ScenarioOutOfTime();
}

bool Context::Expect(bool ok, const std::string& what) {
    // The time is checked first, so once the deadline has passed even a met expectation ends the
    // scenario.
    RequireTime(what);
    if (!ok) {
        ++m_failures;
        Say("!! expected: " + what);
    }
    return ok;
}

std::string Context::DaemonLogPath() const { return plat::HostPath(kDaemonLogModulePath); }

bool Context::DaemonLogContains(const std::string& fragment) const { return DaemonLogCount(fragment) > 0; }

size_t Context::DaemonLogCount(const std::string& fragment) const {
    std::ifstream in(DaemonLogPath());
    std::stringstream s;
    s << in.rdbuf();
    const std::string log = s.str();
    size_t n = 0;
    // The search resumes one character further on, so overlapping hits count: "aa" occurs twice in
    // "aaa". A log that cannot be opened reads as empty and gives 0.
    for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++n;
    return n;
}

bool Context::WaitForDaemonLog(const std::string& fragment, int timeoutMs, size_t count) const {
    for (int waited = 0;; waited += 20) {
        if (DaemonLogCount(fragment) >= count) return true;
        // Tested after the count, so even a timeout of 0 looks once. With 50 the log is checked at
        // 0, 20, 40 and 60 ms of sleep; the time spent reading it is not included.
        if (waited >= timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs a scenario; an aborted one, or one whose time ran out, counts as failed.
int RunScenario(const ScenarioEntry& entry, Context& ctx) {
    // Both exceptions were counted as failures before they were thrown, so the handlers only
    // report. Other exceptions pass through to the caller.
    try {
        entry.run(ctx);
    } catch (const ScenarioAborted&) {
        Say("!! scenario " + entry.name + " aborted");
    } catch (const ScenarioOutOfTime&) {
        Say("!! scenario " + entry.name + " stopped there: the rest of it was not played");
    }
    return ctx.failures();
}

}  // namespace sim
