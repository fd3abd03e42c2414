// The HMI ("HMI_MID") as the simulator plays it: it takes the daemon's progress and notice
// messages and prints them by name with their decoded payloads (package n of m, also of a Wi-Fi
// provisioning download, the reboot announcement, the error code shown to the user, the error
// handled).
#include <cstring>
#include <string>

#include "common/tiro_messages.h"
#include "tools/simulator/sim.h"

namespace sim {
namespace {

const char* const kHmiQueue = "HMI_MID";

// Sent by the installation engine before each package of a USB update: byte 0 the package's
// number, byte 1 the number of packages.
const uint32_t kUpdateStatus = 0xB6;
// TIRO_MSG_ERROR_CODE: the display code (char[200], terminated) and a "display disabled" byte.
const size_t kErrorCodeLength = 200;
const size_t kErrorCodeRecord = 201;

class HmiPeer : public Peer {
public:
    HmiPeer() : Peer(kHmiQueue) {}

protected:
    std::string Describe(const Received& msg) const override {
        const std::vector<uint8_t>& p = msg.payload;
        switch (msg.id) {
            case kUpdateStatus:
                if (p.size() >= 2) {
                    return Format("package %u of %u", static_cast<unsigned>(p[0]), static_cast<unsigned>(p[1]));
                }
                break;
            case TIRO_MSG_PROV_DOWNLOAD_STATUS:
                if (p.size() == 3) {
                    return Format("provisioning download, package %u of %u", static_cast<unsigned>(p[1]),
                                  static_cast<unsigned>(p[2]));
                }
                break;
            case TIRO_MSG_PROV_DOWNLOAD_FAILED:
                return "provisioning download failed";
            case TIRO_HMI_REBOOTING:
                return "the module reboots in 10 seconds";
            case TIRO_MSG_INSTALLATION_COMPLETED:
                if (p.size() == 4) {
                    uint32_t kind = 0;
                    std::memcpy(&kind, p.data(), sizeof kind);
                    return kind == 1 ? "installed, a background map update is to follow" : "installed";
                }
                break;
            case TIRO_HMI_SYSTEM_ACTIVATED:
                return "the new software is active";
            case TIRO_USER_SELECT_CU_START_ACK:
                return "the cloud update check begins";
            case TIRO_HMI_CU_PROGRESS:
                if (!p.empty()) return Format("cloud update %u %%", static_cast<unsigned>(p[0]));
                break;
            case TIRO_MSG_ERROR_CODE:
                if (p.size() >= kErrorCodeRecord) {
                    const char* code = reinterpret_cast<const char*>(p.data());
                    const std::string text(code, strnlen(code, kErrorCodeLength));
                    return "error code \"" + text + "\"" +
                           (p[kErrorCodeLength] != 0 ? ", display data missing" : "");
                }
                break;
            case TIRO_MSG_ERROR_HANDLED:
                return "the error was handled";
            case TIRO_USER_SELECT_CU_START_RES:
                if (!p.empty()) return Format("no update found, status %u", static_cast<unsigned>(p[0]));
                break;
            default:
                break;
        }
        return Peer::Describe(msg);
    }
};

const PeerRegistration kRegistration(kHmiQueue, [] { return std::unique_ptr<Peer>(new HmiPeer()); });

}  // namespace
}  // namespace sim
