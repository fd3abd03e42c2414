// libFuzzer target of the packet decoder: any bytes as a received frame, decoded as a caller
// does (the header alone, then the whole frame with a fixed key and payload capacity). The
// decoder must never read or write outside the frame and the payload buffer, may only answer a
// codec status, and a frame it accepts must fit the bytes given; re-encoding an accepted record
// must give the same frame back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "channels/korap/korap_codec.h"
#include "tests/support/korap_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    // An exact-size copy, so that a read beyond the frame hits the sanitizer's red zone.
    std::vector<uint8_t> frame(data, data + length);

    korap_packet_info header{};
    const uint32_t headerStatus = korap_decode_header(frame.data(), length, &header);
    if (headerStatus > KORAP_ERR_RESPONSE_LOW_BW) __builtin_trap();

    std::vector<uint8_t> payload(tiro_test::kKorapFuzzCapacity);
    korap_packet_info info{};
    info.payload = payload.data();
    info.payload_capacity = tiro_test::kKorapFuzzCapacity;
    const uint32_t status = korap_decode_packet(frame.data(), length, &info, tiro_test::kKorapFuzzKey.data());
    if (status > KORAP_ERR_RESPONSE_LOW_BW) __builtin_trap();
    // The packet decode runs the header decode first: a header it refuses ends the packet decode.
    if (headerStatus != KORAP_OK && status != headerStatus) __builtin_trap();
    if (status != KORAP_OK) return 0;

    const uint64_t needed = uint64_t{korap_header_length(&info)} + info.payload_size + korap_tag_length(&info);
    if (needed > length || info.payload_size > info.payload_capacity) __builtin_trap();

    // An accepted record encodes to the same bytes, except for the ids bit without the 4-byte
    // length, which the encoder refuses.
    if (info.response_req && !info.high_bandwidth) return 0;
    std::vector<uint8_t> again(static_cast<size_t>(needed));
    uint32_t againLength = static_cast<uint32_t>(again.size());
    info.payload_capacity = info.payload_size;
    if (korap_encode_packet(again.data(), &againLength, &info, tiro_test::kKorapFuzzKey.data()) != KORAP_OK) {
        __builtin_trap();
    }
    if (againLength != needed || std::memcmp(again.data(), frame.data(), againLength) != 0) __builtin_trap();
    return 0;
}
