// Raw provisioning store on a file-backed "/dev/hd0" in a sandbox module root.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/raw_store/crc32.h"
#include "inventory/raw_store/raw_store.h"
#include "tests/support/sandbox.h"

namespace {

constexpr off_t kDeviceSize = 64LL * 1024 * 1024;

// Bit-at-a-time CRC-32 of the common kind (with the final XOR), written independently of the
// table code, as a reference.
uint32_t ReferenceCrc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    }
    return bytes;
}

class RawStoreTest : public ::testing::Test {
protected:
    void SetUp() override { MakeDevice(kDeviceSize); }

    std::string DeviceHost() const { return sandbox.Host("/dev/hd0"); }

    // A sparse file of `size` bytes as the flash device.
    void MakeDevice(off_t size) {
        unlink(DeviceHost().c_str());
        int fd = open(DeviceHost().c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        deviceSize = size;
    }

    // Raw bytes of the device at a store offset, read around the store.
    std::vector<uint8_t> DeviceBytes(uint64_t storeOffset, size_t length) const {
        std::vector<uint8_t> bytes(length, 0xEE);
        int fd = open(DeviceHost().c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        const off_t at = deviceSize - static_cast<off_t>(DPS_AREA_SIZE) + static_cast<off_t>(storeOffset);
        EXPECT_EQ(pread(fd, bytes.data(), length, at), static_cast<ssize_t>(length));
        close(fd);
        return bytes;
    }

    void FillDevice(uint64_t storeOffset, const std::vector<uint8_t>& bytes) const {
        int fd = open(DeviceHost().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const off_t at = deviceSize - static_cast<off_t>(DPS_AREA_SIZE) + static_cast<off_t>(storeOffset);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }

    tiro_test::SandboxRoot sandbox;
    off_t deviceSize = 0;
};

struct RecordRow {
    uint32_t index;
    uint32_t size;
    uint64_t offset;
};

const RecordRow kTable[] = {
    {0, 1, 0},     {1, 16, 1},    {2, 16, 17},   {3, 16, 33},   {4, 16, 49},   {5, 16, 65},
    {6, 16, 81},   {7, 16, 97},   {8, 16, 113},  {9, 8, 129},   {10, 1, 2185}, {11, 1, 2186},
    {12, 1, 2187}, {13, 1, 2188}, {14, 1, 2189}, {15, 136, 1},  {17, 2, 2214},
};

TEST(RawStoreLayout, RecordTableAndIndexesWithoutRecord) {
    for (const RecordRow& row : kTable) {
        uint32_t size = 0;
        uint64_t offset = ~0ull;
        DPS_GetRecordLocation(row.index, &size, &offset);
        EXPECT_EQ(size, row.size) << "record " << row.index;
        EXPECT_EQ(offset, row.offset) << "record " << row.index;
    }
    for (uint32_t index : {16u, 18u, 19u, 255u, 0xFFFFFFFFu}) {
        uint32_t size = 0;
        uint64_t offset = ~0ull;
        DPS_GetRecordLocation(index, &size, &offset);
        EXPECT_EQ(size, 0u) << "index " << index;
        EXPECT_EQ(offset, ~0ull) << "index " << index;
    }
}

TEST(Crc32, CheckValueAndComplementOfCommonCrc) {
    const char* check = "123456789";
    EXPECT_EQ(crc32UpdateBuffer(CRC32_INITIAL, check, 9), 0x340BC6D9u);
    uint32_t byByte = CRC32_INITIAL;
    for (int i = 0; i < 9; ++i) {
        byByte = crc32UpdateByte(byByte, static_cast<uint8_t>(check[i]));
    }
    EXPECT_EQ(byByte, 0x340BC6D9u);
    EXPECT_EQ(crc32UpdateBuffer(CRC32_INITIAL, "", 0), 0xFFFFFFFFu);

    // Feeding a buffer in chunks gives the same result as in one go.
    const std::vector<uint8_t> data = Pattern(1000, 3);
    uint32_t chunked = crc32UpdateBuffer(CRC32_INITIAL, data.data(), 333);
    chunked = crc32UpdateBuffer(chunked, data.data() + 333, data.size() - 333);
    EXPECT_EQ(chunked, crc32UpdateBuffer(CRC32_INITIAL, data.data(), data.size()));
    EXPECT_EQ(chunked, ~ReferenceCrc32(data.data(), data.size()));
}

// Every record written lands at its offset from the end of the device, exactly record-sized, and
// reads back unchanged.
TEST_F(RawStoreTest, EveryRecordRoundTripsAtItsOffset) {
    for (const RecordRow& row : kTable) {
        FillDevice(0, std::vector<uint8_t>(4096, 0xAA));
        const std::vector<uint8_t> data = Pattern(row.size, static_cast<uint8_t>(row.index));
        ASSERT_EQ(DPS_WriteRecord(row.index, data.data(), row.size), 0) << "record " << row.index;

        EXPECT_EQ(DeviceBytes(row.offset, row.size), data) << "record " << row.index;
        // The bytes on either side are untouched.
        if (row.offset > 0) {
            EXPECT_EQ(DeviceBytes(row.offset - 1, 1)[0], 0xAA) << "record " << row.index;
        }
        EXPECT_EQ(DeviceBytes(row.offset + row.size, 1)[0], 0xAA) << "record " << row.index;

        std::vector<uint8_t> back(row.size, 0x55);
        ASSERT_EQ(DPS_ReadRecord(row.index, back.data(), row.size), 0) << "record " << row.index;
        EXPECT_EQ(back, data) << "record " << row.index;
    }
}

TEST_F(RawStoreTest, OffsetsFollowTheEndOfDevicesOfOtherSizes) {
    for (off_t size : {off_t{DPS_AREA_SIZE}, off_t{8 * 1024 * 1024 + 512}, off_t{3} << 30}) {
        MakeDevice(size);
        const std::vector<uint8_t> esn = {'Z', 'R', '0', '0', '4', '2', '1', '7'};
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, esn.data(), 8), 0) << "size " << size;
        EXPECT_EQ(DeviceBytes(129, 8), esn) << "size " << size;
        struct stat st{};
        ASSERT_EQ(stat(DeviceHost().c_str(), &st), 0);
        EXPECT_EQ(st.st_size, size) << "the store never grows the device";
    }
}

TEST_F(RawStoreTest, ShortDataIsPaddedAndLongDataCut) {
    FillDevice(0, std::vector<uint8_t>(4096, 0xAA));
    const uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_EQ(DPS_WriteRecord(2, four, 4), 0);
    std::vector<uint8_t> expected(16, 0);
    std::memcpy(expected.data(), four, 4);
    EXPECT_EQ(DeviceBytes(17, 16), expected);

    const std::vector<uint8_t> big = Pattern(200, 9);
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_BLOCK, big.data(), 200), 0);
    EXPECT_EQ(DeviceBytes(1, 136), std::vector<uint8_t>(big.begin(), big.begin() + 136));
    EXPECT_EQ(DeviceBytes(137, 1)[0], 0xAA);
}

