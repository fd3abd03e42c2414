// The one operation that advances a KoraP message-id pair before a frame is encoded. The pair is
// advanced, published and logged under the pair's own lock, and the new pair is handed back from
// inside it: the frame carries exactly the pair that was published, and two threads advancing
// the same pair never carry the same module id.
#pragma once

#include <cstdint>

#include "common/prov_flags.h"

// Sets the pair chosen by isStatus (0: ordinary messages, otherwise status messages) to module id
// moduleId + 1 (1 when the stored module id is 0xFFFFFFFF, or moduleId is) and server id serverId,
// and publishes it. Returns the pair as published. For values taken from elsewhere (an
// out-of-sequence notice).
TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t moduleId, uint32_t serverId, uint32_t isStatus);

// The same from the pair's own current values (the next frame of its kind), read under the same
// lock as the advance, so no advance of another thread falls between the read and the write.
TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t isStatus);
