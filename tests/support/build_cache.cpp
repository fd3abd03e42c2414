/*
 * Keeps generated test texts in a folder under the build directory, so that they are made once and
 * then read back. CachedText holds the entry's BuildCacheLock across the lookup, the making and
 * the rename, which means a process that had to wait finds the finished file. Failures of the file
 * system are thrown as std::runtime_error.
 */
#include "tests/support/build_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tiro_test {

std::string BuildCachePath(const std::string& name) {
    const std::string folder = std::string(TIRO_BINARY_DIR) + "/test_cache";
    // Another test process may have made the folder first, so EEXIST is no failure.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("test cache: cannot make " + folder + ": " + std::strerror(errno));
    return folder + "/" + name;
}

BuildCacheLock::BuildCacheLock(const std::string& name) {
    const std::string path = BuildCachePath(name + ".lock");
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) throw std::runtime_error("test cache: cannot open " + path + ": " + std::strerror(errno));
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here, with errno saved before close can change it.
        const int err = errno;
        ::close(m_fd);
        throw std::runtime_error("test cache: cannot lock " + path + ": " + std::strerror(err));
    }
}

BuildCacheLock::~BuildCacheLock() { ::close(m_fd); }  // closing the descriptor releases the lock

std::string CachedText(const std::string& name, const std::function<std::string()>& make) {
    const std::string path = BuildCachePath(name);
    BuildCacheLock lock(name);
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream cached;
        cached << in.rdbuf();
        if (in && !cached.str().empty()) return cached.str();
    }
    const std::string text = make();
    if (text.empty()) return text;
    // The fixed name is shared by all processes; the lock keeps two writers from using it
    // together.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a late write error shows in the check below, before the
        // rename.
        out.close();
        if (!out) throw std::runtime_error("test cache: cannot write " + partial);
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0)
        throw std::runtime_error("test cache: cannot rename " + partial + ": " + std::strerror(errno));
    return text;
}

}  // namespace tiro_test
