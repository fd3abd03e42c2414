// The CRC-32 of the module: reflected polynomial 0xEDB88320 over a 256-entry table. The caller
// chooses the initial value and whether to complement the result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Folds `size` bytes into a running CRC (no initial or final XOR is applied here).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

}  // namespace plat
