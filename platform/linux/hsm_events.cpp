// Event tables: messages of a named source become state-machine events of the dispatcher's
// machine. Built on the dispatcher's plain callbacks: every row attaches one trampoline, which
// finds the event id of the current message in the registry below and posts it.
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <boost/make_shared.hpp>

#include "platform/fwk.h"
#include "platform/hsm.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kHsmZone = 5;

typedef std::tuple<HFWKAPP, std::string, uint32_t> EventKey;  // dispatcher, source, message id

std::mutex g_eventsMutex;
std::map<EventKey, uint32_t>& EventIds() {
    static std::map<EventKey, uint32_t> ids;
    return ids;
}

bool LookUpEvent(HFWKAPP hApp, const std::string& source, uint32_t msgId, uint32_t* eventId) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    auto it = EventIds().find(EventKey(hApp, source, msgId));
    if (it == EventIds().end()) return false;
    *eventId = it->second;
    return true;
}

// Runs on the dispatcher thread inside the callback of the message, so the message stays the
// current one while the machine handles the event (and the events its actions post).
eFwkStatus HsmEventTrampoline(HFWKAPP hApp) {
    const char* source = FwkGetMsgSrc(hApp);
    const uint32_t msgId = FwkGetMsgProtocol(hApp);
    uint32_t eventId = 0;
    if (!LookUpEvent(hApp, source != nullptr ? source : "", msgId, &eventId)) {
        TIRO_LOG(kHsmZone, "HSM: no event for message %u from %s", static_cast<unsigned>(msgId),
                 source != nullptr ? source : "");
        return FWK_FAILURE;
    }
    CFwkHSM* machine = FwkGetStateMachine(hApp);
    if (machine == nullptr) {
        TIRO_LOG(kHsmZone, "HSM: no state machine for event %u (message %u from %s)",
                 static_cast<unsigned>(eventId), static_cast<unsigned>(msgId),
                 source != nullptr ? source : "");
        return FWK_FAILURE;
    }
    machine->FwkPostEvent(boost::make_shared<CEventData>(eventId));
    return FWK_SUCCESS;
}

}  // namespace

eFwkStatus FwkAttachHSMEventsToDispatcher(HFWKAPP hApp, const char* source,
                                          const _FwkProtocolEvent* table, uint32_t count,
                                          void* /*reserved*/) {
    if (hApp == nullptr || source == nullptr || (table == nullptr && count > 0)) {
        return FWK_FAILURE;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const EventKey key(hApp, source, table[i].id);
        bool existed = false;
        uint32_t previous = 0;
        {
            std::lock_guard<std::mutex> lock(g_eventsMutex);
            auto it = EventIds().find(key);
            if (it != EventIds().end()) {
                existed = true;
                previous = it->second;
            }
            EventIds()[key] = table[i].eventId;
        }
        const eFwkStatus status =
            FwkAttachCallbackToDispatcher(hApp, source, table[i].id, HsmEventTrampoline);
        if (status != FWK_SUCCESS) {
            // Leave the registry as it was before this row.
            std::lock_guard<std::mutex> lock(g_eventsMutex);
            if (existed) {
                EventIds()[key] = previous;
            } else {
                EventIds().erase(key);
            }
            TIRO_LOG(kHsmZone, "HSM: attaching message %u from %s failed, status=%d",
                     static_cast<unsigned>(table[i].id), source, static_cast<int>(status));
            return status;
        }
    }
    return FWK_SUCCESS;
}
