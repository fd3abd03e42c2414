// Owners of the operating-system objects the system opens: a descriptor, a FILE*, a directory
// stream and a pipe. Every early return closes what it opened; the daemon runs for years, and a
// descriptor leaked per failed update is a field failure.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace plat {

// Owns a file descriptor and closes it when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports what close said: a writer must know that its last bytes landed.
    int close() {
        if (m_fd < 0) return 0;
        return ::close(release());
    }

private:
    int m_fd;
};

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
// A FILE* closed when it goes out of scope. A writer that must know whether its data landed calls
// CloseFile instead of letting the holder close it.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// fclose of a held file: 0 when every buffered byte was written and the file closed, EOF
// otherwise (also for an empty holder).
inline int CloseFile(FilePtr& file) {
    FILE* raw = file.release();
    return raw != nullptr ? std::fclose(raw) : EOF;
}

struct DirCloser {
    void operator()(DIR* dir) const {
        if (dir != nullptr) ::closedir(dir);
    }
};
// A directory stream closed when it goes out of scope.
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Both ends of a pipe, each closed when it goes out of scope; made close-on-exec so that programs
// started meanwhile do not inherit them.
struct Pipe {
    Fd readEnd;
    Fd writeEnd;
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        return true;
    }
};

}  // namespace plat
