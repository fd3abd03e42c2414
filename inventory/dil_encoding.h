// The inventory's cloud form: the cloud receives the inventory document not as XML but as one
// signed KoraP frame (service type 4) carrying the whole XML file, base64-encoded inside a JSON
// object with a one-element "data" array, stored as "Encoded_Interrogator_Log.xml" in the
// download cache (JSON despite the extension). Every call takes the next ordinary message ids, so
// the same document gives a new frame each time. Called by the inventory thread and by both
// consumer-update threads; the calls are serialised, as they share the ids and the one file.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/fwk_types.h"

#define TIRO_DIL_XML_PATH "/fs/images/tiro_cache/Interrogator_Log.xml"
#define TIRO_DIL_JSON_PATH "/fs/images/tiro_cache/Encoded_Interrogator_Log.xml"

// Frames "Interrogator_Log.xml": advances the ordinary id pair, signs with the raw-store key of a
// random key index and, on 0, hands out the frame and its length. -2 on any failure, the outputs
// untouched; a failure after the advance (an unreadable key) has used up its module id all the
// same.
eFwkStatus Encode_DINT_Log(std::unique_ptr<uint8_t[]>* frame, uint32_t* frameLength);
// The same for callers that hold the frame themselves: on 0 *frame is an array the caller
// releases with delete[].
eFwkStatus Encode_DINT_Log(uint8_t** frame, uint32_t* frameLength);

// Writes `{"data":["<base64 of the frame>"]}`, without a newline, as the new
// "Encoded_Interrogator_Log.xml": first as "Encoded_Interrogator_Log.xml.tmp", every write and the
// close checked, then renamed over the old one. 0 written; -2 for no document, a failed encoding
// or write, with the previous file left whole.
eFwkStatus DIL_TO_JSON();
