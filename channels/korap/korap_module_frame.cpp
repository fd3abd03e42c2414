/*
 * Builds a signed module frame inside a single buffer. KorapReadFrameSource loads a file and
 * leaves KORAP_FRAME_RESERVE zeroed bytes behind it; KorapSealModuleFrame then overwrites that
 * same buffer with the frame, so a buffer from elsewhere needs the same spare room. Sealing takes
 * one key index for both the header record and the key read from the raw store.
 */
#include "channels/korap/korap_module_frame.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/file_utils.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/nslog.h"

namespace {
constexpr unsigned kZoneError = 31;
}  // namespace

// A plain memset of memory about to go out of use may be optimised away; OPENSSL_cleanse is not.
KorapPacketKey::~KorapPacketKey() { OPENSSL_cleanse(bytes, sizeof bytes); }

// The mask folds larger indexes onto the eight key records: 9 & 7 is 1, which gives record 2.
uint32_t KorapKeyRecord(uint32_t keyIndex) { return (keyIndex & 0x07u) + DPS_REC_KEY_FIRST; }

bool KorapReadPacketKey(uint32_t keyIndex, KorapPacketKey* key) {
    if (key == nullptr) return false;
    return DPS_ReadRecord(KorapKeyRecord(keyIndex), key->bytes, sizeof key->bytes) == 0;
}

korap_packet_info KorapModuleProfile(uint32_t keyIndex, uint8_t serviceType, uint8_t subCommand,
                                     const TIRO_KoraPIDs& ids, uint8_t status, uint8_t* payload, uint32_t size) {
    korap_packet_info info{};
    info.security_mode = KORAP_SECURITY_SIGNED;
    info.high_bandwidth = 1;
    info.response_req = 1;
    info.esn_req = 1;
    info.cpu = 1;
    // Masked as in KorapKeyRecord, so the index in the header names the key that signs.
    info.cpu_key = static_cast<uint16_t>(keyIndex & 0x07u);
    info.protocol_version = 0;
    info.service_type = serviceType;
    info.cmd_ver_type = subCommand;
    info.payload_size = size;
    info.payload_capacity = size;
    const std::string esn = TIRO_Get_ESN_DPS();
    std::memcpy(info.esn, esn.data(), std::min(esn.size(), sizeof info.esn));
    info.msg_id_module = ids.moduleId;
    info.msg_id_server = ids.serverId;
    info.status = status;
    info.payload = payload;
    return info;
}

KorapSourceRead KorapReadFrameSource(const char* path, std::unique_ptr<uint8_t[]>* buffer, uint32_t* size) {
    plat::Fd file = plat::OpenStored(path);
    if (!file) {
        TIRO_LOG(kZoneError, "File %s couldn't be open for reading", path);
        return KorapSourceRead::kNotOpened;
    }
    const uint64_t fileSize = TIRO_GetFileSize(path);
    std::unique_ptr<uint8_t[]> held;
    // The limit keeps size + KORAP_FRAME_RESERVE within 32 bits, as sealing computes it again in
    // uint32_t. A larger file leaves held empty and ends as kNoBuffer.
    if (fileSize <= UINT32_MAX - KORAP_FRAME_RESERVE) held.reset(new (std::nothrow) uint8_t[fileSize + KORAP_FRAME_RESERVE]());
    if (!held) {
        TIRO_LOG(kZoneError, "Failed to allocate buffer");
        return KorapSourceRead::kNoBuffer;
    }
    const uint32_t length = static_cast<uint32_t>(fileSize);
    // After a short read the unfilled tail stays zero, while *size still gives the whole file
    // size.
    const bool whole = plat::ReadAll(file.get(), held.get(), length) == static_cast<ssize_t>(length);
    if (!whole) TIRO_LOG(kZoneError, "Error in reading %d bytes from the file %s", static_cast<int>(length), path);
    *buffer = std::move(held);
    *size = length;
    return whole ? KorapSourceRead::kWhole : KorapSourceRead::kShort;
}

KorapSeal KorapSealModuleFrame(uint8_t* buffer, uint32_t size, uint8_t serviceType, uint8_t subCommand,
                               const TIRO_KoraPIDs& ids, uint8_t status) {
    KorapSeal seal;
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (buffer == nullptr || !payload) return seal;
    if (size != 0) std::memcpy(payload.get(), buffer, size);
    const korap_packet_info info = KorapModuleProfile(static_cast<uint32_t>(TIRO_GenRandCCPUKey()), serviceType,
                                                      subCommand, ids, status, payload.get(), size);
    seal.keyRecord = KorapKeyRecord(info.cpu_key);
    KorapPacketKey key;
    // Read before the buffer is zeroed: on kNoKey the caller's payload is still in place, after
    // kEncodeFailed it is gone.
    if (!KorapReadPacketKey(info.cpu_key, &key)) {
        seal.what = KorapSeal::kNoKey;
        return seal;
    }
    std::memset(buffer, 0, size + KORAP_FRAME_RESERVE);
    // Goes in as the room in the buffer, 156 for 100 payload bytes, and comes back as the frame's
    // length.
    uint32_t length = size + KORAP_FRAME_RESERVE;
    seal.codecStatus = korap_encode_packet(buffer, &length, &info, key.bytes);
    if (seal.codecStatus != KORAP_OK) {
        seal.what = KorapSeal::kEncodeFailed;
        return seal;
    }
    seal.what = KorapSeal::kSealed;
    seal.length = length;
    return seal;
}
