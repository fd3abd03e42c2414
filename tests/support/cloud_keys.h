// The packet keys of a sandbox module for the tests of the cloud workers: record r of the raw
// provisioning store holds CloudKeyOfRecord(r) (see keyed_raw_store.h), and a cloud frame made
// with CloudMode(m) is protected in security mode m under the key the module opens with record 4.
#pragma once

#include <cstdint>

#include "tools/cloud_answer/cloud_answer.h"

namespace tiro_test {

inline tiro_tools::CloudKey CloudKeyOfRecord(uint32_t record) {
    tiro_tools::CloudKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x50 + record * 5 + i);
    return key;
}

inline tiro_tools::CloudFrameOptions CloudMode(uint8_t mode) {
    tiro_tools::CloudFrameOptions o;
    o.securityMode = mode;
    o.keyIndex = 3;
    o.key = CloudKeyOfRecord(4);
    return o;
}

}  // namespace tiro_test
