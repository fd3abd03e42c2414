// A second KoraP frame builder and reader for the tests, written apart from the codec: the
// layout comes from the field list (no lookup table), the crypto from OpenSSL (EVP AES-128-CCM,
// AES-128-CTR for the keystream of an encrypted-only frame, CMAC through EVP_MAC). A frame the
// codec builds must open here, and a frame built here must decode in the codec.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tiro_test {

constexpr size_t kRefKorapKeySize = 16;
using RefKorapKey = std::array<uint8_t, kRefKorapKeySize>;

// One frame, field by field. The id fields travel only with highBandwidth and ids both set; the
// flags byte carries the ids bit whenever `ids` is set (a low-bandwidth frame can carry the bit
// without the fields).
struct RefKorapFrame {
    bool esnPresent = false;
    bool encrypted = false;
    bool signedFrame = false;
    bool highBandwidth = false;
    bool ids = false;
    uint8_t version = 0;  // flags bits 5-7
    uint8_t serviceType = 0;
    uint8_t subCommand = 0;  // low four bits travel
    bool cpu = false;
    uint8_t keyIndex = 0;  // 0 to 7
    std::array<uint8_t, 8> esn{};
    uint32_t moduleId = 0;
    uint32_t serverId = 0;
    uint8_t status = 0;
    std::vector<uint8_t> iv;       // 8 bytes (2-byte length) or 16 (4-byte length) when encrypted
    std::vector<uint8_t> payload;  // plain
    std::vector<uint8_t> tag;      // filled by RefKorapOpen for a signed frame: the tag received
};

// Header length of a frame with these flags: flags, service type, sub-command, the length field,
// then ESN, ids and IV as present.
size_t RefKorapHeaderLength(const RefKorapFrame& frame);
// IV length of an encrypted frame and tag length of a signed one: 16 with the 4-byte length, else 8.
size_t RefKorapIvTagLength(bool highBandwidth);

// The frame's bytes: header, payload (CCM ciphertext when encrypted), tag when signed (CMAC over
// header and payload when only signed, the CCM tag when encrypted too). Fails the calling test
// when OpenSSL refuses.
std::vector<uint8_t> RefKorapBuild(const RefKorapFrame& frame, const RefKorapKey& key);

// Parses, authenticates and decrypts `bytes` (trailing bytes are ignored). true with *out filled
// when every field fits and the tag (if any) checks; false with the reason in *why otherwise.
bool RefKorapOpen(const std::vector<uint8_t>& bytes, const RefKorapKey& key, RefKorapFrame* out,
                  std::string* why = nullptr);

// AES-128-CMAC of the data (16 bytes), through OpenSSL.
std::vector<uint8_t> RefCmac(const RefKorapKey& key, const uint8_t* data, size_t length);

// The key and payload capacity the frame decoder's fuzz target decodes with; its seed frames are
// made with them.
constexpr RefKorapKey kKorapFuzzKey = {0x4b, 0x6f, 0x72, 0x61, 0x50, 0x20, 0x66, 0x75,
                                       0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79, 0x21, 0x00};
constexpr uint32_t kKorapFuzzCapacity = 4096;

}  // namespace tiro_test
