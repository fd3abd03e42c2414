#include "channels/tether_consumer_update.h"

#include "common/not_built.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

// No worker object and no command table yet: the thread's dispatcher drops every request, so no
// answer (neither a manifest nor "no update") ever comes back.
eFwkStatus Tiro_TetherUpdateOnStart(HFWKAPP) {
    TIRO_NOT_BUILT("phone-link consumer-update requests are dropped");
    return FWK_SUCCESS;
}

eFwkStatus Tiro_TetherUpdateOnStop(HFWKAPP hApp) {
    const char* name = hApp != nullptr ? FwkGetAppName(hApp) : nullptr;
    TIRO_LOG(55, "%s stopped", name != nullptr ? name : "(null)");
    return FWK_SUCCESS;
}
