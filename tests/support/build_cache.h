// Fixtures that take seconds to make (the throwaway PKI, the reference digest of a 4 GiB file)
// are made once per build folder and shared by every test process of that build: ctest runs each
// test case in a process of its own, several at once with -j. They live in
// "<build folder>/test_cache/", which is never committed; removing it makes them again.
#pragma once

#include <functional>
#include <string>

namespace tiro_test {

// The host path "<build folder>/test_cache/<name>" (the cache folder is created).
std::string BuildCachePath(const std::string& name);

// Holds an exclusive flock on "<build folder>/test_cache/<name>.lock" for its life: one process
// makes the entry while the others of the build wait, then find it made. Throws
// std::runtime_error when the lock cannot be taken.
class BuildCacheLock {
public:
    explicit BuildCacheLock(const std::string& name);
    ~BuildCacheLock();
    BuildCacheLock(const BuildCacheLock&) = delete;
    BuildCacheLock& operator=(const BuildCacheLock&) = delete;

private:
    int m_fd = -1;
};

// The text cached under `name`; the first process that asks makes it with `make`, under the
// entry's lock, into a temporary file renamed into place, so that no reader sees half of it. An
// empty text from `make` is returned and not cached.
std::string CachedText(const std::string& name, const std::function<std::string()>& make);

}  // namespace tiro_test
