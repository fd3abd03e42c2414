// A peer that stops reading: the socket of a queue, bound in the current module root where the
// platform puts that queue, that takes nothing until the test reads it. The kernel keeps a
// bounded number of datagrams a socket (KernelHolds), so its senders then find it full, as they
// would a peer process that hangs.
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

    // How many datagrams the kernel keeps for a socket that is not read (net.unix.max_dgram_qlen:
    // 10 by default, 512 on many hosts); a sender finds the socket full after about that many.
    static size_t KernelHolds();

    // Reads everything the socket holds, without waiting; the number of messages read.
    size_t Drain();
    // Waits up to timeoutMs for one message and reads it; false when none came.
    bool WaitForOne(int timeoutMs = 10000);

private:
    std::string m_path;
    plat::Fd m_sock;
};

}  // namespace tiro_test
