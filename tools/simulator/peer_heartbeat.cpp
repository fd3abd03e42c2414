// The heartbeat peer.
#include "tools/simulator/peer_heartbeat.h"

#include <chrono>
#include <cstring>

#include "core/sysmgr_client.h"
#include "platform/fwk.h"

namespace sim {
namespace {

// Answers session requests on the heartbeat queue as they arrive, while the scenario thread drives
// the exchange. OfferHeartBeat announces the service and learns the client's queue name from its
// open request; Beat needs that name to send to.
class HeartBeatPeer : public Peer {
public:
    HeartBeatPeer() : Peer(TIRO_HEARTBEAT_SERVICE) {}

protected:
    // A session request is granted at once with a session number of its own.
    void OnMessage(const Received& msg) override {
        if (msg.id == FWK_SESSION_OPEN_REQ) {
            const uint32_t session = m_nextSession++;
            Send(msg.src, FWK_SESSION_OPENED, &session, sizeof session, Format("session %u", static_cast<unsigned>(session)));
        } else if (msg.id == FWK_SESSION_CLOSE_REQ) {
            // The close request's payload goes back unchanged, so the client gets the same bytes
            // it sent.
            Send(msg.src, FWK_SESSION_CLOSED, msg.payload.data(), static_cast<uint32_t>(msg.payload.size()));
        }
    }

private:
    uint32_t m_nextSession = 1;
};

const PeerRegistration kRegistration(TIRO_HEARTBEAT_SERVICE, [] { return std::unique_ptr<Peer>(new HeartBeatPeer()); });

}  // namespace

bool OfferHeartBeat(Context& ctx, int timeoutMs, std::string* client) {
    if (!ctx.Publish(TIRO_NTFY_HEARTBEAT_AVAILABLE, nullptr, 0, "the heartbeat service is up")) return false;
    Received request;
    if (!ctx.peer(TIRO_HEARTBEAT_SERVICE).WaitFor(FWK_SESSION_OPEN_REQ, ctx.Budget(timeoutMs), &request)) return false;
    if (client != nullptr) *client = request.src;
    return true;
}

// A failed send ends the run, while a missing answer only goes uncounted, so a result below
// `beats` can mean either.
int Beat(Context& ctx, const std::string& client, int beats, int intervalMs) {
    Peer& hb = ctx.peer(TIRO_HEARTBEAT_SERVICE);
    int answered = 0;
    for (int i = 0; i < beats; ++i) {
        if (!hb.Send(client, HEARTBEAT_REQUEST, nullptr, 0, Format("beat %d of %d", i + 1, beats))) break;
        if (hb.WaitFor(HEARTBEAT_RESPONSE, ctx.Budget(2000))) ++answered;
        // The pause follows the wait for the answer: an answer after 200 ms and a pause of 1000 ms
        // put the beats 1200 ms apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(ctx.Budget(intervalMs)));
    }
    return answered;
}

}  // namespace sim
