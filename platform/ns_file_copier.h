// Block file copier of the framework. Paths are module paths.
#pragma once

#include <atomic>
#include <cstdint>

class NSFileCopier {
public:
    NSFileCopier() = default;
    NSFileCopier(const NSFileCopier&) = delete;
    NSFileCopier& operator=(const NSFileCopier&) = delete;

    // Copies source to destination in blocks; true when the destination holds a full copy.
    // A stop request from another thread makes a running copy return false. flags is reserved.
    bool copy(const char* source, const char* destination, int flags);
    // Releases what the last copy left open and clears a pending stop request.
    void cleanup();
    // Asks a running copy (on another thread) to stop.
    void stopRequest() { m_stop.store(true); }

private:
    std::atomic<bool> m_stop{false};
};
