// The module simulator: a sandbox module root, the daemon started in it as a child process, and
// the peer services played as real queues of this process. Peers and scenarios register
// themselves (one file each), so a new peer or a new scenario touches no other file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fwk_types.h"

namespace sim {

// ---- Output -------------------------------------------------------------------------------------

// Prints one line for a person, prefixed with the seconds since the simulator started.
void Say(const std::string& text);
// printf-style text.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "62 F1 88 ...": the first `shown` bytes in hexadecimal, " ..." when there are more.
std::string HexBytes(const uint8_t* data, size_t length, size_t shown);

// ---- Message names --------------------------------------------------------------------------------

// Which way a message goes between a peer and the daemon. Most ids mean one thing whichever way
// they go; a diagnostic id is a request when the service sends it and an answer when it arrives.
enum class Way { kToPeer, kFromPeer };
// Name of a message id as the peer `queue` sees it ("" for any peer); "message" when unknown.
std::string MessageName(const std::string& queue, uint32_t id, Way way = Way::kToPeer);
// "WAKEUP_COMPLETE (0xF301)": the name and the id.
std::string MessageLabel(const std::string& queue, uint32_t id, Way way = Way::kToPeer);

// ---- Peers ----------------------------------------------------------------------------------------

struct Received {
    std::string src;
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

// A peer service: the receiver of a queue of its own name, on a thread of its own. Everything
// that arrives is printed by name and kept, so scenario steps can wait for it.
class Peer {
public:
    explicit Peer(std::string queue);
    virtual ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& name() const { return m_name; }
    bool Open();   // creates the queue and starts the receiving thread
    void Close();  // stops the thread and removes the queue

    // Takes the oldest message with this id not taken yet, waiting up to timeoutMs.
    bool WaitFor(uint32_t id, int timeoutMs, Received* out = nullptr);
    // Every message with this id received so far (taken or not).
    size_t Count(uint32_t id) const;
    // Sends from this peer (sender name = the peer's queue name) and prints what was sent.
    bool Send(const std::string& dest, uint32_t id, const void* data = nullptr, uint32_t length = 0,
              const std::string& details = "");
    // The same under another sender name: a service whose answer the daemon takes from the table
    // of that name.
    bool SendUnder(const std::string& senderName, const std::string& dest, uint32_t id, const void* data = nullptr,
                   uint32_t length = 0, const std::string& details = "");

protected:
    // Decoded payload for the printed line ("" for none).
    virtual std::string Describe(const Received& msg) const;
    // Automatic answers (a session request, ...); runs on the peer's thread after printing.
    virtual void OnMessage(const Received& msg);

private:
    void Loop();

    std::string m_name;
    HMCRECEIVER m_receiver = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Received> m_inbox;
    std::vector<bool> m_taken;
};

using PeerFactory = std::unique_ptr<Peer> (*)();
// Registers a peer kind; every registered peer is opened before the daemon starts.
struct PeerRegistration {
    PeerRegistration(const char* queue, PeerFactory factory);
};
struct PeerEntry {
    std::string queue;
    PeerFactory factory;
};
std::vector<PeerEntry>& PeerEntries();

// ---- Scenarios ---------------------------------------------------------------------------------------

struct Options {
    std::string root = "sandbox/module";
    std::string daemon;
    std::string scenario = "default";
    int seconds = 60;
    bool provisioned = false;
    // Block 5 of "/dev/hd0" holds a write-patrol budget started 31 days ago.
    bool agedPatrol = false;
    // The USB update: the state in which the daemon is killed with SIGKILL and started again
    // ("download": in the middle of the second package's copy; "installation": while
    // "update_part" writes the passive partition; "toggled": right after the partitions were
    // toggled; "manifest": the Wi-Fi provisioning's manifest GET; with phone_link_update "download": part way
    // through a package the phone app writes; "" none); a stick folder of the user's in place of the simulator's; a tree copied
    // over the fresh module; the VIN the vehicle publishes ("" none).
    std::string killIn;
    std::string stick;
    std::string moduleFiles;
    std::string vin;
};

class Context {
public:
    Context(const Options& options, std::map<std::string, Peer*> peers, pid_t daemon);

    const Options& options() const { return m_options; }
    pid_t daemon() const { return m_daemon; }
    // The daemon started again in place of the one that ended.
    void SetDaemon(pid_t pid) { m_daemon = pid; }
    // How the update the scenario played ended ("" none): printed in the run's last line.
    void SetOutcome(const std::string& outcome) { m_outcome = outcome; }
    const std::string& outcome() const { return m_outcome; }
    // The peer of that queue (aborts the scenario as failed when there is none).
    Peer& peer(const std::string& queue);

