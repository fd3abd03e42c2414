// The system's CRC-32 (reflected polynomial 0xEDB88320, start value all ones, no final
// inversion) computed bit by bit, apart from the table code under test, as the expected value of
// partition and image checksums.
#pragma once

#include <cstdint>
#include <string>

namespace tiro_test {

inline uint32_t ReferenceCrc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

}  // namespace tiro_test
