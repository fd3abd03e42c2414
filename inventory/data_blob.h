// The inventory data blob: the identification values of the module that the inventory carries
// (ESN, VIN, MAC addresses, ECU identifiers, part number, the provisioning keys as text and the
// provisioning block's CRC), kept in one process-wide record under one lock. Several threads fill
// it at different times; once per inventory document its text, followed by the SHA-1 of that
// text, is enveloped for the module-encryption certificate in memory. The plain text with the
// keys never reaches a file: only the envelope, in base64, leaves the step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fwk_types.h"

struct VSOutboundDiagResponsetoApp;

// The text fields of the record, in the order of its text (one line each). Each holds at most
// its width minus one characters.
enum KoraDataField : uint32_t {
    KORA_ESN = 0,             // 9: TIRO_Get_ESN_DPS, 8 characters
    KORA_VIN,                 // 18: the VIN
    KORA_DID_F111,            // 25: data-blob answer of F111, hexadecimal, "0" after a failed one
    KORA_DID_F113,            // 25
    KORA_BT_MAC,              // 18: the Bluetooth MAC text
    KORA_WIFI_MAC,            // 18: the Wi-Fi MAC text
    KORA_TEXT3,               // 3: "00"
    KORA_TEXT10,              // 10: "0"
    KORA_APP_MPN,             // 25: APP_MPN or "Not Available"
    KORA_DID_F188,            // 25
    KORA_KEY_FIRST,           // 33 each: raw-store key records 1 to 8 as 32 hexadecimal digits
    KORA_KEY_LAST = KORA_KEY_FIRST + 7,
    KORA_PLACEHOLDER_FIRST,   // 17 each: "0000000000000000"
    KORA_PLACEHOLDER_LAST = KORA_PLACEHOLDER_FIRST + 7,
    KORA_PROV_CRC,            // 9: the provisioning block's CRC, lowercase hexadecimal
    KORA_DID_D704,            // 9
    KORA_FIELD_COUNT,
};

// Lines of the blob's text: every field, then the last (numeric) field.
constexpr size_t KORA_DATA_LINES = KORA_FIELD_COUNT + 1;

#define TIRO_DATA_BLOB_ENCODED_FILE "/fs/images/tiro_cache/encoded_data_blob.txt"

// Stores the first width - 1 characters of text (up to a NUL) in the field, clearing it first.
void TIRO_DataBlob_Set(KoraDataField field, const std::string& text);
// A copy of the field's text.
std::string TIRO_DataBlob_Get(KoraDataField field);

// Own queue 769 (BT_SERVICE_MAC_RES) and "WIFI_MID" 771 (WIFI_SERVICE_MAC_RES): the first 6
// bytes of the answer as the MAC text ("%x:" per byte for Bluetooth, "%2x:" for Wi-Fi). An answer
// of fewer than 6 bytes is logged and ignored. The status of taking the message's data.
eFwkStatus TIRO_DIL_UpdateBtMAC(HFWKAPP hApp);
eFwkStatus TIRO_DIL_UpdateWiFiMAC(HFWKAPP hApp);

// Inventory thread: stores the answer to one of the head unit's data-blob identifier requests.
void TIRO_Process_DataBolb_Status(const VSOutboundDiagResponsetoApp* answer);

// The data-blob step of the inventory document: fills the fixed texts and the key texts, builds
// the text with its SHA-1 in memory, envelopes it and returns the envelope's base64 text (also
// stored in "encoded_data_blob.txt"). None when the text cannot be built, hashed or enveloped.
// Any "data_blob.txt" left in the cache is removed.
std::optional<std::string> TIRO_DataBlob_Encode();

// The blob's text as the step builds it (29 lines, no digest), for the step and its tests. The
// caller wipes it after use (it holds the keys).
std::string TIRO_DataBlob_Text();
