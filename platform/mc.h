// Named message queues. A queue is owned by one receiver (a dispatcher or a plain thread) and may
// live in another process: queues are Unix-domain datagram sockets in the framework's run folder
// (mode 0700, under the module root), so any process of the same user reaches them by name.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/fwk_types.h"

// Opens a sender to the queue of that name. Null when no such queue exists (callers rely on it).
// "NS_NPPService" is the framework's persistence service and always opens.
HMCSENDER McOpenSender(const char* queueName);

// Sends one message {sender name, message id, payload}. 0 on success, non-zero on failure
// (a closed or vanished queue, a payload over FWK_MSG_MAX_PAYLOAD, a null handle).
eFwkStatus McSend(HMCSENDER sender, const char* senderName, uint32_t msgId, uint32_t length,
                  const void* data);

// Closes a sender. A null handle is ignored.
void McClose(HMCSENDER sender);

namespace plat {

struct SenderCloser {
    void operator()(HMCSENDER sender) const { McClose(sender); }
};
// A sender closed when it goes out of scope, so every early return of a send gives it back.
using SenderPtr = std::unique_ptr<std::remove_pointer_t<HMCSENDER>, SenderCloser>;

}  // namespace plat

// Name of the queue a sender points at ("" for a null handle).
const char* McGetQueueName(HMCSENDER sender);

// Creates the queue of that name and returns its receiver; null when the name is taken by a live
// receiver or the run folder cannot be used.
HMCRECEIVER McOpenReceiver(const char* queueName);

// Blocks until the next message arrives. The source name goes into src (srcSize bytes, always
// terminated), the message id into *msgId; the payload is kept by the receiver for McGetData and
// McGetLength and, when msgBuf is given, also copied into msgBuf (at most msgBufSize bytes).
// 0 on success; non-zero when the receiver is closed or the receive fails.
eFwkStatus McReceive(HMCRECEIVER receiver, char* src, uint32_t srcSize, uint32_t* msgId,
                     void* msgBuf, uint32_t msgBufSize);

// As McReceive, but gives up after timeoutMs milliseconds with status 1 (no message).
eFwkStatus McReceiveTimed(HMCRECEIVER receiver, char* src, uint32_t srcSize, uint32_t* msgId,
                          void* msgBuf, uint32_t msgBufSize, uint32_t timeoutMs);

// Payload of the message last received on this receiver: copies min(length, size) bytes into
// out and stores the full length in *length when given. Non-zero when nothing was received yet.
eFwkStatus McGetData(HMCRECEIVER receiver, void* out, uint32_t size, uint32_t* length);
uint32_t McGetLength(HMCRECEIVER receiver);

// Removes the queue; a thread blocked in McReceive on it returns with a failure.
void McCloseReceiver(HMCRECEIVER receiver);
