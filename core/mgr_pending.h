// Refusal used by manager handlers whose work is not part of this build yet: it logs the message
// and answers failure, so nothing is marked available, no event is posted and no success is
// reported.
#pragma once

#include <cstdint>

#include "platform/fwk.h"
#include "platform/nslog.h"

inline eFwkStatus TiroMgrNotHandled(HFWKAPP hApp, const char* handler) {
    uint32_t length = 0;
    if (FwkGetMsgLength(hApp, &length) != FWK_SUCCESS) length = 0;
    const char* source = FwkGetMsgSrc(hApp);
    NsLog(__LINE__, 31, handler, "%s: message %u from %s (%u bytes) not handled in this build",
          handler, static_cast<unsigned>(FwkGetMsgProtocol(hApp)), source != nullptr ? source : "",
          static_cast<unsigned>(length));
    return FWK_FAILURE;
}

#define TIRO_PENDING_HANDLER(fn) \
    eFwkStatus UPDMGR_Mgr::fn(HFWKAPP hApp) { return TiroMgrNotHandled(hApp, #fn); }
