// The KoraP packet codec over LibTomCrypt's AES, CCM and OMAC1 (AES-CMAC).
#include "channels/korap/korap_codec.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Columns of a row of the header lookup table.
enum : int {
    // The offset counts from the start of the frame. Rows without an ESN hold 0 here, which is
    // also the position of the flags byte, so test esn_req before using it.
    kEsnOffset = 0,
    kIvOffset = 1,      // encrypted rows only
    // The offset of the payload. Row 23 adds up as 3 fixed bytes, 4 length bytes, 8 of ESN, 9 of
    // ids and status and 16 of IV, giving 40.
    kHeaderLength = 2,
    kLengthSize = 3,
    kIvTagLength = 4,   // IV length of an encrypted frame, tag length of a signed one
    kIdsOffset = 5,     // rows 16 to 23 only
};

// Row = (high bandwidth ? (ids ? 16 : 8) : 0) + (ESN ? 4 : 0) + (signed ? 2 : 0) + (encrypted ? 1 : 0).
const int8_t korap_header_lookup[24][6] = {
    {0, 0, 5, 2, 0, 0},    {0, 5, 13, 2, 8, 0},   {0, 0, 5, 2, 8, 0},    {0, 5, 13, 2, 8, 0},
    {5, 0, 13, 2, 0, 0},   {5, 13, 21, 2, 8, 0},  {5, 0, 13, 2, 8, 0},   {5, 13, 21, 2, 8, 0},
    {0, 0, 7, 4, 0, 0},    {0, 7, 23, 4, 16, 0},  {0, 0, 7, 4, 16, 0},   {0, 7, 23, 4, 16, 0},
    {7, 0, 15, 4, 0, 0},   {7, 15, 31, 4, 16, 0}, {7, 0, 15, 4, 16, 0},  {7, 15, 31, 4, 16, 0},
    {0, 9, 16, 4, 0, 7},   {0, 16, 32, 4, 16, 7}, {0, 9, 16, 4, 16, 7},  {0, 16, 32, 4, 16, 7},
    {7, 9, 24, 4, 0, 15},  {7, 24, 40, 4, 16, 15}, {7, 9, 24, 4, 16, 15}, {7, 24, 40, 4, 16, 15},
};

// Wire flags byte.
enum : unsigned {
    // These are bit positions, not masks. Their order differs from the weights of the row number:
    // ESN is bit 0 here but adds 4 to the row, so the flags byte cannot index the table directly.
    kFlagEsn = 0,
    kFlagEncrypted = 1,
    kFlagSigned = 2,
    kFlagHighBandwidth = 3,
    kFlagIds = 4,
};
constexpr unsigned kVersionShift = 5;

// 1 in memory: its first byte is non-zero on a little-endian host, which swaps on the wire.
constexpr uint32_t KORAP_ENDIAN_CHECK = 1;

// Copying through memcpy reads the first stored byte without breaking aliasing rules.
bool HostIsLittleEndian() {
    uint8_t first = 0;
    std::memcpy(&first, &KORAP_ENDIAN_CHECK, 1);
    return first != 0;
}

// The value goes out through memcpy because the length field starts at offset 3, where a 16-bit
// store could be misaligned. 0x0102 becomes the bytes 01 02 on either kind of host.
void Put16(uint8_t* at, uint16_t value) {
    const uint16_t wire = HostIsLittleEndian() ? korap_swap16(value) : value;
    std::memcpy(at, &wire, sizeof wire);
}

void Put32(uint8_t* at, uint32_t value) {
    const uint32_t wire = HostIsLittleEndian() ? korap_swap32(value) : value;
    std::memcpy(at, &wire, sizeof wire);
}

uint16_t Get16(const uint8_t* at) {
    uint16_t wire = 0;
    std::memcpy(&wire, at, sizeof wire);
    return HostIsLittleEndian() ? korap_swap16(wire) : wire;
}

// The inverse of Put32. It needs four readable bytes at any alignment and checks no bounds, so
// callers compare the frame length first.
uint32_t Get32(const uint8_t* at) {
    uint32_t wire = 0;
    std::memcpy(&wire, at, sizeof wire);
    return HostIsLittleEndian() ? korap_swap32(wire) : wire;
}

