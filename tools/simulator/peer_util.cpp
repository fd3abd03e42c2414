// The utility service "UTIL_MID".
#include "tools/simulator/peer_util.h"

#include <cstring>
#include <memory>

#include "common/tiro_messages.h"

namespace sim {
namespace {

// Plays the utility service: a scenario asks the daemon for an inventory with AskUtilityInventory,
// and the peer prints the answer that comes back on its queue through DescribeUtilityAnswer.
const char* const kUtilQueue = "UTIL_MID";
const size_t kAnswerSize = 257;  // u8 present, char path[256]

class UtilityPeer : public Peer {
public:
    UtilityPeer() : Peer(kUtilQueue) {}
    // Closed here because this class's Describe is no longer in place once the base destructor
    // runs.
    ~UtilityPeer() override { Close(); }

protected:
    std::string Describe(const Received& msg) const override {
        if (msg.id == UTIL_CMD_DIL_RESULT) return DescribeUtilityAnswer(msg.payload);
        return Peer::Describe(msg);
    }
};

const PeerRegistration kRegistration(kUtilQueue, [] { return std::unique_ptr<Peer>(new UtilityPeer()); });

}  // namespace

std::string DescribeUtilityAnswer(const std::vector<uint8_t>& payload) {
    if (payload.size() != kAnswerSize) return Format("%zu bytes, not the 257-byte answer", payload.size());
    const char* path = reinterpret_cast<const char*>(payload.data() + 1);
    // Reads at most the 256 bytes of the field, so a path without a terminator stays inside the
    // payload.
    const std::string text(path, strnlen(path, kAnswerSize - 1));
    // Any first byte other than 1 counts as absent, and its value is printed.
    return payload[0] == 1 ? "present, " + text : Format("absent (present byte %u)", payload[0]);
}

bool AskUtilityInventory(Context& ctx) {
    return ctx.peer(kUtilQueue).Send(TIRO_APP_NAME, UTIL_CMD_GEN_DIL, nullptr, 0, "generate an inventory");
}

}  // namespace sim
