#include "inventory/raw_store/raw_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "inventory/raw_store/crc32.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/qnx.h"

const char* const DPS_DEVICE_PATH = "/dev/hd0";

namespace {

constexpr uint64_t kNoOffset = 0xFFFFFFFFFFFFFFFFull;

struct RecordRow {
    uint32_t index;
    uint32_t size;
    uint64_t offset;
};

// Records 1 to 9 lie back to back from offset 1; record 15 is the same 136 bytes as one block.
constexpr RecordRow kRecords[] = {
    {0, 1, 0},     {1, 16, 1},    {2, 16, 17},   {3, 16, 33},   {4, 16, 49},
    {5, 16, 65},   {6, 16, 81},   {7, 16, 97},   {8, 16, 113},  {9, 8, 129},
    {10, 1, 2185}, {11, 1, 2186}, {12, 1, 2187}, {13, 1, 2188}, {14, 1, 2189},
    {15, 136, 1},  {17, 2, 2214},
};

// Places the descriptor on `offset` of the store, counted from the store's start, by seeking
// from the end of the device.
bool SeekStore(int fd, uint64_t offset) {
    const off_t fromEnd = static_cast<off_t>(offset) - static_cast<off_t>(DPS_AREA_SIZE);
    return ::lseek(fd, fromEnd, SEEK_END) != static_cast<off_t>(-1);
}

// Reads all `count` bytes (continuing after a partial read). A device that ends before them
// gives less than the caller asked for, which is a failure, not a record of zeros.
bool ReadWhole(int fd, uint8_t* buf, size_t count) {
    return plat::ReadAll(fd, buf, count) == static_cast<ssize_t>(count);
}

// Writes all `count` bytes (continuing after a partial write) and flushes them to the device.
// Anything less than every byte on the device is a failure.
bool WriteAllAndSync(int fd, const uint8_t* buf, size_t count) {
    return plat::WriteAll(fd, buf, count) && ::fsync(fd) == 0;
}

int32_t ReadArea(uint64_t offset, uint32_t areaSize, uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0 || length > areaSize) {
        return -1;
    }
    const plat::Fd dev = plat::Open(DPS_DEVICE_PATH, O_RDONLY);
    if (!dev || !SeekStore(dev.get(), offset)) {
        return -1;
    }
    return ReadWhole(dev.get(), buffer, length) ? 0 : -1;
}

int32_t WriteArea(uint64_t offset, uint32_t areaSize, const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0 || length > areaSize) {
        return -1;
    }
    const plat::Fd dev = plat::Open(DPS_DEVICE_PATH, O_WRONLY);
    if (!dev || !SeekStore(dev.get(), offset)) {
        return -1;
    }
    return WriteAllAndSync(dev.get(), data, length) ? 0 : -1;
}

}  // namespace

void DPS_GetRecordLocation(uint32_t index, uint32_t* size, uint64_t* offset) {
    for (const RecordRow& row : kRecords) {
        if (row.index == index) {
            if (size != nullptr) {
                *size = row.size;
            }
            if (offset != nullptr) {
                *offset = row.offset;
            }
            return;
        }
    }
}

namespace {

// Size and store offset of record `index`; false for a record the store does not hold.
bool FindRecord(uint32_t index, uint32_t* size, uint64_t* offset) {
    DPS_GetRecordLocation(index, size, offset);
    return *size != 0 && *offset != kNoOffset;
}

}  // namespace

int32_t DPS_ReadRecord(uint32_t index, uint8_t* buffer, uint32_t length) {
    if (length == 0 || buffer == nullptr) {
        return -1;
    }
    std::memset(buffer, 0, length);

    const plat::Fd dev = plat::Open(DPS_DEVICE_PATH, O_RDONLY);
    if (!dev) {
        return -1;
    }
    uint32_t size = 0;
    uint64_t offset = kNoOffset;
    if (!FindRecord(index, &size, &offset)) {
        return -1;
    }
    const uint32_t count = length < size ? length : size;
    if (!SeekStore(dev.get(), offset) || !ReadWhole(dev.get(), buffer, count)) {
        std::memset(buffer, 0, length);  // the bytes of a read cut short are no record
        return -1;
    }
    return 0;
}