// Mode 3 satisfies both this test and IsSigned; code that must tell mode 1 from mode 3 has to look
// at security_mode itself.
bool IsEncrypted(const korap_packet_info* info) {
    return info->security_mode == KORAP_SECURITY_ENCRYPTED || info->security_mode == KORAP_SECURITY_ENCRYPTED_SIGNED;
}

bool IsSigned(const korap_packet_info* info) {
    return info->security_mode == KORAP_SECURITY_SIGNED || info->security_mode == KORAP_SECURITY_ENCRYPTED_SIGNED;
}

// The AES cipher's index in LibTomCrypt's table, registered once for the process; -1 when the
// cipher cannot be registered.
int AesCipher() {
    // The initialiser of a local static runs once even when several threads arrive together. A
    // failed registration is remembered too: later calls return -1 without another attempt.
    static const int index = [] {
        if (register_cipher(&aes_desc) < 0) return -1;
        return find_cipher("aes");
    }();
    return index;
}

// CCM nonce length for a payload and an IV (NIST SP 800-38C): the length field takes
// q = max(2, bytes of the payload length, 15 - min(IV length, 13)) bytes and the nonce is the
// first 15 - q bytes of the IV. LibTomCrypt derives the same q from that nonce length.
unsigned long CcmNonceLength(uint32_t payloadSize, uint32_t ivLength) {
    uint32_t lengthBytes = 0;
    // Counts the significant bytes of the length: 300 is 0x12C and gives 2, while an empty payload
    // gives 0 and leaves the choice to the other two terms.
    for (uint32_t v = payloadSize; v != 0; v >>= 8) ++lengthBytes;
    // An 8-byte IV gives q = 7 and an 8-byte nonce. A 16-byte IV is capped at 13, so q = 2 and the
    // nonce is 13 bytes; a payload of 70000 bytes needs three length bytes, so q = 3 and the nonce
    // shrinks to 12. Both ends must derive the same value or decryption fails.
    const uint32_t q = std::max({2u, lengthBytes, 15u - std::min(ivLength, 13u)});
    return 15u - q;
}

// One CCM pass. LibTomCrypt's prototype is not const-correct: in the encrypt direction it only
// reads `pt`, in the decrypt direction only `ct`, so the frame's own bytes are handed in as they
// are. The header, IV included, is the associated data.
int CcmPass(const uint8_t* key, const korap_packet_info* info, uint32_t ivLength, const uint8_t* header,
            uint32_t headerLength, uint8_t* pt, uint8_t* ct, uint8_t* tag, uint32_t tagLength, int direction) {
    const int cipher = AesCipher();
    if (cipher < 0) return CRYPT_INVALID_CIPHER;
    unsigned long tagLen = tagLength;
    // The nonce comes from info->iv, so it must match the IV inside the header: encoding copies it
    // to the frame first, decoding copies it from the frame first. IV bytes beyond the nonce still
    // affect the tag through the associated data. The null argument means no prepared key schedule
    // is supplied.
    return ccm_memory(cipher, key, KORAP_KEY_SIZE, nullptr, info->iv, CcmNonceLength(info->payload_size, ivLength),
                      header, headerLength, pt, info->payload_size, ct, tag, &tagLen, direction);
}

void PrintBytes(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) std::printf(" %02x", bytes[i]);
}

// Rows of eight bytes, at most 1024 bytes.
void PrintPayloadRows(const uint8_t* bytes, uint32_t count) {
    count = std::min(count, 1024u);
    for (uint32_t i = 0; i < count; i += 8) {
        // The subtraction cannot wrap because i is below count. Twenty bytes give two full rows
        // and a last row of four.
        if (count - i >= 8) {
            std::printf("  %02x %02x %02x %02x %02x %02x %02x %02x\n", bytes[i], bytes[i + 1], bytes[i + 2],
                        bytes[i + 3], bytes[i + 4], bytes[i + 5], bytes[i + 6], bytes[i + 7]);
        } else {
            // PrintBytes puts a space before each byte, so this single space brings a short row to
            // the two-space indent of the full rows.
            std::printf(" ");
            PrintBytes(bytes + i, count - i);
            std::printf("\n");
        }
    }
}

}  // namespace