TEST_F(RawStoreTest, ProvisionBlockIsTheKeysAndTheEsn) {
    const std::vector<uint8_t> block = Pattern(136, 40);
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_BLOCK, block.data(), 136), 0);

    uint8_t key[16];
    ASSERT_EQ(DPS_ReadRecord(3, key, sizeof(key)), 0);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), std::vector<uint8_t>(block.begin() + 32, block.begin() + 48));

    // A 9-byte buffer gets the 8 ESN bytes and a zero: the read is clamped to the record.
    uint8_t esn[9];
    std::memset(esn, 0xFF, sizeof(esn));
    ASSERT_EQ(DPS_ReadRecord(DPS_REC_ESN, esn, sizeof(esn)), 0);
    EXPECT_EQ(std::vector<uint8_t>(esn, esn + 8), std::vector<uint8_t>(block.begin() + 128, block.end()));
    EXPECT_EQ(esn[8], 0);
}

TEST_F(RawStoreTest, ProvisionBlockCrcMatchesTheWrittenBlock) {
    const std::vector<uint8_t> block = Pattern(136, 77);
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_BLOCK, block.data(), 136), 0);
    const uint32_t expected = ~ReferenceCrc32(block.data(), block.size());
    EXPECT_EQ(DPS_ProvisionBlockCRC(), expected);
    uint32_t crc = 0;
    EXPECT_EQ(DPS_ReadProvisionBlockCRC(&crc), 0);
    EXPECT_EQ(crc, expected);

    // Changing one key changes the checksum; the flag and the state are outside the block.
    const uint8_t flag = 1;
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_FLAG, &flag, 1), 0);
    ASSERT_EQ(DPS_WriteRecord(DPS_REC_PROV_STATE, &flag, 1), 0);
    EXPECT_EQ(DPS_ProvisionBlockCRC(), expected);
    const uint8_t zero[16] = {};
    ASSERT_EQ(DPS_WriteRecord(8, zero, 16), 0);
    EXPECT_NE(DPS_ProvisionBlockCRC(), expected);
}

