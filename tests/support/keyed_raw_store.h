// The raw provisioning store of a sandbox module with a packet key in every key record: the
// file-backed flash device "/dev/hd0" as a sparse file, record r holding keyOf(r).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "inventory/raw_store/raw_store.h"
#include "tests/support/sandbox.h"

namespace tiro_test {

using PacketKeyOfRecord = std::function<std::array<uint8_t, 16>(uint32_t record)>;

// A test failure when the device cannot be made or a record written.
inline void MakeKeyedRawStore(const SandboxRoot& sandbox, const PacketKeyOfRecord& keyOf) {
    const int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4LL * 1024 * 1024), 0);
    close(fd);
    for (uint32_t r = DPS_REC_KEY_FIRST; r <= DPS_REC_KEY_LAST; ++r) {
        ASSERT_EQ(DPS_WriteRecord(r, keyOf(r).data(), DPS_KEY_SIZE), 0);
    }
}

}  // namespace tiro_test
