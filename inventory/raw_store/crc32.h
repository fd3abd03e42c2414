// The system's CRC-32: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, no final XOR
// (the complement of the common CRC-32 of the same bytes). Used for the provisioning block and
// for partition and image checksums. "123456789" gives 0x340BC6D9.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t CRC32_INITIAL = 0xFFFFFFFFu;

// One table step: table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
uint32_t crc32UpdateByte(uint32_t crc, uint8_t byte);

// Folds `length` bytes into a running crc (start with CRC32_INITIAL; no final XOR is applied).
uint32_t crc32UpdateBuffer(uint32_t crc, const void* data, size_t length);
