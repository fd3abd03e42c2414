// KoraP message ids and the module's own service-type-1 message. The one operation that
// advances a message-id pair before a frame is encoded: the pair is advanced, published and
// logged under the pair's own lock, and the new pair is handed back from inside it, so the frame
// carries exactly the pair that was published, and two threads advancing the same pair never
// carry the same module id. And the acknowledgement of a received frame, stored base64-encoded
// for a worker to post.
#pragma once

#include <cstdint>

#include "channels/korap/korap_codec.h"
#include "common/prov_flags.h"
#include "platform/fwk_types.h"

class ConsumerUpdate;

// Sets the pair chosen by isStatus (0: ordinary messages, otherwise status messages) to module
// id moduleId + 1 (1 when the stored module id is 0xFFFFFFFF; a given 0xFFFFFFFF otherwise wraps
// to 0) and server id serverId, and publishes it. Returns the pair as published. For values
// taken from elsewhere (an out-of-sequence notice).
TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t moduleId, uint32_t serverId, uint32_t isStatus);

// The same from the pair's own current values (the next frame of its kind), read under the same
// lock as the advance, so no advance of another thread falls between the read and the write.
TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t isStatus);

// Where the acknowledgement goes: its base64 line, and the raw frame file that is removed after
// every attempt.
#define TIRO_SRVTYPE1_BASE64_FILE "/fs/images/tiro_cache/tiro_base64_srvtype1_msgs.txt"
#define TIRO_SRVTYPE1_KORAP_FILE "/fs/images/tiro_cache/tiro_korap_srvtype1_msgs.txt"

// Builds the acknowledgement of the received frame `acknowledged` (its service type,
// sub-command and ids) as one signed service-type-1 frame of 52 bytes with the next status ids,
// and stores it base64-encoded as the whole of TIRO_SRVTYPE1_BASE64_FILE. 0 stored, -2 otherwise
// (no acknowledged record, unreadable key, failed encoding or write). The worker is not used.
eFwkStatus KorapEncodeServiceType1Msgs(ConsumerUpdate* worker, const korap_packet_info* acknowledged);