int32_t DPS_WriteRecord(uint32_t index, const uint8_t* data, uint32_t length) {
    if (length == 0 || data == nullptr) {
        return -1;
    }
    const plat::Fd dev = plat::Open(DPS_DEVICE_PATH, O_WRONLY);
    if (!dev) {
        return -1;
    }
    uint32_t size = 0;
    uint64_t offset = kNoOffset;
    if (!FindRecord(index, &size, &offset)) {
        return -1;
    }
    // The whole record is always written: shorter data is padded with zeros, longer data cut.
    std::vector<uint8_t> padded;
    const uint8_t* out = data;
    if (length < size) {
        padded.assign(size, 0);
        std::memcpy(padded.data(), data, length);
        out = padded.data();
    }
    if (!SeekStore(dev.get(), offset)) {
        return -1;
    }
    return WriteAllAndSync(dev.get(), out, size) ? 0 : -1;
}

namespace {

// Reads the provisioning block into `block` (zeroed first). -1 when the device cannot be opened,
// the seek fails or a read fails; otherwise 0 with the number of bytes that arrived in *got.
int32_t ReadProvisionBlock(uint8_t (&block)[DPS_PROV_BLOCK_SIZE], size_t* got) {
    std::memset(block, 0, sizeof(block));
    *got = 0;
    uint32_t size = 0;
    uint64_t offset = kNoOffset;
    DPS_GetRecordLocation(DPS_REC_PROV_BLOCK, &size, &offset);

    const plat::Fd dev = plat::Open(DPS_DEVICE_PATH, O_RDONLY);
    if (!dev || !SeekStore(dev.get(), offset)) {
        return -1;
    }
    const ssize_t n = plat::ReadAll(dev.get(), block, sizeof(block));
    if (n < 0) {
        return -1;
    }
    *got = static_cast<size_t>(n);
    return 0;
}

}  // namespace

uint32_t DPS_ProvisionBlockCRC() {
    uint8_t block[DPS_PROV_BLOCK_SIZE];
    size_t got = 0;
    if (ReadProvisionBlock(block, &got) != 0) {
        return CRC32_INITIAL;
    }
    // A short read leaves zeros in the rest of the block, and they are part of the checksum.
    return crc32UpdateBuffer(CRC32_INITIAL, block, sizeof(block));
}

int32_t DPS_ReadProvisionBlockCRC(uint32_t* crc) {
    if (crc == nullptr) {
        return -1;
    }
    *crc = CRC32_INITIAL;
    uint8_t block[DPS_PROV_BLOCK_SIZE];
    size_t got = 0;
    // A block that did not arrive whole has no checksum worth reporting.
    if (ReadProvisionBlock(block, &got) != 0 || got != sizeof(block)) {
        return -1;
    }
    *crc = crc32UpdateBuffer(CRC32_INITIAL, block, sizeof(block));
    return 0;
}

int32_t DPS_ReadArea_C00(uint8_t* buffer, uint32_t length) {
    return ReadArea(DPS_AREA_C00_OFFSET, DPS_AREA_C00_SIZE, buffer, length);
}
int32_t DPS_WriteArea_C00(const uint8_t* data, uint32_t length) {
    return WriteArea(DPS_AREA_C00_OFFSET, DPS_AREA_C00_SIZE, data, length);
}
int32_t DPS_ReadArea_1000(uint8_t* buffer, uint32_t length) {
    return ReadArea(DPS_AREA_1000_OFFSET, DPS_AREA_1000_SIZE, buffer, length);
}
int32_t DPS_WriteArea_1000(const uint8_t* data, uint32_t length) {
    return WriteArea(DPS_AREA_1000_OFFSET, DPS_AREA_1000_SIZE, data, length);
}