TEST_F(RawStoreTest, IndexWithoutRecordFailsAndLeavesBufferZeroed) {
    FillDevice(0, std::vector<uint8_t>(4096, 0xAA));
    uint8_t buf[8];
    std::memset(buf, 0x77, sizeof(buf));
    EXPECT_EQ(DPS_ReadRecord(18, buf, sizeof(buf)), -1);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>(8, 0));
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(DPS_WriteRecord(18, data, 2), -1);
    EXPECT_EQ(DPS_WriteRecord(16, data, 2), -1);
    EXPECT_EQ(DeviceBytes(0, 4096), std::vector<uint8_t>(4096, 0xAA));
}

TEST_F(RawStoreTest, NullOrEmptyArgumentsFailWithoutTouchingTheBuffer) {
    uint8_t buf[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_EQ(DPS_ReadRecord(1, buf, 0), -1);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(DPS_ReadRecord(1, nullptr, 4), -1);
    EXPECT_EQ(DPS_WriteRecord(1, buf, 0), -1);
    EXPECT_EQ(DPS_WriteRecord(1, nullptr, 4), -1);
    EXPECT_EQ(DPS_ReadProvisionBlockCRC(nullptr), -1);
}

// The device missing, too small to hold the store, or unreadable: every call fails, reads leave
// zeros and the checksum is 0xFFFFFFFF, reported as a failure by the checked form.
TEST_F(RawStoreTest, UnusableDeviceFails) {
    enum class Kind { Missing, TooSmall, Directory };
    for (Kind kind : {Kind::Missing, Kind::TooSmall, Kind::Directory}) {
        unlink(DeviceHost().c_str());
        rmdir(DeviceHost().c_str());
        if (kind == Kind::TooSmall) {
            MakeDevice(4096);
        } else if (kind == Kind::Directory) {
            ASSERT_EQ(mkdir(DeviceHost().c_str(), 0755), 0);
        }
        const int k = static_cast<int>(kind);
        uint8_t buf[16];
        std::memset(buf, 0x77, sizeof(buf));
        EXPECT_EQ(DPS_ReadRecord(1, buf, sizeof(buf)), -1) << k;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 16), std::vector<uint8_t>(16, 0)) << k;
        EXPECT_EQ(DPS_WriteRecord(1, buf, sizeof(buf)), -1) << k;
        EXPECT_EQ(DPS_ProvisionBlockCRC(), 0xFFFFFFFFu) << k;
        uint32_t crc = 0;
        EXPECT_EQ(DPS_ReadProvisionBlockCRC(&crc), -1) << k;
        EXPECT_EQ(crc, 0xFFFFFFFFu) << k;
        EXPECT_EQ(DPS_ReadArea_C00(buf, 16), -1) << k;
        EXPECT_EQ(DPS_WriteArea_1000(buf, 16), -1) << k;
        if (kind == Kind::TooSmall) {
            struct stat st{};
            ASSERT_EQ(stat(DeviceHost().c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 4096) << "a failed seek writes nothing";
        }
    }
    rmdir(DeviceHost().c_str());
}

