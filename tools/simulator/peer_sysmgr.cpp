// The system manager peer: prints the module record a supervised module registers with.
#include "tools/simulator/peer_sysmgr.h"

#include <cstring>

namespace sim {
namespace {

// Plays the system manager: AnnounceSystemManager publishes that registrations are taken and then
// waits on the peer's queue for the module record, which the peer also prints field by field. Both
// check the payload size before they copy it into a tModuleConfig. The name, path and queue fields
// are read up to their size, so a field without a terminator is still printed within its bounds.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

class SystemManagerPeer : public Peer {
public:
    SystemManagerPeer() : Peer(TIRO_SYSMGR_QUEUE) {}

protected:
    std::string Describe(const Received& msg) const override {
        if (msg.id != SYSMGR_MODULE_REGISTER) return Peer::Describe(msg);
        if (msg.payload.size() != sizeof(tModuleConfig))
            return Format("%zu bytes, not the %zu-byte module record", msg.payload.size(), sizeof(tModuleConfig));
        tModuleConfig rec;
        memcpy(&rec, msg.payload.data(), sizeof rec);
        // The strings made by Text are temporaries that live until the end of this full
        // expression, long enough for Format to read their c_str().
        return Format("%zu-byte record: module %s at %s, queue %s, module id %u, critical %u, reboot %u, retries %u, "
                      "priority %u, pid %d, heartbeat %u",
                      sizeof rec, Text(rec.pstModuleName, sizeof rec.pstModuleName).c_str(),
                      Text(rec.pstModulePath, sizeof rec.pstModulePath).c_str(),
                      Text(rec.pstQueueName, sizeof rec.pstQueueName).c_str(), static_cast<unsigned>(rec.u8ModuleID),
                      static_cast<unsigned>(rec.bCritical), static_cast<unsigned>(rec.bRebootRequired),
                      static_cast<unsigned>(rec.u8RetryCount), static_cast<unsigned>(rec.u8Priority),
                      static_cast<int>(rec.s32ProcessID), static_cast<unsigned>(rec.bHeartBeatRequired));
    }
};

const PeerRegistration kRegistration(TIRO_SYSMGR_QUEUE, [] { return std::unique_ptr<Peer>(new SystemManagerPeer()); });

}  // namespace

bool AnnounceSystemManager(Context& ctx, int timeoutMs, tModuleConfig* out) {
    // Without the announcement there is no point in waiting, so a failed publish ends the step at
    // once.
    if (!ctx.Publish(TIRO_NTFY_SYSMGR_READY, nullptr, 0, "the system manager takes registrations")) return false;
    Received msg;
    if (!ctx.peer(TIRO_SYSMGR_QUEUE).WaitFor(SYSMGR_MODULE_REGISTER, ctx.Budget(timeoutMs), &msg)) return false;
    // A record of another size counts as a failed registration, and *out stays as the caller left
    // it.
    if (msg.payload.size() != sizeof(tModuleConfig)) return false;
    if (out != nullptr) memcpy(out, msg.payload.data(), sizeof *out);
    return true;
}

}  // namespace sim
