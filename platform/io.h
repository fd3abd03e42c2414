// The loops that move whole buffers through a descriptor or a FILE*: a signal or a short transfer
// never leaves a record half written or half read.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace plat {

// Writes all `size` bytes, retrying on EINTR and short writes. false with errno set on failure
// (EIO when the descriptor takes no more bytes).
inline bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until `size` bytes arrived or the end of the file, retrying on EINTR and short reads.
// The number of bytes read (less than `size` only at the end of the file), or -1 on an error.
inline ssize_t ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Reads the descriptor to its end and appends what it gives to `out` (a std::string or a byte
// vector). false on a read error or when `out` grows beyond `maxBytes`.
template <class Bytes>
bool ReadToEnd(int fd, Bytes& out, size_t maxBytes) {
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > maxBytes) return false;
    }
}

// fwrite of all `size` bytes: true only when every byte went into the stream.
inline bool WriteAll(FILE* file, const void* data, size_t size) {
    return file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
}

// Reads the stream to its end into `out`; false on a read error or beyond `maxBytes`.
template <class Bytes>
bool ReadToEnd(FILE* file, Bytes& out, size_t maxBytes) {
    if (file == nullptr) return false;
    char chunk[8192];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > maxBytes) return false;
        if (n < sizeof chunk) return std::ferror(file) == 0;
    }
}

}  // namespace plat
