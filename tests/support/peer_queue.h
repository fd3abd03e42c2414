// A peer service played by a test: the receiver of a queue of that name in the current module
// root, read message by message.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "platform/mc.h"
#include "tests/support/sentinel.h"

namespace tiro_test {

struct PeerMessage {
    std::string src;
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

// The ids of `messages`, in order.
inline std::vector<uint32_t> MessageIds(const std::vector<PeerMessage>& messages) {
    std::vector<uint32_t> ids;
    for (const PeerMessage& m : messages) ids.push_back(m.id);
    return ids;
}

class PeerQueue {
public:
    explicit PeerQueue(const std::string& name) : m_name(name), m_receiver(McOpenReceiver(name.c_str())) {}
    ~PeerQueue() {
        if (m_receiver != nullptr) McCloseReceiver(m_receiver);
    }
    PeerQueue(const PeerQueue&) = delete;
    PeerQueue& operator=(const PeerQueue&) = delete;

    bool ok() const { return m_receiver != nullptr; }

    // The next message, waiting up to timeoutMs; false when none came.
    bool Next(PeerMessage& out, int timeoutMs = 10000) {
        char src[FWK_NAME_MAX] = {};
        uint32_t id = 0;
        if (McReceiveTimed(m_receiver, src, sizeof src, &id, nullptr, 0, static_cast<uint32_t>(timeoutMs)) != 0)
            return false;
        out.src = src;
        out.id = id;
        out.payload.assign(McGetLength(m_receiver), 0);
        if (!out.payload.empty())
            McGetData(m_receiver, out.payload.data(), static_cast<uint32_t>(out.payload.size()), nullptr);
        return true;
    }
    // Ids of the messages that arrive until none came for quietMs: for senders in another
    // process, whose sends a sentinel from the test could overtake.
    std::vector<uint32_t> Drain(int quietMs) {
        std::vector<uint32_t> ids;
        PeerMessage m;
        while (Next(m, quietMs)) ids.push_back(m.id);
        return ids;
    }
    // The messages that came before the sentinel (see sentinel.h); a test failure when it does
    // not come.
    std::vector<PeerMessage> TakeUntilSentinel() {
        std::vector<PeerMessage> out;
        PeerMessage m;
        while (Next(m, 10000)) {
            if (IsSentinel(m.src, m.id)) return out;
            out.push_back(m);
        }
        ADD_FAILURE() << "no sentinel on " << m_name;
        return out;
    }
    // Everything queued here before the call, once its senders have returned: a sentinel sent
    // now arrives behind it.
    std::vector<PeerMessage> TakeQueued() {
        if (!SendSentinel(m_name)) {
            ADD_FAILURE() << "cannot send the sentinel to " << m_name;
            return {};
        }
        return TakeUntilSentinel();
    }
    std::vector<uint32_t> TakeQueuedIds() {
        std::vector<uint32_t> ids;
        for (const PeerMessage& m : TakeQueued()) ids.push_back(m.id);
        return ids;
    }
    // Sends from this peer (sender name = the queue name) to `dest`.
    bool SendTo(const std::string& dest, uint32_t id, const void* data = nullptr, uint32_t length = 0) const {
        return SendAs(m_name, dest, id, data, length);
    }

private:
    std::string m_name;
    HMCRECEIVER m_receiver;

public:
    // Sends one message with any sender name; waits up to 10 s for the queue to appear.
    static bool SendAs(const std::string& src, const std::string& dest, uint32_t id, const void* data = nullptr,
                       uint32_t length = 0) {
        HMCSENDER s = nullptr;
        for (int i = 0; i < 1000 && s == nullptr; ++i) {
            s = McOpenSender(dest.c_str());
            if (s == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (s == nullptr) return false;
        const bool ok = McSend(s, src.c_str(), id, length, data) == 0;
        McClose(s);
        return ok;
    }
};

}  // namespace tiro_test