// The operand is promoted to int before shifting, so the cast is needed to drop the bits pushed
// above 16. 0x1234 becomes 0x3412.
uint16_t korap_swap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t korap_swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// Clears the bit as well as setting it, so the result does not depend on what the bit held before.
// The bit must be 0 to 7; bit 8 would make the mask 0 and change nothing.
uint8_t korap_set_bit(uint8_t byte, unsigned bit, bool on) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    return on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// High bandwidth with ids, ESN and mode 3 gives 16 + 4 + 2 + 1 = 23, the last row. A response
// request without high bandwidth does not affect the row; korap_encode_header rejects that
// combination.
int korap_lookup_index_encode(const korap_packet_info* info) {
    int row = info->high_bandwidth ? (info->response_req ? 16 : 8) : 0;
    if (info->esn_req) row += 4;
    if (IsSigned(info)) row += 2;
    if (IsEncrypted(info)) row += 1;
    return row;
}

// Must yield the same row as korap_lookup_index_encode for a frame that function's row laid out.
// Flags 0x1F give 23 and 0x07 give 7. The version bits are ignored and the sum cannot pass 23, so
// every byte value stays inside the table.
int korap_lookup_index_decode(uint8_t flags) {
    const bool high = (flags >> kFlagHighBandwidth) & 1u;
    int row = high ? (((flags >> kFlagIds) & 1u) ? 16 : 8) : 0;
    if ((flags >> kFlagEsn) & 1u) row += 4;
    if ((flags >> kFlagSigned) & 1u) row += 2;
    if ((flags >> kFlagEncrypted) & 1u) row += 1;
    return row;
}

uint32_t korap_header_length(const korap_packet_info* info) {
    return static_cast<uint32_t>(korap_header_lookup[korap_lookup_index_encode(info)][kHeaderLength]);
}

// The signed test is needed because the shared column holds the IV length in mode 1: such a low
// bandwidth frame has 8 there but carries no tag.
uint32_t korap_tag_length(const korap_packet_info* info) {
    return IsSigned(info) ? static_cast<uint32_t>(korap_header_lookup[korap_lookup_index_encode(info)][kIvTagLength])
                          : 0u;
}

// Returns LibTomCrypt codes, not KORAP codes, so callers compare with CRYPT_OK and translate. A
// cipher that could not be registered is reported as an invalid argument as well.
uint32_t korap_cmac(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* tag, uint32_t tagLength) {
    const int cipher = AesCipher();
    // Null data is accepted with length 0, since an empty message has a valid CMAC.
    if (cipher < 0 || key == nullptr || (data == nullptr && length != 0) || tag == nullptr ||
        tagLength == 0 || tagLength > KORAP_TAG_MAX) {
        return CRYPT_INVALID_ARG;
    }
    // OMAC1 writes min(16, requested) bytes: the truncation to a row's tag length happens here.
    unsigned long outLength = tagLength;
    return static_cast<uint32_t>(omac_memory(cipher, key, KORAP_KEY_SIZE, data, length, tag, &outLength));
}

