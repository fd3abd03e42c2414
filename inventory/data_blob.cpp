#include "inventory/data_blob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "common/base64.h"
#include "common/file_utils.h"
#include "common/last_update_check.h"
#include "common/security.h"
#include "inventory/outbound_requests.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/cmutex.h"
#include "platform/files.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

constexpr size_t kWidest = 33;
constexpr size_t kMacBytes = 6;
constexpr size_t kKeyCount = KORA_KEY_LAST - KORA_KEY_FIRST + 1;
constexpr size_t kPlaceholderCount = KORA_PLACEHOLDER_LAST - KORA_PLACEHOLDER_FIRST + 1;
// Room for the whole text and its digest, so that appending never moves the plain text and
// leaves a copy of the keys behind in freed memory.
constexpr size_t kTextCapacity = 1024;

// Field widths, terminator included, in field order.
constexpr size_t kWidth[KORA_FIELD_COUNT] = {
    9, 18, 25, 25, 18, 18, 3, 10, 25, 25,  // ESN .. DID F188
    33, 33, 33, 33, 33, 33, 33, 33,        // key texts
    17, 17, 17, 17, 17, 17, 17, 17,        // placeholders
    9, 9,                                  // provisioning CRC, DID D704
};

// The process-wide record. Static storage: every field starts empty and keeps its value until
// it is written again, across inventory generations.
class KoraData {
public:
    CMutex lock;
    char field[KORA_FIELD_COUNT][kWidest] = {};
};
KoraData data_blob;

// Under the lock.
void StoreLocked(KoraDataField field, const char* text) {
    std::memset(data_blob.field[field], 0, kWidest);
    if (text != nullptr) std::memcpy(data_blob.field[field], text, strnlen(text, kWidth[field] - 1));
}

struct DataBlobAnswer {
    uint32_t appId;
    KoraDataField field;
};
const DataBlobAnswer kAnswers[] = {
    {TIRO_DataBlobAppID(0xF111), KORA_DID_F111},
    {TIRO_DataBlobAppID(0xF113), KORA_DID_F113},
    {TIRO_DataBlobAppID(0xF188), KORA_DID_F188},
    {TIRO_DataBlobAppID(0xD704), KORA_DID_D704},
};

// Takes the MAC answer of the message being handled and stores it in the field: bytes 0 to 4
// formatted with `first5` (which ends in ":"), byte 5 with `last`.
eFwkStatus UpdateMac(HFWKAPP hApp, KoraDataField field, const char* first5, const char* last) {
    uint32_t length = 0;
    uint8_t mac[kMacBytes] = {};
    const eFwkStatus lengthStatus = FwkGetMsgLength(hApp, &length);
    if (lengthStatus != FWK_SUCCESS) return lengthStatus;
    if (length < kMacBytes) {
        TIRO_LOG(kZoneError, "MAC answer of %u bytes is too short; ignored", length);
        return FWK_SUCCESS;
    }
    const eFwkStatus status = FwkGetMsgData(hApp, mac, static_cast<uint32_t>(sizeof mac));
    if (status != FWK_SUCCESS) return status;
    char text[64] = {};
    size_t used = 0;
    for (size_t i = 0; i < kMacBytes; ++i)
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, i + 1 < kMacBytes ? first5 : last,
                                                  static_cast<unsigned>(mac[i])));
    data_blob.lock.WriteLock();
    StoreLocked(field, text);
    data_blob.lock.Unlock();
    TIRO_LOG(kZoneInfo, "received MAC: %s", text);
    return FWK_SUCCESS;
}

void Wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

// Reads the eight key records into the key texts; a record that cannot be read leaves its text
// as it was. The raw store is read outside the lock.
void FillKeys() {
    for (uint32_t k = 0; k < kKeyCount; ++k) {
        uint8_t key[DPS_KEY_SIZE] = {};
        if (DPS_ReadRecord(DPS_REC_KEY_FIRST + k, key, sizeof key) != 0) {
            TIRO_LOG(kZoneError, "Data Blob: Error in reading Security Key");
            continue;
        }
        std::string text = TIRO_HexText(key, sizeof key);
        OPENSSL_cleanse(key, sizeof key);
        data_blob.lock.WriteLock();
        StoreLocked(static_cast<KoraDataField>(KORA_KEY_FIRST + k), text.c_str());
        data_blob.lock.Unlock();
        Wipe(text);
        TIRO_LOG(kZoneInfo, "Security Key index used=%d", static_cast<int>(k + 1));
    }
}
}  // namespace

void TIRO_DataBlob_Set(KoraDataField field, const std::string& text) {
    if (field >= KORA_FIELD_COUNT) return;
    data_blob.lock.WriteLock();
    StoreLocked(field, text.c_str());
    data_blob.lock.Unlock();
}

