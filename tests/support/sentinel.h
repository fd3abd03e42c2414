// "Nothing else arrives" without a quiet wait. A queue hands its messages over in the order they
// arrived, so a sentinel that reaches it after the messages under test is read after them: once
// it is read, everything sent before it has been read too, and nothing earlier can still come.
//
// Where the senders have already returned (a handler that ran, a call made on the test thread),
// the test sends the sentinel itself. Where what is under test is a dispatcher's reaction to its
// own queue, a fence message goes to that dispatcher behind the messages, and its fence callback
// sends the sentinel once it has handled everything before.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "platform/mc.h"

namespace tiro_test {

constexpr const char* kSentinelSource = "TiroTestSentinel";
constexpr uint32_t kSentinelId = 0x5E471E1u;
constexpr const char* kFenceSource = "TiroTestFence";
constexpr uint32_t kFenceId = 0xFE7CEu;

inline bool IsSentinel(const std::string& src, uint32_t id) { return id == kSentinelId && src == kSentinelSource; }

// Sends the sentinel to the queue; false when nobody serves it.
inline bool SendSentinel(const std::string& queue) {
    HMCSENDER s = McOpenSender(queue.c_str());
    if (s == nullptr) return false;
    const bool ok = McSend(s, kSentinelSource, kSentinelId, 0, nullptr) == FWK_SUCCESS;
    McClose(s);
    return ok;
}

// Ids of the messages read on the receiver before the sentinel; a test failure when the sentinel
// does not come within timeoutMs.
inline std::vector<uint32_t> ReadUntilSentinel(HMCRECEIVER receiver, int timeoutMs = 10000) {
    std::vector<uint32_t> ids;
    for (;;) {
        char src[FWK_NAME_MAX] = {};
        uint32_t id = 0;
        if (McReceiveTimed(receiver, src, sizeof src, &id, nullptr, 0, static_cast<uint32_t>(timeoutMs)) != 0) {
            ADD_FAILURE() << "no sentinel within " << timeoutMs << " ms";
            return ids;
        }
        if (IsSentinel(src, id)) return ids;
        ids.push_back(id);
    }
}

// Ids of what was queued on `queue` (read through `receiver`) before the call.
inline std::vector<uint32_t> TakeQueued(const std::string& queue, HMCRECEIVER receiver) {
    if (!SendSentinel(queue)) {
        ADD_FAILURE() << "cannot send the sentinel to " << queue;
        return {};
    }
    return ReadUntilSentinel(receiver);
}

// The fence callback, attached for {kFenceSource, kFenceId}: sends the sentinel to the queue
// that the fence's payload names.
inline eFwkStatus SentinelFence(HFWKAPP hApp) {
    char queue[FWK_NAME_MAX] = {};
    if (FwkGetMsgData(hApp, queue, sizeof queue - 1) != FWK_SUCCESS) return FWK_FAILURE;
    return SendSentinel(queue) ? FWK_SUCCESS : FWK_FAILURE;
}
inline eFwkStatus AttachSentinelFence(HFWKAPP hApp) {
    return FwkAttachCallbackToDispatcher(hApp, kFenceSource, kFenceId, SentinelFence);
}

// Sends the fence to the dispatcher's queue; its sentinel is to go to `answerQueue`.
inline bool SendFence(const std::string& dispatcherQueue, const std::string& answerQueue) {
    HMCSENDER s = McOpenSender(dispatcherQueue.c_str());
    if (s == nullptr) return false;
    const bool ok = McSend(s, kFenceSource, kFenceId, static_cast<uint32_t>(answerQueue.size() + 1),
                           answerQueue.c_str()) == FWK_SUCCESS;
    McClose(s);
    return ok;
}

}  // namespace tiro_test
