/*
 * Keeps the shared texts and records in one heap object reached through State(), with the
 * single-number flags as separate atomics beside it. A setter builds its bounded copy first where
 * a limit applies, then locks and stores; a getter copies under the same lock. Values that belong
 * together share a mutex and are replaced together. The two partition getters lock separately, so
 * a TIRO_SetPartitions between them can pair an old name with a new one. No function here holds
 * two of these mutexes at once, so there is no lock order to keep.
 */
#include "common/module_state.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// The text up to its first NUL, at most `max` characters of it.
std::string Bounded(const std::string& text, size_t max) {
    // Without a NUL, find returns npos and the minimum is max; substr then stops at the end of a
    // shorter text.
    return text.substr(0, std::min(text.find('\0'), max));
}

// One text with its own lock: readers get a copy.
class GuardedText {
public:
    explicit GuardedText(size_t max = std::string::npos) : m_max(max) {}
    std::string Get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    void Set(const std::string& text) {
        // Cutting before the lock keeps readers waiting only for the assignment.
        const std::string bounded = Bounded(text, m_max);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = bounded;
    }
    void Append(const std::string& text) {
        const std::string bounded = Bounded(text, m_max);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The limit applies again to the joined text: with a limit of 10, 8 characters stored and
        // 5 added, the first 2 new ones are kept.
        m_text = Bounded(m_text + bounded, m_max);
    }

private:
    // The default, npos, sets no length limit; the cut at the first NUL still applies.
    const size_t m_max;
    mutable std::mutex m_mutex;
    std::string m_text;
};

struct UsbMedium {
    std::mutex mutex;
    TiroUsbMedium record;
};

struct Partitions {
    std::mutex mutex;
    std::string active;
    std::string passive;
};

struct ModuleState {
    GuardedText vin{TIRO_VIN_MAX};
    GuardedText appPath;
    GuardedText consumerUpdateUrl;
    GuardedText jsonMsg;
    GuardedText errorMessages;
    UsbMedium usbMedium;
    Partitions partitions;
};

// Made on first use and never destroyed: threads that never return (the USB watchers) may still
// use it while the process ends.
ModuleState& State() {
    static ModuleState* const state = new ModuleState();
    return *state;
}

}  // namespace

std::atomic<uint8_t> B_Wakeup{1};
std::atomic<uint8_t> gusersel_cu_triggered{0};
std::atomic<uint8_t> t_UserSelected_CUStatus{0};
std::atomic<uint8_t> g_eCallActive{0};

std::atomic<uint32_t> g_objResourceStatus{0};
void TIRO_ResetResourceReleaseStatus() { g_objResourceStatus.store(0); }

std::string TIRO_GetVin() { return State().vin.Get(); }
void TIRO_SetVin(const std::string& vin) { State().vin.Set(vin); }

TiroUsbMedium TIRO_GetUsbMedium() {
    UsbMedium& usb = State().usbMedium;
    std::lock_guard<std::mutex> lock(usb.mutex);
    return usb.record;
}

void TIRO_SetUsbMedium(const TiroUsbMedium& medium) {
    TiroUsbMedium bounded = medium;
    // Only the mount path is shortened; the list name is stored as given. The finished copy is
    // then moved in under the lock.
    bounded.mountPath = Bounded(medium.mountPath, TIRO_USB_MOUNT_MAX);
    UsbMedium& usb = State().usbMedium;
    std::lock_guard<std::mutex> lock(usb.mutex);
    usb.record = std::move(bounded);
}

std::string TIRO_GetActivePartition() {
    Partitions& p = State().partitions;
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.active;
}

std::string TIRO_GetPassivePartition() {
    Partitions& p = State().partitions;
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.passive;
}

void TIRO_SetPartitions(const std::string& active, const std::string& passive) {
    Partitions& p = State().partitions;
    std::lock_guard<std::mutex> lock(p.mutex);
    p.active = active;
    p.passive = passive;
}

std::string TIRO_GetAppPath() { return State().appPath.Get(); }
void TIRO_SetAppPath(const std::string& path) { State().appPath.Set(path); }

std::string TIRO_GetConsumerUpdateUrl() { return State().consumerUpdateUrl.Get(); }
void TIRO_SetConsumerUpdateUrl(const std::string& text) { State().consumerUpdateUrl.Set(text); }
std::string TIRO_GetJsonMsg() { return State().jsonMsg.Get(); }
void TIRO_SetJsonMsg(const std::string& text) { State().jsonMsg.Set(text); }
std::string TIRO_GetErrorMessages() { return State().errorMessages.Get(); }
void TIRO_SetErrorMessages(const std::string& text) { State().errorMessages.Set(text); }
void TIRO_AppendErrorMessages(const std::string& line) { State().errorMessages.Append(line); }
