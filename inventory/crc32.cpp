/*
 * Computes a reflected CRC-32 bytewise from a table built at compile time, applying no initial or
 * final inversion to the running value.
 */
#include "inventory/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t crc32UpdateByte(uint32_t crc, uint8_t byte) {
    // With crc 0xFFFFFFFF and byte 0x00, entry 0xFF is XORed with 0x00FFFFFF.
    return kTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

uint32_t crc32UpdateBuffer(uint32_t crc, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Length 0 returns crc unchanged; feeding each result into the next call checksums data
    // piecewise.
    for (size_t i = 0; i < length; ++i) {
        crc = crc32UpdateByte(crc, p[i]);
    }
    return crc;
}
