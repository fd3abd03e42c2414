// Notifications across processes. A subscription is a file in "/var/run/nsfwk/ntfy/" named by
// the hashes of the notification and of the subscriber queue ("<notification>-<queue>.sub",
// holding both names), so every process sees every subscriber and a queue is listed once per
// notification. Publishing sends one notification message to each subscriber queue; the
// subscriber's dispatcher calls its callbacks for that name in subscription order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/fwk.h"
#include "platform/linux/fwk_internal.h"
#include "platform/nslog.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/linux/sandbox.h"

namespace fwk_internal {
namespace {

std::string RegistryFolder(bool create) {
    const std::string run = RunFolder(create);
    if (run.empty()) return "";
    const std::string dir = run + "ntfy/";
    if (create && !plat::MakeHostDirs(dir, 0700)) return "";
    return dir;
}

// An entry is two short lines; anything but a regular file in the folder is no entry (and is not
// waited on).
bool ReadEntry(const std::string& path, std::string& notification, std::string& queue) {
    const plat::Fd fd = plat::OpenStored(path);
    std::string content;
    if (!fd || !plat::ReadToEnd(fd.get(), content, 1024)) return false;
    std::istringstream in(content);
    return std::getline(in, notification) && std::getline(in, queue);
}

bool WriteEntry(const std::string& notification, const std::string& queue) {
    const std::string dir = RegistryFolder(true);
    if (dir.empty()) return false;
    const std::string file = NameHash(notification) + "-" + NameHash(queue) + ".sub";
    const std::string tmp = dir + "." + file + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << notification << "\n" << queue << "\n";
        if (!out.flush()) {
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), (dir + file).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Calls fn(path, notification, queue) for every entry whose file name starts with prefix and ends
// with suffix.
template <typename Fn>
void ForEachEntry(const std::string& prefix, const std::string& suffix, Fn fn) {
    const std::string dir = RegistryFolder(false);
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return;
    while (dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string notification, queue;
        if (ReadEntry(dir + name, notification, queue)) fn(dir + name, notification, queue);
    }
}

struct Registered {
    uint32_t size;
    uint32_t type;
};
std::mutex g_registeredMutex;
std::map<std::string, Registered> g_registered;  // notifications this process publishes

bool IsKeptType(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_registeredMutex);
    auto it = g_registered.find(name);
    return it != g_registered.end() && it->second.type == 2;
}

// The registered size of a notification this process publishes; 0 when it registered none.
uint32_t RegisteredSize(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_registeredMutex);
    auto it = g_registered.find(name);
    return it != g_registered.end() ? it->second.size : 0;
}

}  // namespace

void RemoveSubscriptionEntries(const std::string& queueName) {
    ForEachEntry("", "-" + NameHash(queueName) + ".sub",
                 [&](const std::string& path, const std::string&, const std::string& queue) {
                     if (queue == queueName) ::unlink(path.c_str());
                 });
}

}  // namespace fwk_internal

namespace plat {

void ForgetSubscriptions(const std::string& queue) { fwk_internal::RemoveSubscriptionEntries(queue); }

bool HasSubscriber(const std::string& notification, const std::string& queue) {
    using namespace fwk_internal;
    bool found = false;
    ForEachEntry(NameHash(notification) + "-" + NameHash(queue), ".sub",
                 [&](const std::string&, const std::string& n, const std::string& q) {
                     if (n == notification && q == queue) found = true;
                 });
    return found;
}

}  // namespace plat

using namespace fwk_internal;

eFwkStatus FwkSubscribeNotificationWithCallback(HFWKAPP hApp, const char* name, FwkCallbackFn callback) {
    auto app = LookupApp(hApp);
    if (!app || !ValidName(name) || !callback) return FWK_FAILURE;
    {
        std::lock_guard<std::mutex> lock(app->mutex);
        bool known = false;
        for (const auto& sub : app->subscriptions)
            if (sub.first == name && sub.second == callback) known = true;
        // The same callback for the same name again is one subscription; distinct callbacks all run.
        if (!known) app->subscriptions.emplace_back(name, callback);
    }
    if (!WriteEntry(name, app->name)) {
        TIRO_LOG(kFwkZone, "%s: cannot register the subscription to %s", app->name.c_str(), name);
        return FWK_FAILURE;
    }
    return FWK_SUCCESS;
}