uint32_t korap_encode_header(uint8_t* buffer, uint32_t length, const korap_packet_info* info) {
    const int8_t* row = korap_header_lookup[korap_lookup_index_encode(info)];
    // This one check covers the header writes below, because the offsets of a row, with their
    // field sizes, end within its header length.
    if (static_cast<uint32_t>(row[kHeaderLength]) > length) return KORAP_ERR_SHORT_BUFFER;
    if (info->protocol_version != 0) return KORAP_ERR_VERSION;

    uint8_t flags = static_cast<uint8_t>(info->protocol_version << kVersionShift);
    flags = korap_set_bit(flags, kFlagEsn, info->esn_req);
    flags = korap_set_bit(flags, kFlagEncrypted, IsEncrypted(info));
    flags = korap_set_bit(flags, kFlagSigned, IsSigned(info));
    flags = korap_set_bit(flags, kFlagHighBandwidth, info->high_bandwidth);
    flags = korap_set_bit(flags, kFlagIds, info->response_req);
    // From here on the buffer is modified, so a later error return leaves a partly written header
    // behind.
    buffer[0] = flags;
    buffer[1] = info->service_type;
    // The sub-command fills the high four bits, cpu is bit 3 and the key index is bits 0 to 2.
    // Sub-command 4 with key 2 and no cpu gives 0x42; the cast drops sub-command bits above the
    // fourth.
    buffer[2] = static_cast<uint8_t>((static_cast<unsigned>(info->cmd_ver_type) << 4) | (info->cpu ? 0x08u : 0u) |
                                     (info->cpu_key & 0x07u));

    if (info->high_bandwidth) {
        // Only a coarse bound on the payload alone. Header and tag are added in
        // korap_encode_packet, which makes the exact comparison.
        if (info->payload_size > length) return KORAP_ERR_LENGTH_FIELD;
        Put32(buffer + 3, info->payload_size);
    } else {
        // The low bandwidth field has two bytes, so 65535 is the largest length; without this test
        // the cast below would silently shorten it.
        if (info->payload_size >= 65536u || info->payload_size > length) return KORAP_ERR_LENGTH_FIELD;
        Put16(buffer + 3, static_cast<uint16_t>(info->payload_size));
    }
    if (info->esn_req) std::memcpy(buffer + row[kEsnOffset], info->esn, KORAP_ESN_SIZE);
    if (info->response_req) {
        // Must come before the ids offset is used: rows below 16 hold 0 there, and the writes
        // would land on the flags byte.
        if (!info->high_bandwidth) return KORAP_ERR_RESPONSE_LOW_BW;
        uint8_t* ids = buffer + row[kIdsOffset];
        Put32(ids, info->msg_id_module);
        Put32(ids + 4, info->msg_id_server);
        ids[8] = info->status;
    }
    // Low bandwidth sends the first 8 bytes of info->iv and high bandwidth all 16. CcmPass draws
    // its nonce from these sent bytes, so the receiver can rebuild it.
    if (IsEncrypted(info)) std::memcpy(buffer + row[kIvOffset], info->iv, static_cast<size_t>(row[kIvTagLength]));
    return KORAP_OK;
}

// The header is written before any cryptography because it is input to both the CCM tag and the
// CMAC. The payload pointer must be set even for an empty payload, and *frameLength changes only
// on success.
uint32_t korap_encode_packet(uint8_t* frame, uint32_t* frameLength, const korap_packet_info* info,
                             const uint8_t* key) {
    if (frame == nullptr || frameLength == nullptr || info == nullptr || info->payload == nullptr) {
        return KORAP_ERR_NULL;
    }
    if (info->security_mode != KORAP_SECURITY_NONE && key == nullptr) return KORAP_ERR_NULL;

    const uint32_t status = korap_encode_header(frame, *frameLength, info);
    if (status != KORAP_OK) return status;
    if (info->payload_size > info->payload_capacity) return KORAP_ERR_CAPACITY_ENCODE;

    const int8_t* row = korap_header_lookup[korap_lookup_index_encode(info)];
    const uint32_t headerLength = static_cast<uint32_t>(row[kHeaderLength]);
    const uint32_t ivTagLength = static_cast<uint32_t>(row[kIvTagLength]);
    // Mode 3 uses the same number for its IV and its tag. A low bandwidth frame of 100 payload
    // bytes in that mode needs 13 + 100 + 8 = 121 bytes.
    const uint32_t tagLength = IsSigned(info) ? ivTagLength : 0u;
    // In 64 bits: a payload length near 2^32 must not wrap past the frame length.
    const uint64_t needed = uint64_t{headerLength} + info->payload_size + tagLength;
    if (needed > *frameLength) return KORAP_ERR_SHORT_BUFFER;

    uint8_t* body = frame + headerLength;
    uint8_t tag[KORAP_TAG_MAX] = {};
    if (IsEncrypted(info)) {
        // In mode 1 the CCM tag is computed and not sent.
        if (CcmPass(key, info, ivTagLength, frame, headerLength, info->payload, body, tag, ivTagLength,
                    CCM_ENCRYPT) != CRYPT_OK) {
            return KORAP_ERR_ENCODE_CRYPTO;
        }
    } else {
        // memmove permits the source to overlap the body, for instance when the payload already
        // lies there.
        if (info->payload_size != 0) std::memmove(body, info->payload, info->payload_size);
        // The CMAC covers header and payload as one run of frame bytes, so the payload must be in
        // place first.
        if (IsSigned(info) && korap_cmac(key, frame, headerLength + info->payload_size, tag, tagLength) != CRYPT_OK) {
            return KORAP_ERR_ENCODE_CRYPTO;
        }
    }
    if (tagLength != 0) std::memcpy(body + info->payload_size, tag, tagLength);
    *frameLength = static_cast<uint32_t>(needed);
    return KORAP_OK;
}

