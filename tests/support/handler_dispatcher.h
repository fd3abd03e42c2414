// A real framework dispatcher for main-thread handlers: a child thread whose start hook attaches
// a command table for the given sources. A test sends a message to it with McOpenSender/McSend
// and waits until the handler has run (a probe message sent behind it comes back), then reads
// the handler's result and what it sent to the queues the test plays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/support/peer_queue.h"

namespace tiro_test {
namespace main_thread {  // kept apart from the other helpers of this folder

class HandlerDispatcher {
public:
    static constexpr const char* kThreadName = "TiroTestMainThread";
    static constexpr const char* kProbeSource = "TiroTestProbe";
    static constexpr uint32_t kProbeId = 0xFFFFFF01u;
    static constexpr eFwkStatus kNotCalled = 0x7fffffff;

    // Attaches `table` for every source in `sources`. A SandboxRoot must be alive.
    HandlerDispatcher(std::vector<_FwkProtocolCallbackHandler> table, std::vector<std::string> sources)
        : m_table(std::move(table)), m_sources(std::move(sources)) {
        State& s = Shared();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.current = this;
            s.probes = 0;
            s.result = kNotCalled;
        }
        m_thread = FwkCreateChildThread(nullptr, kThreadName, OnStart, nullptr);
        EXPECT_NE(m_thread, nullptr);
        if (m_thread) {
            EXPECT_EQ(FwkStartChildThread(nullptr, m_thread, 0, nullptr), FWK_SUCCESS);
        }
    }
    ~HandlerDispatcher() {
        if (m_thread) {
            FwkStopChildThread(nullptr, m_thread, 2000, nullptr);
            FwkDestroyChildThread(nullptr, m_thread);
        }
        // A dispatcher made before this one went is the current one now: leave it in place.
        std::lock_guard<std::mutex> lock(Shared().mutex);
        if (Shared().current == this) Shared().current = nullptr;
    }
    HandlerDispatcher(const HandlerDispatcher&) = delete;
    HandlerDispatcher& operator=(const HandlerDispatcher&) = delete;

    // Sends {source, id, payload} and returns the recorded result of the handler (kNotCalled
    // when no recorded handler ran) once the dispatcher has handled it.
    eFwkStatus Call(const std::string& source, uint32_t id, const void* data = nullptr, uint32_t length = 0) {
        State& s = Shared();
        uint32_t expected;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.result = kNotCalled;
            expected = s.probes + 1;
        }
        HMCSENDER sender = McOpenSender(kThreadName);
        EXPECT_NE(sender, nullptr);
        if (!sender) return kNotCalled;
        EXPECT_EQ(McSend(sender, source.c_str(), id, length, data), FWK_SUCCESS);
        EXPECT_EQ(McSend(sender, kProbeSource, kProbeId, 0, nullptr), FWK_SUCCESS);
        McClose(sender);
        std::unique_lock<std::mutex> lock(s.mutex);
        EXPECT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.probes >= expected; }))
            << "the dispatcher did not handle message " << id;
        return s.result;
    }
    eFwkStatus Call(const std::string& source, uint32_t id, const std::string& payload) {
        return Call(source, id, payload.data(), static_cast<uint32_t>(payload.size()));
    }

    // Wraps a handler so that its result is recorded for Call.
    template <eFwkStatus (*Handler)(HFWKAPP)>
    static eFwkStatus Recorded(HFWKAPP hApp) {
        const eFwkStatus st = Handler(hApp);
        std::lock_guard<std::mutex> lock(Shared().mutex);
        Shared().result = st;
        return st;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        HandlerDispatcher* current = nullptr;
        uint32_t probes = 0;
        eFwkStatus result = kNotCalled;
    };
    static State& Shared() {
        static State s;
        return s;
    }

    static eFwkStatus OnStart(HFWKAPP hApp) {
        HandlerDispatcher* self;
        {
            std::lock_guard<std::mutex> lock(Shared().mutex);
            self = Shared().current;
        }
        if (!self) return FWK_FAILURE;
        for (const std::string& source : self->m_sources) {
            EXPECT_EQ(FwkAttachCallbacksToDispatcher(hApp, source.c_str(), self->m_table.data(),
                                                     static_cast<uint32_t>(self->m_table.size())),
                      FWK_SUCCESS);
        }
        return FwkAttachCallbackToDispatcher(hApp, kProbeSource, kProbeId, OnProbe);
    }
    static eFwkStatus OnProbe(HFWKAPP) {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        ++Shared().probes;
        Shared().cv.notify_all();
        return FWK_SUCCESS;
    }

    std::vector<_FwkProtocolCallbackHandler> m_table;
    std::vector<std::string> m_sources;
    HFWKTHREAD m_thread = nullptr;
};

// A queue the test plays (a peer or one of the process's own threads), with the payloads as
// byte strings.
class PlayedQueue {
public:
    struct Msg {
        std::string src;
        uint32_t id = 0;
        std::string payload;
    };
    explicit PlayedQueue(const std::string& name) : m_queue(name) { EXPECT_TRUE(m_queue.ok()) << name; }

    // Everything queued so far (the handler has already run when Call returned, so a sentinel
    // sent now comes behind all it sent).
    std::vector<Msg> Drain() {
        std::vector<Msg> out;
        if (!m_queue.ok()) return out;
        for (const PeerMessage& m : m_queue.TakeQueued())
            out.push_back(Msg{m.src, m.id, std::string(m.payload.begin(), m.payload.end())});
        return out;
    }
    std::vector<uint32_t> DrainIds() {
        std::vector<uint32_t> ids;
        for (const Msg& m : Drain()) ids.push_back(m.id);
        return ids;
    }

private:
    PeerQueue m_queue;
};

}  // namespace main_thread
}  // namespace tiro_test
