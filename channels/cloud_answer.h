// The cloud's answer to a posted inventory: a JSON text whose "data" array holds base64 strings,
// each one KoraP frame. A frame carries the ODL (what the next inventory asks the ECUs for), the
// manifest of an update, a status of the cloud service, or a notice that the module's message ids
// are out of sequence. The decoder stores the ODL as "Decoded_ODL.xml" and the manifest as
// "CU_BOM.lst" in the download cache, corrects the message ids and calls back into the worker
// that runs it ("no update", "post again"). It runs on the worker's thread and keeps nothing
// between answers: its files carry the state.
#pragma once

#include <cstdint>
#include <string>

#include "channels/korap/korap_codec.h"
#include "platform/fwk_types.h"

class ConsumerUpdate;

#define TIRO_DECODED_ODL_FILE "/fs/images/tiro_cache/Decoded_ODL.xml"
#define TIRO_DECODED_ODL_BK_FILE "/fs/images/tiro_cache/Decoded_ODL_bk.xml"
#define TIRO_CU_BOM_FILE "/fs/images/tiro_cache/CU_BOM.lst"
#define TIRO_CU_BOM_TMP_FILE "/fs/images/tiro_cache/CU_BOM_tmp.lst"
#define TIRO_ENCODED_DIL_FILE "/fs/images/tiro_cache/Encoded_Interrogator_Log.xml"
#define TIRO_DIL_FILE "/fs/images/tiro_cache/Interrogator_Log.xml"

// Decodes the answer file at answerPath (a module path) packet by packet. 0 once an ODL, a
// manifest or a sequence notice has been handled; -2 when none was, when the file is missing or
// has no "[", and when an answer ends at a failure before any of them. Calls the worker's slot 0
// (re-post) for a sequence notice about the inventory and for a busy service, slot 1 (no update)
// for an empty packet, a zero-length payload, a frame of service type 1 or 4 that does not
// decode, an ODL or manifest with too weak a security mode, a busy service that was down, and at
// the end when only an ODL came; slot 7 decodes every frame header. The slots get a null
// application handle.
int32_t Base64_Decode_ODL(ConsumerUpdate* worker, const char* answerPath);

// 1 when the new ODL in "Decoded_ODL_bk.xml" is to be taken (no current ODL, or a different one:
// the current ODL and the inventory XML are removed), 0 when it equals the current one (the new
// copy is removed).
uint32_t CheckIsNewODL(ConsumerUpdate* worker);

// Stores a manifest: written whole to "CU_BOM_tmp.lst", closed, then renamed to "CU_BOM.lst";
// clears the consumer update's not-complete mark. 0 stored; -2 with no new "CU_BOM.lst".
eFwkStatus TIRO_Write_BOM(ConsumerUpdate* worker, const std::string& text);

// Logs a header record at the packet zone.
void tiro_print_KoraPinfo(ConsumerUpdate* worker, const korap_packet_info* info);
