// Framework mutex.
#pragma once

#include <mutex>

class CMutex {
public:
    void WriteLock() { m_mutex.lock(); }
    // Exclusive like WriteLock: readers block each other, and a thread must never nest locks.
    void ReadLock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};
