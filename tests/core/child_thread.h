// A framework child thread of the test process, created and started with the given hooks and
// start record, stopped and destroyed with the object.
#pragma once

#include <cstdint>

#include "platform/fwk.h"

namespace tiro_test {

class ChildThread {
public:
    explicit ChildThread(const char* name, FwkCallbackFn onStart = nullptr, FwkCallbackFn onStop = nullptr,
                         const void* data = nullptr, uint32_t length = 0) {
        m_thread = FwkCreateChildThread(nullptr, name, onStart, onStop);
        if (m_thread != nullptr && FwkStartChildThread(nullptr, m_thread, length, data) != FWK_SUCCESS) {
            FwkDestroyChildThread(nullptr, m_thread);
            m_thread = nullptr;
        }
    }
    ~ChildThread() {
        if (m_thread == nullptr) return;
        FwkStopChildThread(nullptr, m_thread, m_stopTimeoutMs, nullptr);
        FwkDestroyChildThread(nullptr, m_thread);
    }
    ChildThread(const ChildThread&) = delete;
    ChildThread& operator=(const ChildThread&) = delete;

    // How long the stop waits for the hooks to return (0: the framework's default).
    void SetStopTimeout(uint32_t ms) { m_stopTimeoutMs = ms; }

    bool ok() const { return m_thread != nullptr; }
    HFWKAPP app() const { return m_thread != nullptr ? FwkGetChildAppHandle(m_thread) : nullptr; }

private:
    HFWKTHREAD m_thread = nullptr;
    uint32_t m_stopTimeoutMs = 0;
};

}  // namespace tiro_test
