// Shared helpers of the framework tests and the peer process: this test program started again
// with TIRO_FWK_PEER_ROLE set runs only FwkPeerProcess.Main, which plays one role (a sender, a
// publisher, a dispatcher, a queue holder, a persistence writer, a logger) in the module root of the parent
// and ends the process with the role's exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "platform/mc.h"
#include "platform/nslog.h"
#include "platform/linux/module_root.h"
#include "tests/platform/fwk_test_util.h"

// Lets tests watch callbacks on other threads and run parts of a scenario in a second process.
// Callbacks add records to one recorder, on which the test thread waits. For a second process, a
// handle starts this same program with the role, root and arguments in environment variables; the
// last test here reads them back, plays the role and ends with its result. The application hooks
// note their names and pass control to functions that a test or role can set beforehand.
extern char** environ;

namespace fwk_test {

// There is one instance for the whole process because callbacks are plain functions without a
// context of their own, and this is how they reach it. Creation on first use is thread-safe in
// C++.
Recorder& Recorder::Get() {
    static Recorder r;
    return r;
}

void Recorder::Add(Seen s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(std::move(s));
    // Waiters may be waiting for different counts or tags, so all are woken and each checks its
    // own condition.
    m_cv.notify_all();
}

// Counts all records since the last Clear, not just new ones: after three records WaitFor(3)
// returns at once, and the next message needs WaitFor(4). A time-out gives false.
bool Recorder::WaitFor(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_seen.size() >= n; });
}

bool Recorder::WaitForTag(int tag, size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t count = 0;
        // The whole list is counted again at each wake-up, adding 1 for a match and 0 otherwise.
        for (const Seen& s : m_seen) count += s.tag == tag;
        return count >= n;
    });
}

// Returns a copy made under the lock, so the caller can go through it while dispatchers keep
// adding.
std::vector<Seen> Recorder::All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

void Recorder::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.clear();
}

// The thread is only created here, not started, which leaves the caller time to attach callbacks
// before Start.
ChildDispatcher::ChildDispatcher(const std::string& name, FwkCallbackFn onStart, FwkCallbackFn onStop)
    : m_thread(FwkCreateChildThread(nullptr, name.c_str(), onStart, onStop)) {}

ChildDispatcher::~ChildDispatcher() {
    if (m_thread) {
        // The stop comes before the destroy, with 2000 ms for the dispatcher to end. A null handle
        // from a failed creation skips both.
        FwkStopChildThread(nullptr, m_thread, 2000, nullptr);
        FwkDestroyChildThread(nullptr, m_thread);
    }
}

eFwkStatus ChildDispatcher::Start(const void* data, uint32_t length) {
    // The framework call takes the length before the data, the reverse of this method's own order.
    return FwkStartChildThread(nullptr, m_thread, length, data);
}

Hooks& TestHooks() {
    static Hooks h;
    return h;
}

// Opens and closes a sender for each message. False means either that the queue could not be
// opened or that the send failed.
bool SendTo(const std::string& queue, const std::string& src, uint32_t id, const std::string& payload) {
    HMCSENDER s = McOpenSender(queue.c_str());
    if (!s) return false;
    const eFwkStatus st = McSend(s, src.c_str(), id, static_cast<uint32_t>(payload.size()), payload.data());
    McClose(s);
    return st == FWK_SUCCESS;
}

