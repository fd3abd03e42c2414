// The navigation framework ("NAV_FRAMEWORK_IF") and the voice-control manager ("VCA_MGR_QUEUE")
// as the simulator plays them. Each answers the installation engine's resource-release request
// (TIRO_MSG_RELEASE_RESOURCES) at once with TIRO_RELEASE_RESOURCE_RES to "ZURIDIZ_ORA", as the
// main thread's handlers expect: navigation with the status 0 (released), voice control without
// payload. The voice-control restart and the end of a background map update are printed.
#include <cstdint>
#include <memory>

#include "common/tiro_messages.h"
#include "tools/simulator/sim.h"

namespace sim {
namespace {

const char* const kNavQueue = "NAV_FRAMEWORK_IF";
const char* const kVcaQueue = "VCA_MGR_QUEUE";

class ResourcePeer : public Peer {
public:
    ResourcePeer(const char* queue, bool answersWithStatus) : Peer(queue), m_withStatus(answersWithStatus) {}

protected:
    std::string Describe(const Received& msg) const override {
        switch (msg.id) {
            case TIRO_MSG_RELEASE_RESOURCES:
                return "release the resources for a map or navigation-voice package";
            case TIRO_MSG_RESTART_VCA:
                return "voice_nav.img was deleted: restart voice control";
            case TIRO_MSG_BG_MAP_UPDATE_DONE:
                return "the background map update is done";
            default:
                return Peer::Describe(msg);
        }
    }
    void OnMessage(const Received& msg) override {
        if (msg.id != TIRO_MSG_RELEASE_RESOURCES) return;
        const uint32_t released = 0;
        if (m_withStatus) {
            Send(TIRO_APP_NAME, TIRO_RELEASE_RESOURCE_RES, &released, sizeof released, "status 0, released");
        } else {
            Send(TIRO_APP_NAME, TIRO_RELEASE_RESOURCE_RES, nullptr, 0, "released");
        }
    }

private:
    bool m_withStatus;
};

const PeerRegistration kNav(kNavQueue, [] { return std::unique_ptr<Peer>(new ResourcePeer(kNavQueue, true)); });
const PeerRegistration kVca(kVcaQueue, [] { return std::unique_ptr<Peer>(new ResourcePeer(kVcaQueue, false)); });

}  // namespace
}  // namespace sim
