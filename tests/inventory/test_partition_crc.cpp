// The CRC-32 of a partition, image or file at its real size, on files in a sandbox module.
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "inventory/partition_crc.h"
#include "inventory/raw_store/crc32.h"
#include "tests/support/reference_crc.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::ReferenceCrc;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

TEST(PartitionCksum, EveryByteOfFilesAndImagesOfAnySizeCounts) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    const struct Case {
        const char* name;
        size_t size;
    } cases[] = {
        {"empty", 0},
        {"less than a block", 300},
        {"one readblock plus 488 bytes", 1000},
        {"exactly one block", 512},
        {"one full read of 32 blocks", 32 * 512},
        {"a partition image: several reads, fewer blocks and a tail", 32 * 512 * 3 + 7 * 512 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
        sandbox.WriteFile("/dev/hd0t177", bytes);
        uint32_t crc = 0;
        EXPECT_EQ(getPartitionCksum("/dev/hd0t177", &crc), 0);
        EXPECT_EQ(crc, ReferenceCrc(bytes));
        // The common CRC-32 of zlib, inverted: the same catalogued checksum from other code.
        EXPECT_EQ(crc, ~static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                                     static_cast<uInt>(bytes.size()))));
    }
    // The known vector of this CRC (no final inversion).
    sandbox.WriteFile("/fs/check.bin", "123456789");
    uint32_t crc = 0;
    EXPECT_EQ(getPartitionCksum("/fs/check.bin", &crc), 0);
    EXPECT_EQ(crc, 0x340BC6D9u);
    EXPECT_TRUE(log.Contains("The partition CRC value is 0x340bc6d9"));
    // A change in the tail after the last whole block changes the checksum.
    std::string image = RandomBytes(1000, 1);
    sandbox.WriteFile("/fs/a.img", image);
    image[999] ^= 1;
    sandbox.WriteFile("/fs/b.img", image);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(getPartitionCksum("/fs/a.img", &a), 0);
    EXPECT_EQ(getPartitionCksum("/fs/b.img", &b), 0);
    EXPECT_NE(a, b);
}

TEST(PartitionCksum, FailuresLeaveTheStartValue) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    uint32_t crc = 0;
    EXPECT_EQ(getPartitionCksum(nullptr, &crc), -2);
    EXPECT_EQ(crc, CRC32_INITIAL);
    EXPECT_TRUE(log.Contains("src is a Null pointer"));
    crc = 0;
    EXPECT_EQ(getPartitionCksum("/dev/hd0t999", &crc), -2);
    EXPECT_EQ(crc, CRC32_INITIAL);
    EXPECT_TRUE(log.Contains("Cann't open src to read data"));
}

}  // namespace
