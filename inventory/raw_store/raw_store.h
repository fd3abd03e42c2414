// Raw provisioning store: the last MiB of the raw flash device "/dev/hd0" holds the module's
// packet keys, its ESN, the provisioning flag and state. There is no file system, header or
// checksum inside the area: each record is a fixed run of bytes at a fixed offset, addressed
// from the end of the device so the store never needs to know the device size.
//
// Every call opens the device, does one seek and one read or write, and closes it again on the
// caller's thread. There is no lock: a concurrent reader sees the old or the new bytes of a record.
#pragma once

#include <cstdint>

// Size of the area at the end of the device; record offsets count from its first byte.
constexpr uint64_t DPS_AREA_SIZE = 0x100000;
// Module path of the device.
extern const char* const DPS_DEVICE_PATH;

// Record indexes.
enum : uint32_t {
    DPS_REC_PROV_FLAG = 0,      // u8
    DPS_REC_KEY_FIRST = 1,      // AES-128 key of key index 0; key index k is record k + 1
    DPS_REC_KEY_LAST = 8,
    DPS_REC_ESN = 9,            // 8 ASCII characters, no terminator
    DPS_REC_PROV_STATE = 11,    // u8
    DPS_REC_PROV_BLOCK = 15,    // records 1 to 9 seen as one 136-byte block
};
constexpr uint32_t DPS_KEY_SIZE = 16;
constexpr uint32_t DPS_ESN_SIZE = 8;
constexpr uint32_t DPS_PROV_BLOCK_SIZE = 136;

// Writes the record's size and offset. For an index without a record nothing is written, so the
// caller presets size 0 and offset 0xFFFFFFFFFFFFFFFF and reads either as "no record".
void DPS_GetRecordLocation(uint32_t index, uint32_t* size, uint64_t* offset);

// Reads min(length, record size) bytes of the record into buffer. The first `length` bytes are
// zeroed before anything can fail (a null buffer or length 0 fails at once and leaves the buffer
// untouched), so a failed read leaves zeros. 0 on success, -1 on failure; a read that brings
// fewer bytes than that is a failure.
int32_t DPS_ReadRecord(uint32_t index, uint8_t* buffer, uint32_t length);

// Writes exactly the record size: shorter data is padded with zeros, longer data is cut. The
// record is flushed to the device before 0 is returned; a short write, a failed write or a failed
// flush gives -1.
int32_t DPS_WriteRecord(uint32_t index, const uint8_t* data, uint32_t length);

// CRC-32 (reflected, initial 0xFFFFFFFF, no final XOR) of the 136-byte provisioning block;
// 0xFFFFFFFF on any failure, which a caller cannot tell from a block whose CRC is 0xFFFFFFFF. A
// short read checksums the missing bytes as zeros.
uint32_t DPS_ProvisionBlockCRC();

// The same CRC for a caller that has to report a failure: 0 with the CRC in *crc, or -1 (and *crc
// set to 0xFFFFFFFF) when crc is null, the device cannot be opened, the seek or read fails, or
// fewer than 136 bytes arrive. The diagnostic answer uses this one so that a checksum it could
// not compute goes out as a negative answer, not as 0xFFFFFFFF with a positive status.
int32_t DPS_ReadProvisionBlockCRC(uint32_t* crc);

// Two fixed areas without records: 1024 bytes at offset 0xC00 and 4096 bytes at offset 0x1000.
// Each operation works on the area's first `length` bytes (1 up to the area size); 0 on success,
// -1 on length 0, a length above the area size, a null buffer or any failed call. A read is a
// failure unless every byte arrived, a write unless every byte was written and flushed.
constexpr uint64_t DPS_AREA_C00_OFFSET = 0xC00;
constexpr uint32_t DPS_AREA_C00_SIZE = 1024;
constexpr uint64_t DPS_AREA_1000_OFFSET = 0x1000;
constexpr uint32_t DPS_AREA_1000_SIZE = 4096;
int32_t DPS_ReadArea_C00(uint8_t* buffer, uint32_t length);
int32_t DPS_WriteArea_C00(const uint8_t* data, uint32_t length);
int32_t DPS_ReadArea_1000(uint8_t* buffer, uint32_t length);
int32_t DPS_WriteArea_1000(const uint8_t* data, uint32_t length);