// A device that ends where the store should be read gives fewer bytes than asked for: the read
// is a failure and leaves zeros, never a record of zeros reported as read. /dev/null takes the
// seek and then reads as empty.
TEST_F(RawStoreTest, ShortReadIsAFailure) {
    ASSERT_EQ(unlink(DeviceHost().c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", DeviceHost().c_str()), 0);
    uint8_t key[DPS_KEY_SIZE];
    std::memset(key, 0x77, sizeof(key));
    EXPECT_EQ(DPS_ReadRecord(DPS_REC_KEY_FIRST, key, sizeof(key)), -1);
    EXPECT_EQ(std::vector<uint8_t>(key, key + sizeof(key)), std::vector<uint8_t>(sizeof(key), 0));
    uint8_t flag = 0x77;
    EXPECT_EQ(DPS_ReadRecord(DPS_REC_PROV_FLAG, &flag, 1), -1);
    std::vector<uint8_t> area(DPS_AREA_C00_SIZE, 0x77);
    EXPECT_EQ(DPS_ReadArea_C00(area.data(), DPS_AREA_C00_SIZE), -1);
    EXPECT_EQ(DPS_ReadArea_1000(area.data(), 16), -1);
}

// A write that the device takes only in part is a failure. The file-size limit makes the kernel
// accept only the bytes below the limit, as a nearly full or failing device would; it runs in a
// child so the limit does not reach the rest of the tests.
TEST_F(RawStoreTest, ShortWriteIsAFailure) {
    const off_t keyStart = deviceSize - static_cast<off_t>(DPS_AREA_SIZE) + 17;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(keyStart + 4);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(3);
        }
        const std::vector<uint8_t> key = Pattern(16, 1);
        _exit(DPS_WriteRecord(2, key.data(), 16) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a partial write was reported as success";
    // The part that did go through is there; the rest was refused.
    const std::vector<uint8_t> key = Pattern(16, 1);
    const std::vector<uint8_t> got = DeviceBytes(17, 16);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), std::vector<uint8_t>(key.begin(), key.begin() + 4));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), std::vector<uint8_t>(12, 0));
}

TEST_F(RawStoreTest, FixedAreasRoundTripWithinTheirBounds) {
    struct Area {
        uint64_t offset;
        uint32_t size;
        int32_t (*read)(uint8_t*, uint32_t);
        int32_t (*write)(const uint8_t*, uint32_t);
    };
    const Area areas[] = {
        {DPS_AREA_C00_OFFSET, DPS_AREA_C00_SIZE, DPS_ReadArea_C00, DPS_WriteArea_C00},
        {DPS_AREA_1000_OFFSET, DPS_AREA_1000_SIZE, DPS_ReadArea_1000, DPS_WriteArea_1000},
    };
    for (const Area& area : areas) {
        const std::vector<uint8_t> full = Pattern(area.size, static_cast<uint8_t>(area.size));
        ASSERT_EQ(area.write(full.data(), area.size), 0);
        EXPECT_EQ(DeviceBytes(area.offset, area.size), full);
        std::vector<uint8_t> back(area.size);
        ASSERT_EQ(area.read(back.data(), area.size), 0);
        EXPECT_EQ(back, full);

        // A shorter write changes only the area's first bytes.
        const uint8_t head[3] = {9, 8, 7};
        ASSERT_EQ(area.write(head, 3), 0);
        std::vector<uint8_t> expected = full;
        std::memcpy(expected.data(), head, 3);
        EXPECT_EQ(DeviceBytes(area.offset, area.size), expected);

        std::vector<uint8_t> over(area.size + 1, 1);
        EXPECT_EQ(area.write(over.data(), area.size + 1), -1);
        EXPECT_EQ(area.read(over.data(), area.size + 1), -1);
        EXPECT_EQ(area.write(over.data(), 0), -1);
        EXPECT_EQ(area.read(nullptr, 4), -1);
        EXPECT_EQ(DeviceBytes(area.offset, area.size), expected);
    }
}

}  // namespace