    // Publishes a notification as a peer process would (no dispatcher) and prints it.
    bool Publish(const std::string& notification, const void* data = nullptr, uint32_t size = 0,
                 const std::string& details = "");
    // Milliseconds left of the scenario's time (at most `wanted`).
    int Budget(int wanted) const;
    // Prints a step heading.
    void Step(const std::string& text);
    // Records an expectation; prints it when it fails. Returns `ok`. Once the scenario's time has
    // run out nothing is judged any more: a wait cut short at the deadline proves neither that a
    // message came nor that none did, so the scenario stops there (see RequireTime).
    bool Expect(bool ok, const std::string& what);
    // Stops the scenario when its time has run out, printing that `what` was not reached; a step
    // calls it before it states a fact from a wait that came back empty.
    void RequireTime(const std::string& what);
    // True once the scenario's time has run out.
    bool OutOfTime() const;
    // Expectations not met, the one not reached when the time ran out included.
    int failures() const { return m_failures; }
    // True when the scenario was stopped because its time ran out.
    bool stoppedByTime() const { return m_stoppedByTime; }
    // A line of the daemon's log (the log file), waited for up to timeoutMs until it stands there
    // `count` times.
    bool WaitForDaemonLog(const std::string& fragment, int timeoutMs, size_t count = 1) const;
    bool DaemonLogContains(const std::string& fragment) const;
    // How many times the daemon has logged the fragment so far.
    size_t DaemonLogCount(const std::string& fragment) const;
    std::string DaemonLogPath() const;

private:
    Options m_options;
    std::map<std::string, Peer*> m_peers;
    pid_t m_daemon;
    long long m_deadlineMs;
    int m_failures = 0;
    bool m_stoppedByTime = false;
    std::string m_outcome;
};

using ScenarioFn = void (*)(Context&);
struct ScenarioEntry {
    std::string name;
    std::string summary;
    ScenarioFn run;
    // What the scenario plays on a provisioned module, when that differs from `summary`.
    std::string provisionedSummary;
    // Played on a provisioned module whether or not --provisioned is given.
    bool provisionedModule = false;

    // The summary for a run on a module of that kind: a scenario with no summary of its own for
    // a provisioned module says so after its usual summary.
    std::string SummaryFor(bool provisioned) const;
};
struct ScenarioRegistration {
    ScenarioRegistration(const char* name, const char* summary, ScenarioFn run,
                         const char* provisionedSummary = nullptr, bool provisionedModule = false);
};
std::vector<ScenarioEntry>& ScenarioEntries();
// Runs the scenario; the number of failed expectations (an aborted scenario counts one more, one
// stopped by its time counts the expectation it did not reach).
int RunScenario(const ScenarioEntry& entry, Context& ctx);

// ---- The module and the daemon --------------------------------------------------------------------------

// Milliseconds since the simulator started.
long long NowMs();

// Locks the sandbox module root for this run, wipes it (only a folder the simulator made, or an
// empty one) and builds it; installs it as this process's module root. False with a printed
// reason on failure; when another run holds the root, nothing in it is changed and the reason
// names that run's pid.
bool BuildModule(const Options& options);
// Writes a file of the module (a module path) with that content, replacing it; false on failure.
bool WriteModuleFile(const std::string& modulePath, const std::string& content);
// The whole content of a module file ("" when it cannot be read).
std::string ReadModuleFile(const std::string& modulePath);
// Its size in bytes; -1 when it is not there.
long long ModuleFileSize(const std::string& modulePath);
// Module path of the daemon's log file.
extern const char* const kDaemonLogModulePath;
// The download cache, and the directive files a cloud update left in it that every sandbox
// starts with (the cloud manifest with its ".trans" and ".old" companions).
extern const char* const kDownloadCache;
extern const char* const kStaleCloudLists[3];

// Starts the daemon with TIRO_MODULE_ROOT set and the stand-ins' folder of this build first on
// its PATH, and with `settings` ("NAME=value") for this start only; -1 on failure. The daemon leads
// a process group of its own, which the programs it starts join.
pid_t StartDaemon(const Options& options, const std::vector<std::string>& settings = {});
// The daemon StartDaemon started last, a restarted one included (-1 before the first): the one a
// Ctrl-C takes down with the simulator. Safe in a signal handler.
pid_t LastStartedDaemon();
// SIGTERM, then waits (SIGKILL after timeoutMs). The exit status as waitpid gives it; -1 when it
// had to be killed.
int StopDaemon(pid_t pid, int timeoutMs);
// True while the child runs.
bool DaemonRunning(pid_t pid);

}  // namespace sim