// Fills the record from the first 5 or 7 bytes and checks no pointers; callers do that. On an
// error some fields may already be overwritten.
uint32_t korap_decode_fixed_header(const uint8_t* frame, uint32_t frameLength, korap_packet_info* info) {
    // The flags decide how wide the length field is, so only the three common bytes can be
    // required at this point.
    if (frameLength < 3) return KORAP_ERR_SHORT_BUFFER;
    const uint8_t flags = frame[0];
    info->protocol_version = static_cast<uint16_t>(flags >> kVersionShift);
    info->high_bandwidth = (flags >> kFlagHighBandwidth) & 1u;
    info->esn_req = (flags >> kFlagEsn) & 1u;
    info->response_req = (flags >> kFlagIds) & 1u;
    // Rebuilds the mode from two flags: 0x06 has both bits set and gives 3, 0x04 gives 2.
    info->security_mode = static_cast<uint16_t>((((flags >> kFlagSigned) & 1u) ? 2u : 0u) |
                                                (((flags >> kFlagEncrypted) & 1u) ? 1u : 0u));
    info->service_type = frame[1];
    info->cmd_ver_type = static_cast<uint8_t>(frame[2] >> 4);
    info->cpu = (frame[2] >> 3) & 1u;
    info->cpu_key = frame[2] & 0x07u;
    if (info->high_bandwidth) {
        if (frameLength < 7) return KORAP_ERR_SHORT_BUFFER;
        info->payload_size = Get32(frame + 3);
    } else {
        if (frameLength < 5) return KORAP_ERR_SHORT_BUFFER;
        info->payload_size = Get16(frame + 3);
    }
    // Compares the payload with the whole frame, header not counted. In a 20-byte frame with a
    // 5-byte header, a length of 18 passes here and is refused by korap_decode_packet, as 23 bytes
    // would be needed.
    if (info->payload_size > frameLength) return KORAP_ERR_LENGTH_FIELD;
    if (info->protocol_version != 0) return KORAP_ERR_VERSION;
    return KORAP_OK;
}

uint32_t korap_decode_header(const uint8_t* frame, uint32_t frameLength, korap_packet_info* info) {
    if (frame == nullptr || info == nullptr) return KORAP_ERR_NULL;
    const uint32_t status = korap_decode_fixed_header(frame, frameLength, info);
    if (status != KORAP_OK) return status;
    const int8_t* row = korap_header_lookup[korap_lookup_index_decode(frame[0])];
    // Once this holds, the ESN, ids and IV reads below stay inside the frame.
    if (frameLength < static_cast<uint32_t>(row[kHeaderLength])) return KORAP_ERR_SHORT_BUFFER;

    if (info->esn_req) {
        std::memcpy(info->esn, frame + row[kEsnOffset], KORAP_ESN_SIZE);
    } else {
        // Clearing keeps the ESN of an earlier frame from surviving in a reused record.
        std::memset(info->esn, 0, sizeof info->esn);
    }
    // Bit 4 without bit 3 carries no ids: the caller's values stay.
    if (info->high_bandwidth && info->response_req) {
        const uint8_t* ids = frame + row[kIdsOffset];
        info->msg_id_module = Get32(ids);
        info->msg_id_server = Get32(ids + 4);
        info->status = ids[8];
    }
    // Cleared first so that an 8-byte IV leaves zeros in the upper half and an unencrypted frame
    // leaves no old IV.
    std::memset(info->iv, 0, sizeof info->iv);
    if (IsEncrypted(info)) std::memcpy(info->iv, frame + row[kIvOffset], static_cast<size_t>(row[kIvTagLength]));
    return KORAP_OK;
}

