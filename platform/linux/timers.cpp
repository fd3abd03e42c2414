// Framework timers: one timer thread sends the expiry of every armed timer as a message from
// "TIMER" through the timer's sender. NS_TimerDelete waits for an expiry of that timer that is
// being sent, so no expiry goes out once it has returned.
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "platform/fwk.h"
#include "platform/linux/fwk_internal.h"
#include "platform/nslog.h"

namespace fwk_internal {
namespace {

using Clock = std::chrono::steady_clock;

// due counts only while armed is true; an interval of zero makes a timer that fires once.
struct Timer {
    HMCSENDER sender = nullptr;
    uint32_t command = 0;
    bool armed = false;
    Clock::time_point due;
    Clock::duration interval{0};
};

// One mutex guards the table and m_firing. The public methods change the table from any thread,
// and Run sends the expiries with the mutex released.
class TimerService {
public:
    static TimerService& Get() {
        static auto* service = new TimerService();  // its thread runs for the life of the process
        return *service;
    }

    uintptr_t Create(HMCSENDER sender, uint32_t command) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uintptr_t id = NextHandleNumber();
        m_timers[id] = Timer{sender, command, false, {}, {}};
        // The thread starts with the first timer; checking under the mutex keeps two callers from
        // both starting it. The new timer stays disarmed until Set.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        return id;
    }

    bool Set(uintptr_t id, const NS_TimerInfo& info) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return false;
        const auto first = std::chrono::seconds(info.first_sec) + std::chrono::nanoseconds(info.first_nsec);
        const auto interval = std::chrono::seconds(info.interval_sec) + std::chrono::nanoseconds(info.interval_nsec);
        it->second.command = info.command;
        it->second.interval = std::chrono::duration_cast<Clock::duration>(interval);
        it->second.armed = first.count() != 0;  // 0 and 0 disarms
        // The first delay counts from now: first 2 s with interval 5 s fires after 2, 7 and 12 s.
        it->second.due = Clock::now() + std::chrono::duration_cast<Clock::duration>(first);
        // Run may be asleep until a later due time and has to pick the earliest timer again.
        m_cv.notify_all();
        return true;
    }

    bool Delete(uintptr_t id) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_timers.erase(id)) return false;
        // Only the timer thread clears m_firing, so waiting on that thread would never end. Other
        // threads wait until the send in progress is over.
        if (std::this_thread::get_id() != m_thread.get_id())
            m_cv.wait(lock, [&] { return m_firing != id; });
        return true;
    }

private:
    // Each pass looks for the earliest armed timer, sleeps if it is not yet due, and otherwise
    // fires just that one before searching again.
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            uintptr_t next = 0;
            Clock::time_point due = Clock::time_point::max();
            for (const auto& kv : m_timers) {
                if (kv.second.armed && kv.second.due < due) {
                    due = kv.second.due;
                    next = kv.first;
                }
            }
            if (!next) {
                m_cv.wait(lock);
                continue;
            }
            if (Clock::now() < due) {
                m_cv.wait_until(lock, due);
                continue;  // the table may have changed meanwhile
            }
            Timer& t = m_timers[next];
            // Advancing from the old due time, not from now, avoids drift. A late thread catches
            // up: with due 10 s, interval 2 s and the time now 15 s, it fires for 10, 12 and 14 in
            // a row, then waits for 16.
            if (t.interval.count() > 0)
                t.due += t.interval;
            else
                t.armed = false;
            // Copied because t may be erased by Delete or changed by Set once the mutex is
            // released.
            const HMCSENDER sender = t.sender;
            const uint32_t command = t.command;
            // Set before unlocking, so that a Delete getting in during the send sees it and waits.
            m_firing = next;
            lock.unlock();
            if (McSend(sender, "TIMER", command, 0, nullptr) != FWK_SUCCESS)
                TIRO_LOG(kFwkZone, "timer expiry %u not delivered", command);
            lock.lock();
            m_firing = 0;
            // Wakes every waiter, since several Delete calls can be waiting on this condition
            // variable.
            m_cv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<uintptr_t, Timer> m_timers;
    uintptr_t m_firing = 0;
    std::thread m_thread;
};

}  // namespace
}  // namespace fwk_internal

using namespace fwk_internal;

// Takes only the command from info; the times take effect through NS_TimerSetTime. The sender is
// stored but never closed here, so it must stay open until the timer is deleted.
HNSTIMER NS_TimerCreate(const NS_TimerInfo* info, uint32_t callbackKind, HMCSENDER sender) {
    (void)callbackKind;
    if (!info || !sender) return nullptr;
    return reinterpret_cast<HNSTIMER>(TimerService::Get().Create(sender, info->command));
}

eFwkStatus NS_TimerSetTime(HNSTIMER timer, const NS_TimerInfo* info) {
    if (!info) return FWK_FAILURE;
    return TimerService::Get().Set(reinterpret_cast<uintptr_t>(timer), *info) ? FWK_SUCCESS : FWK_FAILURE;
}

eFwkStatus NS_TimerDelete(HNSTIMER timer) {
    return TimerService::Get().Delete(reinterpret_cast<uintptr_t>(timer)) ? FWK_SUCCESS : FWK_FAILURE;
}
