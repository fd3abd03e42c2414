// Reading the payload of the message being handled.
#pragma once

#include <cstdint>

#include "platform/fwk.h"

namespace tiro_detail {
inline bool ReadMsgPayload(HFWKAPP hApp, void* out, uint32_t size, bool exact, uint32_t* length) {
    uint32_t got = 0;
    const bool ok = FwkGetMsgLength(hApp, &got) == FWK_SUCCESS && (exact ? got == size : got >= size) &&
                    FwkGetMsgData(hApp, out, size) == FWK_SUCCESS;
    if (length != nullptr) *length = got;
    return ok;
}
}  // namespace tiro_detail

// Reads the first `size` bytes of the current message into `out`. false when the length cannot
// be read, the payload is shorter than `size`, or the data cannot be read, so that a truncated
// record is never taken for one with zero fields. `length`, when given, receives the payload
// length as the framework gave it (0 when it gave none).
inline bool TIRO_ReadMsgPayload(HFWKAPP hApp, void* out, uint32_t size, uint32_t* length = nullptr) {
    return tiro_detail::ReadMsgPayload(hApp, out, size, false, length);
}

// As TIRO_ReadMsgPayload, but only a payload of exactly `size` bytes is taken.
inline bool TIRO_ReadMsgPayloadExact(HFWKAPP hApp, void* out, uint32_t size, uint32_t* length = nullptr) {
    return tiro_detail::ReadMsgPayload(hApp, out, size, true, length);
}