eFwkStatus FwkSubscribeNotificationsWithCallback(HFWKAPP hApp, const _FwkNotificationCallbackHandler* table,
                                                 uint32_t count) {
    if (!LookupApp(hApp) || (count > 0 && !table)) return FWK_FAILURE;
    eFwkStatus result = FWK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name(table[i].name, strnlen(table[i].name, sizeof table[i].name));
        const eFwkStatus st = FwkSubscribeNotificationWithCallback(hApp, name.c_str(), table[i].callback);
        if (st != FWK_SUCCESS && result == FWK_SUCCESS) result = st;
    }
    return result;
}

eFwkStatus FwkNPRegisterNotifications(HFWKAPP hApp, const _FwkNotificationsList* list, uint32_t count) {
    if ((hApp && !LookupApp(hApp)) || (count > 0 && !list)) return FWK_FAILURE;
    for (uint32_t i = 0; i < count; ++i)
        if (!ValidName(std::string(list[i].name, strnlen(list[i].name, sizeof list[i].name)).c_str()))
            return FWK_FAILURE;
    std::lock_guard<std::mutex> lock(g_registeredMutex);
    for (uint32_t i = 0; i < count; ++i)
        g_registered[std::string(list[i].name, strnlen(list[i].name, sizeof list[i].name))] = {list[i].size,
                                                                                              list[i].type};
    return FWK_SUCCESS;
}

eFwkStatus FwkNPPublishNotification(HFWKAPP hApp, const char* name, const void* data, uint32_t size) {
    if (!ValidName(name) || size > FWK_MSG_MAX_PAYLOAD || (size > 0 && !data)) return FWK_FAILURE;
    std::string src;
    if (hApp) {
        auto app = LookupApp(hApp);
        if (!app) return FWK_FAILURE;
        src = app->name;
    }
    if (IsKeptType(name) && !KeepNotificationValue(name, data, size)) {
        TIRO_LOG(kFwkZone, "cannot keep the value of %s", name);
        return FWK_FAILURE;
    }
    ForEachEntry(NameHash(name) + "-", ".sub",
                 [&](const std::string&, const std::string& notification, const std::string& queue) {
                     if (notification != name) return;
                     if (SendToQueue(queue, kMsgNotification, src.c_str(), 0, name, 0, size, data) != FWK_SUCCESS)
                         TIRO_LOG(kFwkZone, "notification %s not delivered to %s", name, queue.c_str());
                 });
    return FWK_SUCCESS;
}

eFwkStatus FwkNPReadPersistedData(HFWKAPP hApp, const char* name) {
    auto app = LookupApp(hApp);
    if (!app || !ValidName(name)) return FWK_FAILURE;
    std::vector<uint8_t> value;
    // A persistent notification the application published to the persistence service
    // (NPPublishNotification) comes back from the service's record, as on the target.
    const uint32_t size = RegisteredSize(name);
    bool found = ReadNotificationValue(name, value);
    if (!found && size > 0) {
        value.assign(size, 0);
        found = NPSynchronousReadPersistentData(app->name.c_str(), name, value.data(), size, 0) == FWK_SUCCESS;
    }
    if (found)
        return SendToQueue(app->name, kMsgCommand, "NS_NPPService", NPS_GET_PERS_DATA_ACK, name, 0,
                           static_cast<uint32_t>(value.size()), value.data());
    return SendToQueue(app->name, kMsgCommand, "NS_NPPService", NPS_GET_PERS_DATA_FAILED_ACK, name, 0,
                       static_cast<uint32_t>(std::strlen(name) + 1), name);
}
