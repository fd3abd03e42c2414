#include "inventory/raw_store/crc32.h"

#include "platform/crc32.h"

// One table for the whole module: the partition library's checksums use the same CRC.
uint32_t crc32UpdateByte(uint32_t crc, uint8_t byte) { return plat::Crc32Update(crc, &byte, 1); }

uint32_t crc32UpdateBuffer(uint32_t crc, const void* data, size_t length) {
    return plat::Crc32Update(crc, data, length);
}
