// The KoraP packet codec: turns an in-memory header record plus a payload into a frame (packed
// header, payload, optional AES-CCM encryption and AES-CMAC or CCM tag) and back. Plain
// functions with no state, no logging and no threads; the caller owns the record, the payload
// buffer, the frame buffer and the 16-byte key. Every multi-byte wire field is big-endian.
#pragma once

#include <cstdint>

// Codec status codes.
enum : uint32_t {
    KORAP_OK = 0,
    KORAP_ERR_ENCODE_CRYPTO = 1,     // CCM encryption or CMAC computation failed
    KORAP_ERR_DECODE_CRYPTO = 2,     // CCM decryption or CMAC computation failed
    KORAP_ERR_TAG_MISMATCH = 3,      // authentication tag does not match
    KORAP_ERR_VERSION = 4,           // protocol version is not 0
    KORAP_ERR_NULL = 5,              // null frame, record, payload or key pointer
    KORAP_ERR_SHORT_BUFFER = 6,      // buffer or frame shorter than the header (or the frame)
    KORAP_ERR_CAPACITY_DECODE = 7,   // payload length exceeds payload_capacity
    KORAP_ERR_SHORT_FRAME = 8,       // frame shorter than header + payload (+ tag)
    KORAP_ERR_LENGTH_FIELD = 9,      // length field invalid
    KORAP_ERR_CAPACITY_ENCODE = 10,  // payload_size exceeds payload_capacity
    KORAP_ERR_RESPONSE_LOW_BW = 11,  // response_req without high_bandwidth
};

// Security modes.
enum : uint8_t {
    KORAP_SECURITY_NONE = 0,
    KORAP_SECURITY_ENCRYPTED = 1,
    KORAP_SECURITY_SIGNED = 2,
    KORAP_SECURITY_ENCRYPTED_SIGNED = 3,
};

constexpr uint32_t KORAP_KEY_SIZE = 16;
constexpr uint32_t KORAP_ESN_SIZE = 8;
constexpr uint32_t KORAP_IV_MAX = 16;
constexpr uint32_t KORAP_TAG_MAX = 16;
// The largest header (ESN, ids and a 16-byte IV with the 4-byte length).
constexpr uint32_t KORAP_HEADER_MAX = 40;

// The in-memory header record.
struct korap_packet_info {
    uint16_t security_mode : 2;     // KORAP_SECURITY_*
    uint16_t high_bandwidth : 1;    // 4-byte length field
    uint16_t response_req : 1;      // ids and status present (needs high_bandwidth)
    uint16_t esn_req : 1;           // ESN present
    uint16_t cpu : 1;               // carried on the wire only
    uint16_t cpu_key : 3;           // key index 0 to 7
    uint16_t protocol_version : 3;  // always 0
    uint8_t service_type;
    uint8_t cmd_ver_type;           // its low four bits travel
    uint32_t payload_size;          // payload length in bytes
    uint32_t payload_capacity;      // size of the buffer `payload` points to
    char esn[KORAP_ESN_SIZE];       // ASCII, zero-filled, no terminator
    uint32_t msg_id_module;
    uint32_t msg_id_server;
    uint8_t status;
    uint8_t iv[KORAP_IV_MAX];
    uint8_t* payload;               // the caller's buffer; never allocated or freed here
    uint8_t tag[KORAP_TAG_MAX];
};

// Encodes a frame. *frameLength holds the size of `frame` on entry and the bytes written on
// success. info->payload points to info->payload_size bytes; `key` is KORAP_KEY_SIZE bytes (not
// read in security mode 0).
uint32_t korap_encode_packet(uint8_t* frame, uint32_t* frameLength, const korap_packet_info* info,
                             const uint8_t* key);

// Decodes a whole frame into `info`, writing the plain payload into info->payload (set, with
// info->payload_capacity, by the caller). Trailing bytes after the frame are ignored. The key is
// chosen by the caller from the frame's cpu_key (decode the header first); not read in mode 0.
uint32_t korap_decode_packet(const uint8_t* frame, uint32_t frameLength, korap_packet_info* info,
                             const uint8_t* key);

// Decodes only the header (flags, service type, sub-command byte, length, ESN, ids and status,
// IV); the payload buffer is not touched.
uint32_t korap_decode_header(const uint8_t* frame, uint32_t frameLength, korap_packet_info* info);

// Internal steps, shared by the three above and open to tests.
uint32_t korap_encode_header(uint8_t* buffer, uint32_t length, const korap_packet_info* info);
uint32_t korap_decode_fixed_header(const uint8_t* frame, uint32_t frameLength, korap_packet_info* info);
int korap_lookup_index_encode(const korap_packet_info* info);
int korap_lookup_index_decode(uint8_t flags);
uint16_t korap_swap16(uint16_t value);
uint32_t korap_swap32(uint32_t value);
uint8_t korap_set_bit(uint8_t byte, unsigned bit, bool on);

// Header length of the row a record selects (for callers sizing buffers).
uint32_t korap_header_length(const korap_packet_info* info);
// Tag length a record's frame carries on the wire (0 unless signed).
uint32_t korap_tag_length(const korap_packet_info* info);

// The AES-CMAC (OMAC1) the codec signs and checks with, truncated to tagLength (1 to 16) bytes.
// 0 (CRYPT_OK) on success, a LibTomCrypt error otherwise.
uint32_t korap_cmac(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* tag, uint32_t tagLength);

// Debugging aid: prints a frame beside its decoded record to standard output, one line per
// field. Only what lies inside frameLength bytes and the frame's own header is printed.
void korap_dump_packet(const uint8_t* frame, uint32_t frameLength, const korap_packet_info* info);
// The same for a frame that the record describes: its length is taken as the record's header,
// payload and tag lengths.
void korap_dump_packet(const uint8_t* frame, const korap_packet_info* info);