uint32_t korap_decode_packet(const uint8_t* frame, uint32_t frameLength, korap_packet_info* info,
                             const uint8_t* key) {
    if (frame == nullptr || info == nullptr || info->payload == nullptr) return KORAP_ERR_NULL;
    const uint32_t status = korap_decode_header(frame, frameLength, info);
    if (status != KORAP_OK) return status;
    // The need for a key is known only after the header has been decoded, so this test cannot join
    // the null checks at the top.
    if (info->security_mode != KORAP_SECURITY_NONE && key == nullptr) return KORAP_ERR_NULL;
    // Guards the writes into the caller's buffer in the branches below, so it must precede them.
    if (info->payload_size > info->payload_capacity) return KORAP_ERR_CAPACITY_DECODE;

    const int8_t* row = korap_header_lookup[korap_lookup_index_decode(frame[0])];
    const uint32_t headerLength = static_cast<uint32_t>(row[kHeaderLength]);
    const uint32_t ivTagLength = static_cast<uint32_t>(row[kIvTagLength]);
    const uint32_t tagLength = IsSigned(info) ? ivTagLength : 0u;
    // In 64 bits: a 4-byte length near 2^32 must not wrap past the frame length.
    const uint64_t needed = uint64_t{headerLength} + info->payload_size + tagLength;
    if (needed > frameLength) return KORAP_ERR_SHORT_FRAME;

    const uint8_t* body = frame + headerLength;
    // Unsigned frames leave info->tag untouched, and low bandwidth ones fill only its first 8
    // bytes.
    if (tagLength != 0) std::memcpy(info->tag, body + info->payload_size, tagLength);

    switch (info->security_mode) {
    case KORAP_SECURITY_NONE:
        if (info->payload_size != 0) std::memmove(info->payload, body, info->payload_size);
        return KORAP_OK;
    case KORAP_SECURITY_ENCRYPTED: {
        // No tag travels: the CCM keystream alone turns the ciphertext back into the payload
        // (CCM's encrypt direction over the ciphertext; its tag is of no use and dropped). The
        // frame is unauthenticated, as the callers know.
        uint8_t unused[KORAP_TAG_MAX];
        const int err = CcmPass(key, info, ivTagLength, frame, headerLength, const_cast<uint8_t*>(body),
                                info->payload, unused, ivTagLength, CCM_ENCRYPT);
        return err == CRYPT_OK ? KORAP_OK : KORAP_ERR_DECODE_CRYPTO;
    }
    case KORAP_SECURITY_ENCRYPTED_SIGNED: {
        // LibTomCrypt checks the received tag itself, in constant time, and overwrites the tag it
        // is given with the computed one: it gets a copy, so the record keeps the received tag.
        uint8_t received[KORAP_TAG_MAX];
        std::memcpy(received, info->tag, tagLength);
        const int err = CcmPass(key, info, ivTagLength, frame, headerLength, info->payload,
                                const_cast<uint8_t*>(body), received, tagLength, CCM_DECRYPT);
        // ccm_memory reports a wrong tag as CRYPT_ERROR; other failures have their own codes and
        // count as crypto errors.
        if (err == CRYPT_ERROR) return KORAP_ERR_TAG_MISMATCH;
        return err == CRYPT_OK ? KORAP_OK : KORAP_ERR_DECODE_CRYPTO;
    }
    case KORAP_SECURITY_SIGNED:
    default: {
        uint8_t computed[KORAP_TAG_MAX];
        // Computed over the frame before the payload is copied out, since an overlapping
        // destination would change the bytes being checked.
        if (korap_cmac(key, frame, headerLength + info->payload_size, computed, tagLength) != CRYPT_OK) {
            return KORAP_ERR_DECODE_CRYPTO;
        }
        // Copied before the comparison: callers use a payload only on status 0.
        if (info->payload_size != 0) std::memmove(info->payload, body, info->payload_size);
        return mem_neq(computed, info->tag, tagLength) == 0 ? KORAP_OK : KORAP_ERR_TAG_MISMATCH;
    }
    }
}

