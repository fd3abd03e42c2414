// The frames the module builds itself (inventory, status messages, acknowledgements) share one
// header profile: signed with AES-CMAC, 4-byte length, ESN, ids and status, no IV, protocol 0,
// the key index travelling in the sub-command byte. Their 16-byte keys come from the raw
// provisioning store and never outlive the frame they sign.
#pragma once

#include <cstdint>
#include <memory>

#include "channels/korap/korap_codec.h"
#include "common/prov_flags.h"

// A packet key, wiped when it goes out of scope on every path.
struct KorapPacketKey {
    uint8_t bytes[KORAP_KEY_SIZE] = {};
    KorapPacketKey() = default;
    KorapPacketKey(const KorapPacketKey&) = delete;
    KorapPacketKey& operator=(const KorapPacketKey&) = delete;
    ~KorapPacketKey();
};

// Raw-store record of the key with index keyIndex (0 to 7): keyIndex + 1.
uint32_t KorapKeyRecord(uint32_t keyIndex);

// Reads the key of index keyIndex from its record. true when all 16 bytes were read; on false
// the key holds zeros. Logs nothing: a caller logs the index, never the key.
bool KorapReadPacketKey(uint32_t keyIndex, KorapPacketKey* key);

// The module's header record for a frame of `size` payload bytes at `payload` (capacity = size),
// with the given key index (0 to 7), service type, sub-command, ids and status, and the first 8
// characters of the module's ESN (zero bytes fill a shorter one).
korap_packet_info KorapModuleProfile(uint32_t keyIndex, uint8_t serviceType, uint8_t subCommand,
                                     const TIRO_KoraPIDs& ids, uint8_t status, uint8_t* payload, uint32_t size);

// Bytes a frame buffer keeps beyond its payload: the largest header and tag of the profile.
constexpr uint32_t KORAP_FRAME_RESERVE = 56;

// How reading a frame's source file went.
enum class KorapSourceRead { kWhole, kNotOpened, kNoBuffer, kShort };

// Reads the file at `path` (a module path) into a new zeroed buffer of its size plus
// KORAP_FRAME_RESERVE, the buffer the frame is then encoded into; *size is the file's size.
// Logs "File %s couldn't be open for reading", "Failed to allocate buffer" or "Error in reading
// %d bytes from the file %s". On kShort the buffer and size are set all the same: the caller
// decides whether a short read ends the frame.
KorapSourceRead KorapReadFrameSource(const char* path, std::unique_ptr<uint8_t[]>* buffer, uint32_t* size);

// How sealing a module frame went; the key record is known from kNoKey on, the codec status
// for kEncodeFailed.
struct KorapSeal {
    enum What { kSealed, kNoPayload, kNoKey, kEncodeFailed } what = kNoPayload;
    uint32_t keyRecord = 0;
    uint32_t codecStatus = 0;
    uint32_t length = 0;  // of the frame, when sealed
};

// Seals the `size` payload bytes at the start of `buffer` (as KorapReadFrameSource gave it) into
// the module's frame, in place: the payload is copied out, a random key index chosen, its key
// read, the buffer zeroed and the frame encoded into it. Logs nothing: each frame's owner words
// its own failures and names the key record itself.
KorapSeal KorapSealModuleFrame(uint8_t* buffer, uint32_t size, uint8_t serviceType, uint8_t subCommand,
                               const TIRO_KoraPIDs& ids, uint8_t status);