std::string TIRO_DataBlob_Get(KoraDataField field) {
    if (field >= KORA_FIELD_COUNT) return std::string();
    data_blob.lock.WriteLock();
    std::string text(data_blob.field[field], strnlen(data_blob.field[field], kWidest));
    data_blob.lock.Unlock();
    return text;
}

eFwkStatus TIRO_DIL_UpdateBtMAC(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    return UpdateMac(hApp, KORA_BT_MAC, "%x:", "%x");
}
eFwkStatus TIRO_DIL_UpdateWiFiMAC(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    return UpdateMac(hApp, KORA_WIFI_MAC, "%2x:", "%2x");
}

void TIRO_Process_DataBolb_Status(const VSOutboundDiagResponsetoApp* answer) {
    if (answer == nullptr) return;
    std::string text = "0";
    if (answer->Status == TIRO_OUTBOUND_STATUS_OK)
        text = TIRO_GetStrfrmOBdata(answer->ADataBuffer, answer->ADataBufferLength);
    const uint32_t appId = answer->AppID;
    TIRO_LOG(kZoneInfo, "DOZOZO:: DID value processed =%s, for appId=%X", text.c_str(), appId);
    for (const DataBlobAnswer& a : kAnswers) {
        if (a.appId == appId) {
            TIRO_DataBlob_Set(a.field, text);
            return;
        }
    }
    TIRO_LOG(kZoneError, "DOZOZO:: Wrong AppId received!");
}

std::string TIRO_DataBlob_Text() {
    std::string text;
    text.reserve(kTextCapacity);
    data_blob.lock.WriteLock();
    for (size_t f = 0; f < KORA_FIELD_COUNT; ++f) {
        text.append(data_blob.field[f], strnlen(data_blob.field[f], kWidest));
        text.push_back('\n');
    }
    data_blob.lock.Unlock();
    // The numeric last line: nothing in the module ever sets it, so it is always 0.
    text.append("0\n");
    return text;
}

std::optional<std::string> TIRO_DataBlob_Encode() {
    data_blob.lock.WriteLock();
    StoreLocked(KORA_TEXT3, "00");
    StoreLocked(KORA_TEXT10, "0");
    for (size_t p = 0; p < kPlaceholderCount; ++p)
        StoreLocked(static_cast<KoraDataField>(KORA_PLACEHOLDER_FIRST + p), "0000000000000000");
    data_blob.lock.Unlock();
    FillKeys();

    // A plain-text blob left by an earlier build of the system goes: the keys stay off the flash.
    if (plat::Exists(TIRO_DATA_BLOB_FILE)) (void)TIRO_Remove_Files(TIRO_DATA_BLOB_FILE);

    std::string plain = TIRO_DataBlob_Text();
    const std::string digest = TIRO_DataBlob_Hash_Text(plain.data(), plain.size());
    if (digest.empty()) {
        TIRO_LOG(kZoneError, "Data Blob: Error in calculating its hash");
        Wipe(plain);
        return std::nullopt;
    }
    plain.append(digest);
    uint8_t* envelope = nullptr;
    int32_t size = 0;
    const eFwkStatus status =
        TIRO_Encrypt_Data_Blob_Buffer(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), &envelope, &size);
    Wipe(plain);
    if (status != FWK_SUCCESS || envelope == nullptr || size <= 0) {
        TIRO_LOG(kZoneError, "Data Blob: Error in encryption due to a failure or invalid outputbuffer(%p) or its size(%d)",
                 static_cast<void*>(envelope), static_cast<int>(size));
        std::free(envelope);
        return std::nullopt;
    }
    int length = 0;
    char* encoded = Base64Encoding(envelope, size, &length);
    std::free(envelope);
    if (encoded == nullptr || length <= 0) {
        TIRO_LOG(kZoneError, "Data Blob: Error in encoding the envelope");
        std::free(encoded);
        return std::nullopt;
    }
    std::string text(encoded, static_cast<size_t>(length));
    // writeBufferToFile takes the buffer over and frees it.
    if (writeBufferToFile(reinterpret_cast<uint8_t*>(encoded), length, TIRO_DATA_BLOB_ENCODED_FILE) == FWK_SUCCESS)
        TIRO_LOG(kZoneInfo, " DOZOZO:: Success in in writing data to %s", TIRO_DATA_BLOB_ENCODED_FILE);
    else
        TIRO_LOG(kZoneError, " DOZOZO:: Failed writing data to %s", TIRO_DATA_BLOB_ENCODED_FILE);
    return text;
}
