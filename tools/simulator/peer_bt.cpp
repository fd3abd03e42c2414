// The Bluetooth service "BT_MID": answers the MAC request (768) with its 6-byte MAC (769). The
// daemon takes that answer from its own queue's table, so it goes out under the name
// "ZURIDIZ_ORA".
#include <memory>

#include "common/tiro_messages.h"
#include "tools/simulator/sim.h"

namespace sim {
namespace {

// A locally administered address.
const uint8_t kMac[6] = {0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x05};

class BluetoothPeer : public Peer {
public:
    BluetoothPeer() : Peer("BT_MID") {}
    ~BluetoothPeer() override { Close(); }

protected:
    std::string Describe(const Received& msg) const override {
        if (msg.id == BT_SERVICE_MAC_REQ) return "the Bluetooth MAC address";
        return Peer::Describe(msg);
    }
    void OnMessage(const Received& msg) override {
        if (msg.id != BT_SERVICE_MAC_REQ) return;
        SendUnder(TIRO_APP_NAME, msg.src, BT_SERVICE_MAC_RES, kMac, sizeof kMac,
                  Format("6 bytes, %02x:%02x:%02x:%02x:%02x:%02x", kMac[0], kMac[1], kMac[2], kMac[3], kMac[4],
                         kMac[5]));
    }
};

const PeerRegistration kRegistration("BT_MID", [] { return std::unique_ptr<Peer>(new BluetoothPeer()); });

}  // namespace
}  // namespace sim
