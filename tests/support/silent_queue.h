// A peer that stops reading: the socket of a queue, bound in the current module root where the
// platform puts that queue, that takes nothing until the test reads it. The kernel keeps only a
// handful of datagrams a socket, so its senders soon find it full, as they would a peer process
// that hangs.
#pragma once

#include <string>

#include "platform/holders.h"

namespace tiro_test {

class SilentQueue {
public:
    explicit SilentQueue(const std::string& name);
    ~SilentQueue();  // closes the socket and removes its file
    SilentQueue(const SilentQueue&) = delete;
    SilentQueue& operator=(const SilentQueue&) = delete;

    bool ok() const { return m_sock.get() >= 0; }

    // Reads everything the socket holds, without waiting; the number of messages read.
    size_t Drain();
    // Waits up to timeoutMs for one message and reads it; false when none came.
    bool WaitForOne(int timeoutMs = 10000);

private:
    std::string m_path;
    plat::Fd m_sock;
};

}  // namespace tiro_test
