#include "common/module_state.h"

#include <algorithm>
#include <mutex>

namespace {

// One text with its own lock: readers get a copy.
class GuardedText {
public:
    explicit GuardedText(size_t max = std::string::npos) : m_max(max) {}
    std::string Get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    void Set(const std::string& text) {
        const std::string bounded = text.substr(0, std::min(text.find('\0'), m_max));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text = bounded;
    }

private:
    const size_t m_max;
    mutable std::mutex m_mutex;
    std::string m_text;
};

GuardedText g_vin(TIRO_VIN_MAX);
GuardedText g_usbMountPath(TIRO_USB_MOUNT_MAX);
GuardedText g_provListName;
GuardedText g_appPath;
GuardedText g_consumerUpdateUrl;
GuardedText g_jsonMsg;
GuardedText g_errorMessages;

struct Partitions {
    std::mutex mutex;
    std::string active;
    std::string passive;
};
Partitions g_partitions;

}  // namespace

std::atomic<uint8_t> B_Wakeup{1};

std::string TIRO_GetVin() { return g_vin.Get(); }
void TIRO_SetVin(const std::string& vin) { g_vin.Set(vin); }

std::string TIRO_GetUsbMountPath() { return g_usbMountPath.Get(); }
void TIRO_SetUsbMountPath(const std::string& path) { g_usbMountPath.Set(path); }

std::string TIRO_GetProvListName() { return g_provListName.Get(); }
void TIRO_SetProvListName(const std::string& name) { g_provListName.Set(name); }

std::string TIRO_GetActivePartition() {
    std::lock_guard<std::mutex> lock(g_partitions.mutex);
    return g_partitions.active;
}

std::string TIRO_GetPassivePartition() {
    std::lock_guard<std::mutex> lock(g_partitions.mutex);
    return g_partitions.passive;
}

void TIRO_SetPartitions(const std::string& active, const std::string& passive) {
    std::lock_guard<std::mutex> lock(g_partitions.mutex);
    g_partitions.active = active;
    g_partitions.passive = passive;
}

std::string TIRO_GetAppPath() { return g_appPath.Get(); }
void TIRO_SetAppPath(const std::string& path) { g_appPath.Set(path); }

std::string TIRO_GetConsumerUpdateUrl() { return g_consumerUpdateUrl.Get(); }
void TIRO_SetConsumerUpdateUrl(const std::string& text) { g_consumerUpdateUrl.Set(text); }
std::string TIRO_GetJsonMsg() { return g_jsonMsg.Get(); }
void TIRO_SetJsonMsg(const std::string& text) { g_jsonMsg.Set(text); }
std::string TIRO_GetErrorMessages() { return g_errorMessages.Get(); }
void TIRO_SetErrorMessages(const std::string& text) { g_errorMessages.Set(text); }