bool WaitForQueue(const std::string& name, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // Opening a sender fails while nobody serves the name, so it works as a probe that puts no
        // message into the queue.
        if (HMCSENDER s = McOpenSender(name.c_str())) {
            McClose(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

PeerProcess::PeerProcess(const std::string& role, const std::vector<std::string>& args) {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    // readlink does not terminate its result, which is why one byte of the buffer was held back.
    exe[n] = '\0';
    // Everything the child needs is built before fork: after it only exec-safe calls are made.
    std::vector<std::string> env;
    // Inherited peer variables are dropped, so a child given two arguments reads its third as
    // empty and not as one of its parent's. The rest of the environment passes through, log
    // settings included. 14 is the length of the prefix.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TIRO_FWK_PEER_", 14) != 0) env.push_back(*e);
    env.push_back("TIRO_FWK_PEER_ROLE=" + role);
    env.push_back("TIRO_FWK_PEER_ROOT=" + plat::ModuleRoot());
    for (size_t i = 0; i < args.size(); ++i) env.push_back("TIRO_FWK_PEER_ARG" + std::to_string(i) + "=" + args[i]);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not grow from here on: moving a
    // string can move its characters.
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=FwkPeerProcess.Main";
    char* argv[] = {exe, &filter[0], nullptr};
    // The descriptor itself closes at exec, while the copy that the child puts on standard output
    // stays open. Standard error is left alone.
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_pid = ::fork();
    if (m_pid == 0) {
        if (devnull >= 0) ::dup2(devnull, 1);  // gtest's own report of the child
        ::execve(exe, argv, envp.data());
        ::_exit(127);
    }
    if (devnull >= 0) ::close(devnull);
}

PeerProcess::~PeerProcess() {
    // A child whose status has not been collected is killed and then waited for, or it would
    // remain as a zombie.
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
        int st;
        ::waitpid(m_pid, &st, 0);
    }
}

// Gives -1 if there is no child or it is still running when the time is up, and can then be called
// again. The status is checked at least once, even with a time-out of 0.
int PeerProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    if (m_status >= 0) return m_status;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int st = 0;
        if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
            // An exit with 3 gives 3, a death by SIGKILL gives 137. The value is kept because a
            // child can be collected only once.
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return m_status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

void PeerProcess::Signal(int signo) {
    // Once the child has been collected, the system may give its number to another process, so no
    // signal is sent any more.
    if (m_pid > 0 && m_status < 0) ::kill(m_pid, signo);
}

}  // namespace fwk_test

// The application hooks of this program.
using fwk_test::TestHooks;

static eFwkStatus CallHook(const char* name, const std::function<eFwkStatus(HFWKAPP)>& fn, HFWKAPP hApp) {
    // The name is noted before the function runs, so a hook that fails is listed too. A hook that
    // nobody set counts as a success.
    TestHooks().calls.push_back(name);
    return fn ? fn(hApp) : FWK_SUCCESS;
}

extern "C" {
eFwkStatus FwkOnInitialization(HFWKAPP h) { return CallHook("FwkOnInitialization", TestHooks().onInitialization, h); }
eFwkStatus FwkCreateStateMachine(HFWKAPP h) { return CallHook("FwkCreateStateMachine", TestHooks().createStateMachine, h); }
eFwkStatus FwkSSFrameworkInterface(HFWKAPP h) {
    return CallHook("FwkSSFrameworkInterface", TestHooks().ssFrameworkInterface, h);
}
eFwkStatus FwkOnStart(HFWKAPP h) { return CallHook("FwkOnStart", TestHooks().onStart, h); }
eFwkStatus FwkOnStop(HFWKAPP h) { return CallHook("FwkOnStop", TestHooks().onStop, h); }
eFwkStatus FwkOnDestroy(HFWKAPP h) { return CallHook("FwkOnDestroy", TestHooks().onDestroy, h); }
}

// ---- Roles of the peer process ------------------------------------------------------------------

namespace {

// A missing argument reads as an empty string, which the number conversions in the roles turn into
// 0.
std::string Arg(int i) {
    const char* v = std::getenv(("TIRO_FWK_PEER_ARG" + std::to_string(i)).c_str());
    return v ? v : "";
}

eFwkStatus EchoBack(HFWKAPP hApp) {
    uint32_t len = 0;
    FwkGetMsgLength(hApp, &len);
    std::string payload(len, '\0');
    if (len) FwkGetMsgData(hApp, &payload[0], len);
    // The source name of the message serves as the queue for the reply, so the sender has to
    // receive under the name it gave. The reply has id 8 and the same bytes.
    fwk_test::SendTo(FwkGetMsgSrc(hApp), FwkGetAppName(hApp), 8, payload);
    return FWK_SUCCESS;
}

eFwkStatus AnswerPing(HFWKAPP hApp) {
    uint32_t len = 0;
    FwkGetMsgLength(hApp, &len);
    std::string payload(len, '\0');
    if (len) FwkGetMsgData(hApp, &payload[0], len);
    // The reply goes to a fixed queue as id 9 and joins name and payload: a Peer/Ping with payload
    // a comes back as Peer/Ping:a.
    fwk_test::SendTo("FwkTestParent", FwkGetAppName(hApp), 9, std::string(FwkGetLastNotification(hApp)) + ":" + payload);
    return FWK_SUCCESS;
}

int RunRole(const std::string& role) {
    if (role == "send") {  // queue, source name, count, payload size
        // Waiting here lets the parent open its queue before or after it starts the child. Status
        // 4 means the queue never appeared, 5 that a send failed.
        if (!fwk_test::WaitForQueue(Arg(0))) return 4;
        HMCSENDER s = McOpenSender(Arg(0).c_str());
        const int count = std::atoi(Arg(2).c_str());
        const size_t size = static_cast<size_t>(std::atol(Arg(3).c_str()));
        for (int i = 0; i < count; ++i) {
            std::string payload(size, '\0');
            for (size_t j = 0; j < size; ++j) payload[j] = static_cast<char>((i + j) & 0xFF);
            if (McSend(s, Arg(1).c_str(), 100 + i, static_cast<uint32_t>(size), payload.data()) != FWK_SUCCESS)
                return 5;
        }
        McClose(s);
        return 0;
    }
    if (role == "publish") {  // notification, payload
        const std::string payload = Arg(1);
        return FwkNPPublishNotification(nullptr, Arg(0).c_str(), payload.data(),
                                        static_cast<uint32_t>(payload.size())) == FWK_SUCCESS
                   ? 0
                   : 4;
    }
    if (role == "hold-receiver") {  // queue
        if (!McOpenReceiver(Arg(0).c_str())) return 4;
        // pause returns after a handled signal, so the loop keeps the receiver open until a signal
        // ends the process.
        for (;;) ::pause();
    }
    if (role == "dispatcher") {  // application name
        // The hook has to be set before the dispatcher call below, which runs it during start-up
        // and returns only when the dispatcher has ended.
        TestHooks().onInitialization = [](HFWKAPP h) -> eFwkStatus {
            if (FwkAttachCallbackToDispatcher(h, "FwkTestParent", 7, EchoBack) != FWK_SUCCESS) return FWK_FAILURE;
            return FwkSubscribeNotificationWithCallback(h, "Peer/Ping", AnswerPing);
        };
        const eFwkStatus st = FwkDispatcherWithArguments(Arg(0).c_str(), 0, nullptr, nullptr);
        const auto& calls = TestHooks().calls;
        // Six recorded calls with stop and destroy as the last two stand for a complete run.
        // Anything else gives status 3, even if the dispatcher reported success.
        const bool hooksRan = calls.size() == 6 && calls[4] == "FwkOnStop" && calls[5] == "FwkOnDestroy";
        return st == FWK_SUCCESS && hooksRan ? 0 : 3;
    }
    if (role == "persist-loop") {  // publisher, name, size: record i is the byte i mod 256 throughout
        HMCSENDER s = McOpenSender("NS_NPPService");
        const size_t size = static_cast<size_t>(std::atol(Arg(2).c_str()));
        std::string rec(size, '\0');
        for (unsigned i = 1;; ++i) {
            // All bytes of a record are equal, so a reader that finds two different values has a
            // mix of two records. Record 257 has byte 1 again. The loop ends only when publishing
            // fails or the process is killed.
            std::memset(&rec[0], static_cast<int>(i & 0xFF), size);
            if (NPPublishNotification(s, Arg(0).c_str(), Arg(1).c_str(), rec.data(), static_cast<uint32_t>(size)) !=
                FWK_SUCCESS)
                return 4;
        }
    }
    if (role == "log-lines") {  // count, padding: numbered lines in zone 1 (log settings from the environment)
        NsLogEnableZone(1, true);
        const int count = std::atoi(Arg(0).c_str());
        const std::string padding(static_cast<size_t>(std::atol(Arg(1).c_str())), '.');
        // The six-digit number lets a reader find a lost or repeated line, and the padding sets
        // how fast the log grows.
        for (int i = 0; i < count; ++i) TIRO_LOG(1, "line %06d %s", i, padding.c_str());
        return 0;
    }
    // An unknown role has a status of its own, apart from the 3, 4 and 5 of the roles and the 127
    // of a failed exec.
    return 2;
}

}  // namespace

TEST(FwkPeerProcess, Main) {
    const char* role = std::getenv("TIRO_FWK_PEER_ROLE");
    if (!role) GTEST_SKIP() << "runs only as the peer process of another framework test";
    // The root has to be set before the role touches a queue, so that names lead to the same
    // sockets as in the parent.
    plat::SetModuleRoot(std::getenv("TIRO_FWK_PEER_ROOT") ? std::getenv("TIRO_FWK_PEER_ROOT") : "");
    const int rc = RunRole(role);
    // _Exit runs no destructors and need not flush open streams, so buffered output is written out
    // first. Leaving this way also keeps the test framework from replacing the role's status with
    // its own.
    std::fflush(nullptr);
    std::_Exit(rc);
}