void korap_dump_packet(const uint8_t* frame, uint32_t frameLength, const korap_packet_info* info) {
    if (frame == nullptr || info == nullptr) return;
    // Only the parts that lie inside the frame's own header and length are shown.
    korap_packet_info wire{};
    wire.payload_capacity = UINT32_MAX;
    // Decodes into a separate record so that the frame decides which bytes are read, even when
    // info disagrees with it. A frame that fails here prints nothing.
    if (korap_decode_fixed_header(frame, frameLength, &wire) != KORAP_OK) return;
    const int8_t* row = korap_header_lookup[korap_lookup_index_decode(frame[0])];
    const uint32_t headerLength = static_cast<uint32_t>(row[kHeaderLength]);
    if (frameLength < headerLength) return;

    std::printf("[0]:%2x  ver:%d resp:%d high:%d sign:%d enc:%d esn:%d\n", frame[0], info->protocol_version,
                info->response_req, info->high_bandwidth, IsSigned(info) ? 1 : 0, IsEncrypted(info) ? 1 : 0,
                info->esn_req);
    std::printf("[1]:%2x service:%x\n", frame[1], info->service_type);
    std::printf("[2]:%2x sub_cmd:%x cpu:%d idx:%d\n", frame[2], info->cmd_ver_type, info->cpu, info->cpu_key);
    if (wire.high_bandwidth) {
        std::printf("[3]:%x,%x,%x,%x size:%d\n", frame[3], frame[4], frame[5], frame[6],
                    static_cast<int>(info->payload_size));
    } else {
        std::printf("[3]:%x,%x size:%d\n", frame[3], frame[4], static_cast<int>(info->payload_size));
    }
    if (wire.esn_req) {
        const int at = row[kEsnOffset];
        const uint8_t* e = frame + at;
        const char* r = info->esn;
        // Printed character by character because the ESN has no terminator.
        std::printf("[%d]:%c:%c:%c:%c:%c:%c:%c:%c esn:%c%c%c%c%c%c%c%c\n", at, e[0], e[1], e[2], e[3], e[4], e[5],
                    e[6], e[7], r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    }
    if (wire.high_bandwidth && wire.response_req) {
        const int at = row[kIdsOffset];
        const uint8_t* i = frame + at;
        std::printf("[%d]:%x:%x:%x:%x module_msg_id:0x%x, %u\n", at, i[0], i[1], i[2], i[3], info->msg_id_module,
                    info->msg_id_module);
        std::printf("[%d]:%x:%x:%x:%x server_msg_id:0x%x, %u\n", at + 4, i[4], i[5], i[6], i[7],
                    info->msg_id_server, info->msg_id_server);
        std::printf("[%d]:%x status:0x%x\n", at + 8, i[8], info->status);
    }
    const uint32_t ivTagLength = static_cast<uint32_t>(row[kIvTagLength]);
    // The mode constants work as bits here: mode 3 contains both 1 and 2.
    if (wire.security_mode & KORAP_SECURITY_ENCRYPTED) {
        std::printf("[%d]:", row[kIvOffset]);
        PrintBytes(frame + row[kIvOffset], ivTagLength);
        std::printf(" iv:");
        PrintBytes(info->iv, ivTagLength);
        std::printf("\n");
    }
    // The header check above keeps the subtraction from wrapping. With a 13-byte header, a 50-byte
    // frame and a stated payload of 45, only 37 bytes are shown.
    const uint32_t onWire = std::min(wire.payload_size, frameLength - headerLength);
    std::printf("[%d]: payload, sz:%d\n", static_cast<int>(headerLength), static_cast<int>(wire.payload_size));
    PrintPayloadRows(frame + headerLength, onWire);
    std::printf("\npayload:");
    // Limited by the capacity as well, because info may state a payload larger than its buffer.
    if (info->payload != nullptr) PrintPayloadRows(info->payload, std::min(info->payload_size, info->payload_capacity));
    const uint64_t tagAt = uint64_t{headerLength} + wire.payload_size;
    // The tag is shown only when it lies wholly within the frame; the 64-bit offset keeps the sum
    // from wrapping.
    if ((wire.security_mode & KORAP_SECURITY_SIGNED) && tagAt + ivTagLength <= frameLength) {
        std::printf("[%d]: sz:%d ", static_cast<int>(tagAt), static_cast<int>(ivTagLength));
        PrintBytes(frame + tagAt, ivTagLength);
        std::printf(" tag:");
        PrintBytes(info->tag, ivTagLength);
        std::printf("\n");
    }
}

// The caller must supply a frame buffer holding at least the length the record describes, as
// nothing here can verify it.
void korap_dump_packet(const uint8_t* frame, const korap_packet_info* info) {
    if (info == nullptr) return;
    // The first operand is 64-bit, so the whole sum is; it is clamped before being narrowed for
    // the other overload.
    const uint64_t described =
        uint64_t{korap_header_length(info)} + info->payload_size + korap_tag_length(info);
    korap_dump_packet(frame, static_cast<uint32_t>(std::min<uint64_t>(described, UINT32_MAX)), info);
}
