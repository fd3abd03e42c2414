// The CRC-32 of a whole partition, image or file.
#include "inventory/partition_crc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "inventory/raw_store/crc32.h"
#include "platform/files.h"
#include "platform/fwk_types.h"
#include "platform/io.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// One full read is 32 blocks of 512 bytes, 16384 in all, which exactly fills kBufferSize; raising
// either of the first two without the buffer would let a read run past its end.
const size_t kBlockSize = 512;
const uint64_t kBlocksPerRead = 32;
const size_t kBufferSize = 16 * 1024;

#ifndef O_LARGEFILE
// Where the platform lacks the flag, zero leaves the open mode unchanged.
#define O_LARGEFILE 0
#endif
}  // namespace

// The CRC is carried from chunk to chunk in file order, so the chunk size does not affect the
// result. An empty file succeeds with CRC32_INITIAL.
int32_t getPartitionCksum(const char* path, uint32_t* checksum) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t crc = CRC32_INITIAL;
    // Set before any check, so that after a failure the caller finds CRC32_INITIAL and never a
    // partial value.
    if (checksum != nullptr) *checksum = crc;
    if (path == nullptr || checksum == nullptr) {
        TIRO_LOG(kZoneError, "src is a Null pointer");
        return FWK_FAILURE;
    }
    const plat::Fd src = plat::Open(path, O_RDONLY | O_LARGEFILE);
    if (!src) {
        TIRO_LOG(kZoneError, "Cann't open src to read data");
        return FWK_FAILURE;
    }
    struct stat st;
    if (fstat(src.get(), &st) != 0) {
        TIRO_LOG(kZoneError, "Failed Get input file");
        return FWK_FAILURE;
    }
    // A block device reports no size of its own in its status.
    const uint64_t size = S_ISBLK(st.st_mode) ? plat::DeviceSize(path) : static_cast<uint64_t>(st.st_size);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBufferSize]);
    uint64_t remaining = size;
    uint64_t block = 0;
    // Whole blocks only. For 20000 bytes the passes take 32 and then 7 blocks, leaving block at 39
    // and remaining at 32.
    while (remaining >= kBlockSize) {
        const uint64_t count = std::min<uint64_t>(kBlocksPerRead, remaining / kBlockSize);
        const int got = readblock(src.get(), kBlockSize, static_cast<unsigned>(block), static_cast<int>(count),
                                  buffer.get());
        if (got < 0 || static_cast<uint64_t>(got) != count) {
            TIRO_LOG(kZoneError, "Can't read data from buffer");
            return FWK_FAILURE;
        }
        crc = crc32UpdateBuffer(crc, buffer.get(), count * kBlockSize);
        block += count;
        remaining -= count * kBlockSize;
    }
    if (remaining > 0) {
        // The tail is read from the descriptor's position, so that is set explicitly to the end of
        // the whole blocks: 39 * 512 = 19968 in the example above.
        if (lseek(src.get(), static_cast<off_t>(block * kBlockSize), SEEK_SET) < 0) {
            TIRO_LOG(kZoneError, "Cann't seek %s to read data", path);
            return FWK_FAILURE;
        }
        // Fewer than 512 bytes are left here, so they fit the buffer.
        const ssize_t got = plat::ReadAll(src.get(), buffer.get(), static_cast<size_t>(remaining));
        // Fewer bytes than the size promised would be a checksum of part of the partition.
        if (got < 0 || static_cast<uint64_t>(got) < remaining) {
            TIRO_LOG(kZoneError, "Can't read data from buffer");
            return FWK_FAILURE;
        }
        crc = crc32UpdateBuffer(crc, buffer.get(), static_cast<size_t>(remaining));
    }
    *checksum = crc;
    TIRO_LOG(kZoneInfo, "The partition CRC value is 0x%x", static_cast<unsigned>(crc));
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
