// Services and sessions. A service is a peer queue; a session is opened by a request to it and
// granted by its answer (command 1 with the u32 session id). A dispatcher that is asked for a
// session and has no callback of its own for the request grants it itself, so any dispatcher can
// serve sessions.
#include <cstring>

#include "platform/fwk.h"
#include "platform/linux/fwk_internal.h"
#include "platform/nslog.h"

namespace fwk_internal {
namespace {

// Owns the sender it holds: the destructor closes it, and McClose ignores null, so an entry whose
// sender never opened can be dropped as well.
struct Service {
    std::string name;
    HMCSENDER sender = nullptr;
    ~Service() { McClose(sender); }
};

// Has a sender of its own instead of borrowing the service's, so closing the service handle leaves
// its open sessions usable.
struct Session {
    std::string service;
    uint32_t id = 0;
    HMCSENDER sender = nullptr;
    ~Session() { McClose(sender); }
};

HandleTable<Service>& Services() {
    static auto* table = new HandleTable<Service>();
    return *table;
}

HandleTable<Session>& Sessions() {
    static auto* table = new HandleTable<Session>();
    return *table;
}

// Atomic, so that dispatchers on different threads never draw the same number. fetch_add returns
// the old value: the first session granted gets 1, the next 2.
std::atomic<uint32_t> g_nextSessionId{1};

}  // namespace

// Returns true when the message was a session request and has been answered, false when the caller
// still has to deal with it. The grant goes to the queue named in msg.src and carries the new id
// both as session field and as payload.
bool AnswerSessionRequest(App& app, const Message& msg) {
    if (msg.kind != kMsgCommand) return false;
    if (msg.id == FWK_SESSION_OPEN_REQ) {
        const uint32_t id = g_nextSessionId.fetch_add(1);
        SendToQueue(msg.src, kMsgCommand, app.name.c_str(), FWK_SESSION_OPENED, nullptr, id, sizeof id, &id);
        return true;
    }
    if (msg.id == FWK_SESSION_CLOSE_REQ) {
        // The request's session id and payload go back unchanged, so the requester can tell which
        // session was closed.
        SendToQueue(msg.src, kMsgCommand, app.name.c_str(), FWK_SESSION_CLOSED, nullptr, msg.session,
                    static_cast<uint32_t>(msg.payload.size()), msg.payload.data());
        return true;
    }
    return false;
}

}  // namespace fwk_internal

using namespace fwk_internal;

HFWKSERVICE FwkOpenService(HFWKAPP hApp, const char* serviceName) {
    if (!LookupApp(hApp) || !ValidName(serviceName)) return nullptr;
    auto svc = std::make_shared<Service>();
    svc->name = serviceName;
    svc->sender = McOpenSender(serviceName);
    if (!svc->sender) return nullptr;
    return Services().Add(std::move(svc));
}

eFwkStatus FwkCloseService(HFWKAPP hApp, HFWKSERVICE service) {
    (void)hApp;
    return Services().Remove(service) ? FWK_SUCCESS : FWK_FAILURE;
}

// Success means only that the request was sent. The session exists for the caller once the answer
// arrives and FwkGetOpenSessionHandle is called on it.
eFwkStatus FwkOpenSession(HFWKAPP hApp, HFWKSERVICE service) {
    auto app = LookupApp(hApp);
    auto svc = Services().Get(service);
    if (!app || !svc) return FWK_FAILURE;
    return SendMessage(svc->sender, kMsgCommand, app->name.c_str(), FWK_SESSION_OPEN_REQ, nullptr, 0, 0, nullptr);
}

// Works only while the app's current message is the FWK_SESSION_OPENED answer; otherwise the
// result is null. Source and id are copied under the app's lock, and the sender is opened after it
// is released.
HFWKSESSION FwkGetOpenSessionHandle(HFWKAPP hApp) {
    auto app = LookupApp(hApp);
    if (!app) return nullptr;
    std::string service;
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(app->mutex);
        const Message* m = app->current;
        // The size check comes before the copy: a payload under four bytes would be read past its
        // end.
        if (!m || m->kind != kMsgCommand || m->id != FWK_SESSION_OPENED || m->payload.size() < sizeof id)
            return nullptr;
        std::memcpy(&id, m->payload.data(), sizeof id);
        service = m->src;
    }
    auto session = std::make_shared<Session>();
    session->service = service;
    session->id = id;
    session->sender = McOpenSender(service.c_str());
    if (!session->sender) return nullptr;
    return Sessions().Add(std::move(session));
}

// The handle is gone after this call even when the request cannot be sent. Without a known app
// there is no name to send under, so the session is just dropped.
eFwkStatus FwkCloseSession(HFWKAPP hApp, HFWKSESSION session) {
    auto app = LookupApp(hApp);
    auto s = Sessions().Remove(session);
    if (!s) return FWK_FAILURE;
    if (!app) return FWK_SUCCESS;
    return SendMessage(s->sender, kMsgCommand, app->name.c_str(), FWK_SESSION_CLOSE_REQ, nullptr, s->id,
                       sizeof s->id, &s->id);
}

eFwkStatus FwkSendMsg(HFWKAPP hApp, HFWKSESSION session, uint32_t msgId, uint32_t length, const void* data) {
    auto app = LookupApp(hApp);
    auto s = Sessions().Get(session);
    if (!app || !s) return FWK_FAILURE;
    return SendMessage(s->sender, kMsgCommand, app->name.c_str(), msgId, nullptr, s->id, length, data);
}
