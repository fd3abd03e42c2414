// Placeholder hooks of the three cloud worker threads until the cloud channels are built: no
// worker object and no command table, so every request sent to these threads is dropped by their
// dispatchers and no answer (neither a manifest nor "no update") ever comes back.
#include "core/child_thread_placeholders.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneThread = 55;

const char* NameOf(HFWKAPP hApp) {
    const char* name = hApp != nullptr ? FwkGetAppName(hApp) : nullptr;
    return name != nullptr ? name : "(null)";
}

eFwkStatus LogStart(HFWKAPP hApp) {
    TIRO_LOG(kZoneThread, "%s: cloud worker not built, its requests are dropped", NameOf(hApp));
    return FWK_SUCCESS;
}

eFwkStatus LogStop(HFWKAPP hApp) {
    TIRO_LOG(kZoneThread, "%s stopped", NameOf(hApp));
    return FWK_SUCCESS;
}
}  // namespace

eFwkStatus Placeholder_WifiConUpdateOnStart(HFWKAPP hApp) { return LogStart(hApp); }
eFwkStatus Placeholder_WifiConUpdateOnStop(HFWKAPP hApp) { return LogStop(hApp); }
eFwkStatus Placeholder_TetherUpdateOnStart(HFWKAPP hApp) { return LogStart(hApp); }
eFwkStatus Placeholder_TetherUpdateOnStop(HFWKAPP hApp) { return LogStop(hApp); }
eFwkStatus Placeholder_WifiProvisioningOnStart(HFWKAPP hApp) { return LogStart(hApp); }
eFwkStatus Placeholder_WifiProvisioningOnStop(HFWKAPP hApp) { return LogStop(hApp); }
