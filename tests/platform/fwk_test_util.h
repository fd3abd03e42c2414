// Helpers of the framework tests: recording callbacks, dispatchers on child threads, the
// application hooks of this test program and peer processes (this program started again in a
// role, see test_fwk_peer.cpp).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fwk.h"
#include "tests/support/sentinel.h"

namespace fwk_test {

// What a recording callback saw.
struct Seen {
    int tag;
    std::string app;
    std::string src;
    uint32_t id;
    std::string notification;
    std::string payload;
};

class Recorder {
public:
    static Recorder& Get();
    void Add(Seen s);
    // Waits until at least n records are there (false after timeoutMs).
    bool WaitFor(size_t n, int timeoutMs = 5000);
    // Waits until at least n records carry the tag (false after timeoutMs).
    bool WaitForTag(int tag, size_t n, int timeoutMs = 5000);
    std::vector<Seen> All();
    void Clear();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Seen> m_seen;
};

// A callback that records the current message under the tag N.
template <int N>
eFwkStatus Rec(HFWKAPP hApp) {
    Seen s;
    s.tag = N;
    s.app = FwkGetAppName(hApp) ? FwkGetAppName(hApp) : "";
    s.src = FwkGetMsgSrc(hApp);
    s.id = FwkGetMsgProtocol(hApp);
    s.notification = FwkGetLastNotification(hApp);
    uint32_t len = 0;
    if (FwkGetMsgLength(hApp, &len) == FWK_SUCCESS && len) {
        s.payload.resize(len);
        FwkGetMsgData(hApp, &s.payload[0], len);
    }
    Recorder::Get().Add(std::move(s));
    return FWK_SUCCESS;
}

// The sentinel of "nothing else arrives" checks (tests/support/sentinel.h), recorded under
// kSentinelTag by a dispatcher that attached it: once it is recorded, every message sent to that
// queue before it has been dispatched or dropped.
constexpr int kSentinelTag = 99;
inline eFwkStatus AttachSentinel(HFWKAPP hApp) {
    return FwkAttachCallbackToDispatcher(hApp, tiro_test::kSentinelSource, tiro_test::kSentinelId, Rec<kSentinelTag>);
}

// A dispatcher on a framework child thread, stopped and destroyed with the object.
class ChildDispatcher {
public:
    explicit ChildDispatcher(const std::string& name, FwkCallbackFn onStart = nullptr,
                             FwkCallbackFn onStop = nullptr);
    ~ChildDispatcher();
    bool ok() const { return m_thread != nullptr; }
    HFWKAPP app() const { return FwkGetChildAppHandle(m_thread); }
    HFWKTHREAD thread() const { return m_thread; }
    eFwkStatus Start(const void* data = nullptr, uint32_t length = 0);

private:
    HFWKTHREAD m_thread = nullptr;
};

// Application hooks of this program (the framework finds them by name); empty ones return 0.
struct Hooks {
    std::function<eFwkStatus(HFWKAPP)> onInitialization, createStateMachine, ssFrameworkInterface, onStart,
        onStop, onDestroy;
    std::vector<std::string> calls;  // hook names in call order
};
Hooks& TestHooks();

// Sends one message from `src` to `queue`; false when the queue is missing or the send fails.
bool SendTo(const std::string& queue, const std::string& src, uint32_t id, const std::string& payload = "");

// Waits until a sender to the queue opens.
bool WaitForQueue(const std::string& name, int timeoutMs = 10000);

// This test program started again as a separate process in a role (see test_fwk_peer.cpp), in the
// current module root. Killed with SIGKILL when the object ends while it still runs.
class PeerProcess {
public:
    PeerProcess(const std::string& role, const std::vector<std::string>& args);
    ~PeerProcess();
    pid_t pid() const { return m_pid; }
    // Exit status (0 to 255), 128 + signal for a killed process, -1 when still running after timeoutMs.
    int Wait(int timeoutMs = 10000);
    void Signal(int signo);

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace fwk_test
