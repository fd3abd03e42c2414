// Bounded waiting for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace tiro_test {

// Polls pred every 5 ms; true as soon as it holds, false when it still does not after timeoutMs.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace tiro_test
