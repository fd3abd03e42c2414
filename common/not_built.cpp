/*
 * Logs calls to functions left out of the build and, for a queue nobody serves, takes each message
 * off and logs it without acting on it.
 */
#include "common/not_built.h"

#include "platform/fwk_types.h"
#include "platform/mc.h"
#include "platform/nslog.h"

namespace {
constexpr unsigned kZoneError = 31;
}

void TIRO_LogNotBuilt(unsigned line, const char* function, const char* consequence) {
    NsLog(line, kZoneError, function, "%s is not part of this build: %s", function ? function : "",
          consequence ? consequence : "");
}

void TIRO_NotBuiltReceiveLoop(const char* queueName, const char* function) {
    HMCRECEIVER receiver = McOpenReceiver(queueName);
    if (receiver == nullptr) {
        NsLog(__LINE__, kZoneError, function, "Unable to open the receiver of %s", queueName);
        return;
    }
    // The loop ends only when a receive fails, so the calling thread normally stays here. src and
    // msgId are cleared on each pass, and no payload buffer is given: only sender, id and length
    // reach the log.
    for (;;) {
        char src[FWK_NAME_MAX] = {};
        uint32_t msgId = 0;
        if (McReceive(receiver, src, sizeof(src), &msgId, nullptr, 0) != FWK_SUCCESS) {
            NsLog(__LINE__, kZoneError, function, "%s: receive failed, leaving", queueName);
            break;
        }
        NsLog(__LINE__, kZoneError, function, "%s received msg (%u) from %s, %u bytes; %s is not part of this build: not served",
              queueName, static_cast<unsigned>(msgId), src, static_cast<unsigned>(McGetLength(receiver)), function);
    }
    McCloseReceiver(receiver);
}
