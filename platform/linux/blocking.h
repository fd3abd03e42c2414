// A FIFO, or a file a peer holds, can make open(2) wait for ever. The platform opens such paths
// with O_NONBLOCK, looks at what it got, and then gives the descriptor back its waiting reads and
// writes with this call.
#pragma once

#include <fcntl.h>

namespace plat {

// Clears O_NONBLOCK on `fd`; false (errno set) when its flags cannot be read or changed.
inline bool ClearNonBlocking(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    return status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

}  // namespace plat
