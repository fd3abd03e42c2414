/*
 * Binds a Unix datagram socket at the path the platform gives the queue and leaves arriving
 * messages in the kernel until Drain or WaitForOne reads them. The constructor reports failure
 * only through ok().
 */
#include "tests/support/silent_queue.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/linux/fwk_internal.h"

namespace tiro_test {

SilentQueue::SilentQueue(const std::string& name) {
    if (fwk_internal::RunFolder(true).empty()) return;
    m_path = fwk_internal::QueueSocketPath(name);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    // The path must fit with its closing null byte: where sun_path has 108 bytes, 107 characters
    // is the longest accepted.
    if (m_path.size() >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    plat::Fd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return;
    ::unlink(m_path.c_str());  // a stale file of an earlier peer
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    // Taken over only once bind has succeeded, so the destructor never unlinks a path this object
    // failed to bind.
    m_sock = std::move(sock);
}

SilentQueue::~SilentQueue() {
    if (ok()) ::unlink(m_path.c_str());
}

size_t SilentQueue::KernelHolds() {
    std::ifstream in("/proc/sys/net/unix/max_dgram_qlen");
    size_t n = 0;
    return (in >> n) && n > 0 ? n : 10;
}

size_t SilentQueue::Drain() {
    std::vector<char> buf(64 * 1024);
    size_t n = 0;
    while (ok()) {
        const ssize_t got = ::recv(m_sock.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        // An empty socket ends the loop here with EAGAIN; a datagram of zero bytes gives 0 and
        // still counts.
        if (got < 0) break;
        ++n;
    }
    return n;
}

bool SilentQueue::WaitForOne(int timeoutMs) {
    if (!ok()) return false;
    pollfd fd = {m_sock.get(), POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) != 1) return false;
    std::vector<char> buf(64 * 1024);
    return ::recv(m_sock.get(), buf.data(), buf.size(), MSG_DONTWAIT) >= 0;
}

}  // namespace tiro_test
