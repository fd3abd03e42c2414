// The packet codec against the OpenSSL reference of the test support: every header row and
// security mode in both directions, payload lengths on both sides of the CCM nonce-length steps,
// the RFC 4493 CMAC vectors and the frame layouts the module relies on, the statuses of broken
// frames and records in their check order, the debugging dump, and the fuzzer's seed frames.
#include "channels/korap/korap_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/holders.h"
#include "tests/support/korap_reference.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::RefKorapFrame;
using tiro_test::RefKorapKey;

// Shared by the tests here except the RFC 4493 examples and the fuzz seeds, which bring their own
// keys.
const RefKorapKey kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Repeatable bytes: Pattern(12, 9) starts with 0x17, 0x1e because 9 * 31 = 279 wraps to 23 and
// each step adds 7. The i >> 8 term keeps blocks 256 bytes apart from being equal, so a payload
// shifted by 256 is noticed.
std::vector<uint8_t> Pattern(size_t length, unsigned seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed * 31u + i * 7u + (i >> 8));
    return bytes;
}

// A frame of the header row `row` (rows 0 to 7 carry no ids bit), every field set to something
// of its own.
RefKorapFrame FrameOfRow(int row, size_t payloadLength) {
    RefKorapFrame f;
    // Rows 0 to 7 have the 2-byte length, 8 to 15 the 4-byte length, 16 to 23 the 4-byte length
    // and the ids. Within each eight, 4 adds the ESN, 2 the signature and 1 the encryption: row 23
    // = 16 + 7 has everything, row 21 = 16 + 5 has the ESN and encryption but no tag.
    f.highBandwidth = row >= 8;
    f.ids = row >= 16;
    f.esnPresent = (row & 4) != 0;
    f.signedFrame = (row & 2) != 0;
    f.encrypted = (row & 1) != 0;
    f.serviceType = row % 2 != 0 ? 4 : 1;
    // The sub-command travels in four bits, so the row is reduced to 0 to 15; row 23 gives 7.
    f.subCommand = static_cast<uint8_t>(row % 16);
    f.cpu = row % 3 == 0;
    f.keyIndex = static_cast<uint8_t>(row % 8);
    // Always eight characters for rows 0 to 23, such as "ES100007" for row 7, which the copy of
    // exactly eight below depends on.
    const std::string esn = "ES" + std::to_string(100000 + row);
    std::copy(esn.begin(), esn.begin() + 8, f.esn.begin());
    f.moduleId = 0x01020304u + static_cast<uint32_t>(row);
    f.serverId = 0xA0B0C0D0u - static_cast<uint32_t>(row);
    // Runs from 1 to 24 and is never 0, so a status byte that got lost cannot pass for the right
    // one.
    f.status = static_cast<uint8_t>(row + 1);
    // The IV is 16 bytes with the 4-byte length and 8 with the 2-byte one. The offset of 50 in the
    // seed makes it start differently from the payload, so a mix-up of the two shows.
    if (f.encrypted) f.iv = Pattern(tiro_test::RefKorapIvTagLength(f.highBandwidth), static_cast<unsigned>(row) + 50);
    f.payload = Pattern(payloadLength, static_cast<unsigned>(row));
    return f;
}

// The codec's record for a reference frame; its payload points into the frame.
korap_packet_info InfoOf(RefKorapFrame& f) {
    // The frame must outlive the record, and its payload must not be resized meanwhile, or the
    // pointer set below dangles.
    korap_packet_info info{};
    // Signed counts 2 and encrypted 1, so a sealed frame has mode 3.
    info.security_mode = static_cast<uint16_t>((f.signedFrame ? 2 : 0) | (f.encrypted ? 1 : 0));
    info.high_bandwidth = f.highBandwidth;
    info.response_req = f.ids;
    info.esn_req = f.esnPresent;
    info.cpu = f.cpu;
    info.cpu_key = f.keyIndex;
    info.protocol_version = f.version;
    info.service_type = f.serviceType;
    info.cmd_ver_type = f.subCommand;
    info.payload_size = static_cast<uint32_t>(f.payload.size());
    // Capacity and size are equal, the tightest record the encoder's capacity check lets through.
    info.payload_capacity = info.payload_size;
    // Filled in even when the frame carries no ESN; the flag alone has to decide whether the
    // encoder writes it. The ids and the status below are handled the same way.
    std::copy(f.esn.begin(), f.esn.end(), info.esn);
    info.msg_id_module = f.moduleId;
    info.msg_id_server = f.serverId;
    info.status = f.status;
    std::copy(f.iv.begin(), f.iv.end(), info.iv);
    // A pointer also for an empty payload: a null one is refused.
    static uint8_t emptyPayload = 0;
    info.payload = f.payload.empty() ? &emptyPayload : f.payload.data();
    return info;
}

std::vector<uint8_t> Encode(RefKorapFrame& f) {
    const korap_packet_info info = InfoOf(f);
    // Leaves room for the largest tag, 16 bytes. A low-bandwidth tag takes 8 and an unsigned frame
    // none, so the frame is cut afterwards to the length the encoder reports.
    std::vector<uint8_t> frame(tiro_test::RefKorapHeaderLength(f) + f.payload.size() + 16);
    // Goes in as the size of the buffer and comes back as the length of the frame.
    uint32_t length = static_cast<uint32_t>(frame.size());
    // An EXPECT, because the fatal ASSERT forms return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(korap_encode_packet(frame.data(), &length, &info, kKey.data()), KORAP_OK);
    frame.resize(length);
    return frame;
}

// A decode into a buffer of `capacity` bytes, preset to 0xEE.
struct Decoded {
    uint32_t status = 0;
    korap_packet_info info{};
    // info.payload points into this vector. Moving a Decoded keeps the pointer good, since the
    // vector's storage moves along; a copy's pointer would still lead to the original's bytes.
    std::vector<uint8_t> payload;
};

Decoded Decode(const std::vector<uint8_t>& frame, uint32_t capacity, const uint8_t* key = kKey.data()) {
    Decoded d;
    // At least one byte, so that the payload pointer is not null for a capacity of 0; the decoder
    // is still told the true capacity below.
    d.payload.assign(std::max<uint32_t>(capacity, 1), 0xEE);
    d.info.payload = d.payload.data();
    d.info.payload_capacity = capacity;
    d.status = korap_decode_packet(frame.data(), static_cast<uint32_t>(frame.size()), &d.info, key);
    return d;
}

// The record's header fields against a frame the reference read.
void ExpectFields(const korap_packet_info& info, const RefKorapFrame& f) {
    EXPECT_EQ(info.security_mode, (f.signedFrame ? 2 : 0) | (f.encrypted ? 1 : 0));
    EXPECT_EQ(info.high_bandwidth, f.highBandwidth);
    EXPECT_EQ(info.response_req, f.ids);
    EXPECT_EQ(info.esn_req, f.esnPresent);
    EXPECT_EQ(info.cpu, f.cpu);
    EXPECT_EQ(info.cpu_key, f.keyIndex);
    // A constant rather than the frame's field: an accepted frame has version 0, as other versions
    // end with KORAP_ERR_VERSION.
    EXPECT_EQ(info.protocol_version, 0);
    EXPECT_EQ(info.service_type, f.serviceType);
    EXPECT_EQ(info.cmd_ver_type, f.subCommand & 0x0F);
    EXPECT_EQ(info.payload_size, f.payload.size());
    // Without an ESN in the frame the record must hold eight zero bytes, not what was there
    // before.
    const std::array<uint8_t, 8> noEsn{};
    EXPECT_TRUE(std::equal(info.esn, info.esn + 8, (f.esnPresent ? f.esn : noEsn).begin()));
    // The ids and the status travel only when both flags are set, so there is nothing to compare
    // otherwise.
    if (f.highBandwidth && f.ids) {
        EXPECT_EQ(info.msg_id_module, f.moduleId);
        EXPECT_EQ(info.msg_id_server, f.serverId);
        EXPECT_EQ(info.status, f.status);
    }
    // The record's IV field has 16 bytes. An 8-byte IV must be followed by eight zeros, and a
    // frame without an IV must leave the whole field zero.
    std::vector<uint8_t> iv = f.iv;
    iv.resize(16, 0);
    EXPECT_TRUE(std::equal(iv.begin(), iv.end(), info.iv));
    if (f.signedFrame) {
        // Covers as many bytes as the reference's tag has; what follows a shorter tag in the
        // record is not looked at.
        EXPECT_TRUE(std::equal(f.tag.begin(), f.tag.end(), info.tag));
    }
}

// Ours and the reference's frames of one content are the same bytes, each side opens the other's,
// and both give back the payload.
void ExpectBothWays(RefKorapFrame f) {
    // Both sides start from the same content and IV, so the frames can be compared byte for byte
    // before either side opens the other's.
    const std::vector<uint8_t> built = tiro_test::RefKorapBuild(f, kKey);
    const std::vector<uint8_t> ours = Encode(f);
    EXPECT_TRUE(ours == built) << "our frame differs from the reference's";

    RefKorapFrame opened;
    std::string why;
    // Fatal, because the fields of an unopened frame would only add misleading failures further
    // down.
    ASSERT_TRUE(tiro_test::RefKorapOpen(ours, kKey, &opened, &why)) << why;
    EXPECT_TRUE(opened.payload == f.payload);

    // The capacity is exactly the payload size, so the decoder has to accept a payload that just
    // fits, including 0 bytes in a capacity of 0.
    const Decoded d = Decode(built, static_cast<uint32_t>(f.payload.size()));
    ASSERT_EQ(d.status, KORAP_OK);
    // Compares with what the reference read out of our frame rather than with f, so the tag is at
    // hand as well.
    ExpectFields(d.info, opened);
    // Bounded by the sent payload, because the buffer holds one spare byte when the payload is
    // empty.
    EXPECT_TRUE(std::equal(f.payload.begin(), f.payload.end(), d.payload.begin()));

    korap_packet_info info = InfoOf(f);
    // The length helpers are checked against the reference too; callers add them up to find the
    // size of a frame, as the tests below do with 24 + 12 + 16.
    EXPECT_EQ(korap_header_length(&info), tiro_test::RefKorapHeaderLength(f));
    EXPECT_EQ(korap_tag_length(&info), f.signedFrame ? tiro_test::RefKorapIvTagLength(f.highBandwidth) : 0u);
}

TEST(KorapCodec, EveryRowAndSecurityModeMatchesTheReferenceBothWays) {
    // 24 rows with 7 lengths each. The lengths cover an empty payload, one byte, a whole 16-byte
    // cipher block, one byte past two blocks, and 300 = 0x012C, which needs both bytes of the
    // short length field; 0xFFFF is the most that field can hold.
    for (int row = 0; row < 24; ++row) {
        // 0x8000 and 0xFFFF: a 2-byte length with its top bit set.
        for (size_t length : {0u, 1u, 16u, 33u, 300u, 0x8000u, 0xFFFFu}) {
            SCOPED_TRACE("row " + std::to_string(row) + ", payload " + std::to_string(length));
            ExpectBothWays(FrameOfRow(row, length));
        }
    }
}

// With the 16-byte IV the CCM length field grows from 2 to 3 bytes at 65536 and to 4 at 2^24,
// and the nonce shrinks from 13 to 12 and 11 IV bytes; with the 8-byte IV it stays 7.
TEST(KorapCodec, PayloadLengthsOnBothSidesOfTheNonceLengthSteps) {
    // The encrypted rows with a 16-byte IV: encrypted alone, sealed, and sealed with an ESN. The
    // lengths are the last that fits 2 bytes, the first that needs 3, the last that fits 3 and the
    // first that needs 4.
    for (int row : {17, 19, 23}) {
        for (size_t length : {65535u, 65536u, (1u << 24) - 1, 1u << 24}) {
            SCOPED_TRACE("row " + std::to_string(row) + ", payload " + std::to_string(length));
            ExpectBothWays(FrameOfRow(row, length));
        }
    }
    // The encrypted rows with the 2-byte length, at the largest payload they can carry.
    for (int row : {1, 7}) {
        SCOPED_TRACE("row " + std::to_string(row));
        ExpectBothWays(FrameOfRow(row, 65535));
    }
}

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Takes two digits at a time, so "2b7e" gives 0x2b and 0x7e. An odd last digit is dropped, so
    // the texts must have an even length.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(KorapCodec, CmacGivesTheRfc4493Examples) {
    const std::vector<uint8_t> keyBytes = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    RefKorapKey key;
    std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
    const std::vector<uint8_t> message = Hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const struct {
        size_t length;
        const char* mac;
    } examples[] = {
        {0, "bb1d6929e95937287fa37d129b756746"},
        {16, "070a16b46b4d4144f79bdd9dd04a287c"},
        {40, "dfa66747de9ae63030ca32611497c827"},
        {64, "51f0bebf7e3b9d92fc49741779363cfe"},
    };
    // Each example signs a prefix of the same 64-byte message. CMAC treats a complete last block
    // (16 and 64 bytes) differently from a padded one (0 and 40 bytes), so both branches are
    // covered.
    for (const auto& e : examples) {
        SCOPED_TRACE("message of " + std::to_string(e.length) + " bytes");
        const std::vector<uint8_t> expected = Hex(e.mac);
        uint8_t tag[16] = {};
        ASSERT_EQ(korap_cmac(key.data(), message.data(), static_cast<uint32_t>(e.length), tag, 16), 0u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tag));
        EXPECT_TRUE(tiro_test::RefCmac(key, message.data(), e.length) == expected) << "the reference agrees";
        // Starts out zero, so the check further down can tell whether bytes beyond the requested
        // eight were written.
        uint8_t shortTag[16] = {};
        ASSERT_EQ(korap_cmac(key.data(), message.data(), static_cast<uint32_t>(e.length), shortTag, 8), 0u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 8, shortTag));
        EXPECT_TRUE(std::all_of(shortTag + 8, shortTag + 16, [](uint8_t b) { return b == 0; }))
            << "an 8-byte tag writes 8 bytes";
    }
}

// The module's own signed frame: key index 5, service type 1, sub-command 0, 12 payload bytes.
korap_packet_info ModuleProfileInfo(uint8_t* payload) {
    // The caller's buffer must hold at least 12 bytes and outlive the record. The header comes to
    // 24 bytes: 3 fixed, 4 of length, 8 of ESN, 4 + 4 of ids and 1 of status; with the payload and
    // a 16-byte tag the frame is 52.
    korap_packet_info info{};
    info.security_mode = KORAP_SECURITY_SIGNED;
    info.high_bandwidth = 1;
    info.response_req = 1;
    info.esn_req = 1;
    info.cpu = 1;
    info.cpu_key = 5;
    info.service_type = 1;
    info.cmd_ver_type = 0;
    info.payload_size = 12;
    // Cases that change the size have to change the capacity as well, unless the capacity check is
    // what they are after.
    info.payload_capacity = 12;
    std::copy_n("ESN12345", 8, info.esn);
    info.msg_id_module = 0x11223344u;
    info.msg_id_server = 0x55667788u;
    info.status = 5;
    info.payload = payload;
    return info;
}

std::vector<uint8_t> ModuleProfileFrame() {
    std::vector<uint8_t> payload = Pattern(12, 9);
    const korap_packet_info info = ModuleProfileInfo(payload.data());
    // More than the 52 bytes needed; the resize below cuts it to the length the encoder reports.
    // Being signed without encryption, the frame has no IV and is the same at each call, so the
    // tests can use fixed offsets into it.
    std::vector<uint8_t> frame(100);
    uint32_t length = static_cast<uint32_t>(frame.size());
    EXPECT_EQ(korap_encode_packet(frame.data(), &length, &info, kKey.data()), KORAP_OK);
    frame.resize(length);
    return frame;
}

TEST(KorapCodec, FrameLayoutsOfAPlainFrameAndOfTheModulesSignedFrame) {
    uint8_t text[3] = {'a', 'b', 'c'};
    korap_packet_info plain{};
    plain.service_type = 4;
    plain.cmd_ver_type = 2;
    plain.payload_size = 3;
    plain.payload_capacity = 3;
    plain.payload = text;
    uint8_t frame[16] = {};
    uint32_t length = sizeof frame;
    ASSERT_EQ(korap_encode_packet(frame, &length, &plain, nullptr), KORAP_OK) << "no key needed without security";
    // Flags 0, service type 4, sub-command 2 in the upper half of the third byte, the 2-byte
    // length 3, then the text: 8 bytes without a tag.
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + length),
              (std::vector<uint8_t>{0x00, 0x04, 0x20, 0x00, 0x03, 'a', 'b', 'c'}));

    const std::vector<uint8_t> signedFrame = ModuleProfileFrame();
    ASSERT_EQ(signedFrame.size(), 52u);
    // The flags byte 0x1D is 0x18 for the ids and the 4-byte length, 0x04 for signed and 0x01 for
    // the ESN. The third byte 0x0D has sub-command 0 in its upper half, and the cpu bit 0x08 with
    // key index 5 in its lower half. Numbers are sent highest byte first.
    std::vector<uint8_t> header = {0x1D, 0x01, 0x0D, 0x00, 0x00, 0x00, 0x0C, 'E',  'S',  'N',  '1',  '2',
                                   '3',  '4',  '5',  0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x05};
    EXPECT_EQ(std::vector<uint8_t>(signedFrame.begin(), signedFrame.begin() + 24), header);
    EXPECT_EQ(std::vector<uint8_t>(signedFrame.begin() + 24, signedFrame.begin() + 36), Pattern(12, 9));
    // The tag covers the header and the payload together, 24 + 12 = 36 bytes, which is why changes
    // to header fields are caught below.
    EXPECT_EQ(std::vector<uint8_t>(signedFrame.begin() + 36, signedFrame.end()),
              tiro_test::RefCmac(kKey, signedFrame.data(), 36));
}

// One broken frame: a good frame, what is done to it, the capacity and key it is decoded with.
struct BrokenFrame {
    const char* name;
    // Called anew for each case, so a change never carries over to the next one.
    std::vector<uint8_t> (*good)();
    std::function<void(std::vector<uint8_t>&)> change;
    // Also the true size of the payload buffer, so a write past it leaves the allocation.
    uint32_t capacity;
    bool noKey;
    uint32_t expected;
};

std::vector<uint8_t> Sealed() {  // row 23: ESN, ids, encrypted and signed, 16-byte IV and tag
    RefKorapFrame f = FrameOfRow(23, 12);
    return tiro_test::RefKorapBuild(f, kKey);
}
std::vector<uint8_t> LowSealed() {  // row 7: 2-byte length, ESN, 8-byte IV and tag
    RefKorapFrame f = FrameOfRow(7, 12);
    return tiro_test::RefKorapBuild(f, kKey);
}
std::vector<uint8_t> EncryptedOnly() {  // row 21
    RefKorapFrame f = FrameOfRow(21, 12);
    return tiro_test::RefKorapBuild(f, kKey);
}
std::vector<uint8_t> Plain() {  // row 20
    RefKorapFrame f = FrameOfRow(20, 12);
    return tiro_test::RefKorapBuild(f, kKey);
}

void SetLength32(std::vector<uint8_t>& b, uint32_t v) {
    // The length lies in bytes 3 to 6, highest byte first: 53 gives 00 00 00 35. Use it for frames
    // with the 4-byte length only; in a low-bandwidth frame it would run into the ESN.
    for (int i = 0; i < 4; ++i) b[3 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(KorapCodec, BrokenFramesGiveTheirStatusInCheckOrder) {
    // The table pins the decoder's order: enough bytes for the length field, a length within the
    // received bytes, version, whole header, payload capacity, whole frame, key, tag. Cases with
    // two faults expect the status of the earlier check, so moving a check changes their result. A
    // frame cut to 10 bytes needs its length set to 0, as 12 would already fail the length check.
    auto cut = [](size_t n) { return [n](std::vector<uint8_t>& b) { b.resize(n); }; };
    // Offsets follow the part sizes below: byte 30 of the signed module frame is payload byte 6
    // (30 - 24), byte 45 of the sealed one is payload byte 5 (45 - 40), and bytes 51, 67 and 40
    // are the last tag bytes of the three tagged frames.
    auto flip = [](size_t at, uint8_t bit) { return [at, bit](std::vector<uint8_t>& b) { b[at] ^= bit; }; };
    auto none = [](std::vector<uint8_t>&) {};
    // The signed module frame is 24 header + 12 payload + 16 tag bytes; the sealed one 40 + 12 + 16;
    // the low-bandwidth sealed one 21 + 12 + 8.
    const BrokenFrame cases[] = {
        {"two bytes", ModuleProfileFrame, cut(2), 64, false, KORAP_ERR_SHORT_BUFFER},
        {"two bytes of a frame with version 1", ModuleProfileFrame,
         [](std::vector<uint8_t>& b) { b[0] |= 0x20; b.resize(2); }, 64, false, KORAP_ERR_SHORT_BUFFER},
        {"a 4-byte length field cut", ModuleProfileFrame, cut(6), 64, false, KORAP_ERR_SHORT_BUFFER},
        {"a 2-byte length field cut", LowSealed, cut(4), 64, false, KORAP_ERR_SHORT_BUFFER},
        {"a length beyond the received bytes", ModuleProfileFrame, [](std::vector<uint8_t>& b) { SetLength32(b, 53); },
         64, false, KORAP_ERR_LENGTH_FIELD},
        {"a 2-byte length beyond the received bytes", LowSealed, [](std::vector<uint8_t>& b) { b[3] = 0x01; }, 64, false,
         KORAP_ERR_LENGTH_FIELD},
        {"the length is checked before the version", ModuleProfileFrame,
         [](std::vector<uint8_t>& b) { b[0] |= 0x20; SetLength32(b, 200); }, 64, false, KORAP_ERR_LENGTH_FIELD},
        {"protocol version 1", ModuleProfileFrame, flip(0, 0x20), 64, false, KORAP_ERR_VERSION},
        {"protocol version 7", Sealed, flip(0, 0xE0), 64, false, KORAP_ERR_VERSION},
        {"the version is checked before the header length", ModuleProfileFrame,
         [](std::vector<uint8_t>& b) { b[0] |= 0x20; SetLength32(b, 0); b.resize(10); }, 64, false, KORAP_ERR_VERSION},
        {"cut inside the ids", ModuleProfileFrame, [](std::vector<uint8_t>& b) { SetLength32(b, 0); b.resize(20); }, 64,
         false, KORAP_ERR_SHORT_BUFFER},
        {"cut inside the IV", Sealed, [](std::vector<uint8_t>& b) { SetLength32(b, 0); b.resize(30); }, 64, false,
         KORAP_ERR_SHORT_BUFFER},
        {"a payload beyond the capacity", ModuleProfileFrame, none, 11, false, KORAP_ERR_CAPACITY_DECODE},
        {"the capacity is checked before the frame length", ModuleProfileFrame, cut(51), 11, false,
         KORAP_ERR_CAPACITY_DECODE},
        {"cut inside the payload", ModuleProfileFrame, cut(30), 64, false, KORAP_ERR_SHORT_FRAME},
        {"cut inside the tag", ModuleProfileFrame, cut(51), 64, false, KORAP_ERR_SHORT_FRAME},
        {"cut inside the 16-byte tag of a sealed frame", Sealed, cut(60), 64, false, KORAP_ERR_SHORT_FRAME},
        {"cut inside the 8-byte tag", LowSealed, cut(40), 64, false, KORAP_ERR_SHORT_FRAME},
        {"no key for a signed frame", ModuleProfileFrame, none, 64, true, KORAP_ERR_NULL},
        {"no key for a sealed frame", Sealed, none, 64, true, KORAP_ERR_NULL},
        {"no key for an encrypted frame", EncryptedOnly, none, 64, true, KORAP_ERR_NULL},
        {"signed: a payload bit flipped", ModuleProfileFrame, flip(30, 0x04), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"signed: a tag bit flipped", ModuleProfileFrame, flip(51, 0x80), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"signed: an ESN bit flipped", ModuleProfileFrame, flip(8, 0x01), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"signed: a module id bit flipped", ModuleProfileFrame, flip(18, 0x01), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"signed: the key index changed", ModuleProfileFrame, flip(2, 0x01), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"sealed: a payload bit flipped", Sealed, flip(45, 0x10), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"sealed: a tag bit flipped", Sealed, flip(67, 0x01), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"sealed: an IV bit flipped", Sealed, flip(30, 0x01), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"sealed: the status byte changed", Sealed, flip(23, 0x40), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"low-bandwidth sealed: a payload bit flipped", LowSealed, flip(25, 0x01), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"low-bandwidth sealed: a tag bit flipped", LowSealed, flip(40, 0x01), 64, false, KORAP_ERR_TAG_MISMATCH},
        {"trailing bytes after a signed frame", ModuleProfileFrame,
         [](std::vector<uint8_t>& b) { b.insert(b.end(), 5, 0xAA); }, 64, false, KORAP_OK},
        {"trailing bytes after a sealed frame", Sealed, [](std::vector<uint8_t>& b) { b.push_back(0); }, 64, false,
         KORAP_OK},
        {"a plain frame needs no key", Plain, none, 64, true, KORAP_OK},
        {"encrypted only: a flipped bit goes unnoticed", EncryptedOnly, flip(45, 0x01), 64, false, KORAP_OK},
    };
    for (const BrokenFrame& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = c.good();
        c.change(frame);
        const Decoded d = Decode(frame, c.capacity, c.noKey ? nullptr : kKey.data());
        EXPECT_EQ(d.status, c.expected);
    }

    // The other key of the store: every tag fails.
    const RefKorapKey otherKey = {1};
    for (auto good : {ModuleProfileFrame, Sealed, LowSealed}) {
        // The frames are intact and the capacity ample, so the tag is the one check left to fail.
        // The encrypted-only frame is not in the list because it has no tag that could reveal a
        // wrong key.
        EXPECT_EQ(Decode(good(), 64, otherKey.data()).status, KORAP_ERR_TAG_MISMATCH);
    }
}

// Mode 2 copies the payload before it compares the tags: a refused frame has its payload in the
// buffer all the same (callers use a payload only on status 0).
TEST(KorapCodec, ASignedFrameWithABadTagStillHasItsPayloadCopied) {
    std::vector<uint8_t> frame = ModuleProfileFrame();
    frame.back() ^= 0x01;
    // A capacity of exactly 12 makes the buffer as long as the payload, so the whole vector can be
    // compared below.
    const Decoded d = Decode(frame, 12);
    ASSERT_EQ(d.status, KORAP_ERR_TAG_MISMATCH);
    EXPECT_EQ(d.payload, Pattern(12, 9));
    EXPECT_EQ(d.info.tag[15], frame.back()) << "the record keeps the received tag";
}

// A 4-byte length near 2^32 with a frame length to match must not wrap the sum of header,
// payload and tag: the frame is refused before a payload byte is read (the buffers here are
// far shorter than the lengths claimed).
TEST(KorapCodec, LengthsNearTwoToTheThirtyTwoDoNotWrapTheSums) {
    std::vector<uint8_t> frame = ModuleProfileFrame();
    // In 32 bits, 24 + 0xFFFFFFF0 + 16 would wrap to 24 and look like a short, complete frame.
    SetLength32(frame, 0xFFFFFFF0u);
    std::vector<uint8_t> payload(64, 0);
    korap_packet_info info{};
    info.payload = payload.data();
    // The largest values for the capacity here and for the frame length below let the earlier
    // checks pass, so the sum itself is what gets tested.
    info.payload_capacity = 0xFFFFFFFFu;
    EXPECT_EQ(korap_decode_packet(frame.data(), 0xFFFFFFFFu, &info, kKey.data()), KORAP_ERR_SHORT_FRAME);

    info = ModuleProfileInfo(payload.data());
    // The encoder has the same trap: header and payload alone would wrap to 8, which fits any
    // buffer claimed here.
    info.payload_size = 0xFFFFFFF0u;
    info.payload_capacity = 0xFFFFFFF0u;
    uint32_t length = 0xFFFFFFFFu;
    EXPECT_EQ(korap_encode_packet(frame.data(), &length, &info, kKey.data()), KORAP_ERR_SHORT_BUFFER);
    EXPECT_EQ(length, 0xFFFFFFFFu) << "the length is left alone";
}

TEST(KorapCodec, RecordsThatCannotBeEncodedGiveTheirStatusInCheckOrder) {
    struct Case {
        const char* name;
        std::function<void(korap_packet_info&)> change;
        // Given to the encoder as the buffer length, and the frame buffer is allocated with that
        // size. The good record needs 52 bytes: 51 lacks one for the tag, and 23 is one short of
        // the header.
        uint32_t bufferLength;
        bool noKey;
        uint32_t expected;
    };
    // Longer than 65536, so that in the case using it both the payload and the frame buffer are
    // large enough and the 2-byte length field is the only obstacle.
    std::vector<uint8_t> big(70000, 0x41);
    const Case cases[] = {
        {"a buffer shorter than the header", [](korap_packet_info&) {}, 23, false, KORAP_ERR_SHORT_BUFFER},
        {"the buffer length before the version", [](korap_packet_info& i) { i.protocol_version = 1; }, 23, false,
         KORAP_ERR_SHORT_BUFFER},
        {"protocol version 1", [](korap_packet_info& i) { i.protocol_version = 1; }, 64, false, KORAP_ERR_VERSION},
        {"a payload longer than the buffer", [](korap_packet_info& i) { i.payload_size = i.payload_capacity = 65; }, 64,
         false, KORAP_ERR_LENGTH_FIELD},
        {"a 2-byte length of 65536",
         [&big](korap_packet_info& i) {
             // The ids flag has to go off together with the 4-byte length, because ids in a
             // low-bandwidth record have a status of their own.
             i.high_bandwidth = 0;
             i.response_req = 0;
             i.payload = big.data();
             i.payload_size = i.payload_capacity = 65536;
         },
         70000, false, KORAP_ERR_LENGTH_FIELD},
        {"ids without the 4-byte length", [](korap_packet_info& i) { i.high_bandwidth = 0; }, 64, false,
         KORAP_ERR_RESPONSE_LOW_BW},
        {"a payload beyond its capacity", [](korap_packet_info& i) { i.payload_capacity = 11; }, 64, false,
         KORAP_ERR_CAPACITY_ENCODE},
        {"room for header and payload but not the tag", [](korap_packet_info&) {}, 51, false, KORAP_ERR_SHORT_BUFFER},
        {"no payload", [](korap_packet_info& i) { i.payload = nullptr; }, 64, false, KORAP_ERR_NULL},
        {"no key for a signed frame", [](korap_packet_info&) {}, 64, true, KORAP_ERR_NULL},
        {"no key for an encrypted frame", [](korap_packet_info& i) { i.security_mode = KORAP_SECURITY_ENCRYPTED; }, 64,
         true, KORAP_ERR_NULL},
        {"no key for a plain frame", [](korap_packet_info& i) { i.security_mode = KORAP_SECURITY_NONE; }, 64, true,
         KORAP_OK},
        {"exactly room for the frame", [](korap_packet_info&) {}, 52, false, KORAP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Longer than the record's 12 bytes, so the case that claims 65 bytes still points at real
        // memory.
        std::vector<uint8_t> payload = Pattern(128, 3);
        korap_packet_info info = ModuleProfileInfo(payload.data());
        c.change(info);
        // Sized to the length given to the encoder, so a write beyond that length leaves the
        // allocation.
        std::vector<uint8_t> frame(std::max<uint32_t>(c.bufferLength, 1), 0);
        uint32_t length = c.bufferLength;
        EXPECT_EQ(korap_encode_packet(frame.data(), &length, &info, c.noKey ? nullptr : kKey.data()), c.expected);
    }
    uint32_t length = 64;
    std::vector<uint8_t> payload(12);
    const korap_packet_info info = ModuleProfileInfo(payload.data());
    // The loop above always passes a frame buffer and a record, so null ones are tried here. In
    // the second call the 12-byte payload serves as the output although 64 bytes are claimed: the
    // null record must be refused before anything is written.
    EXPECT_EQ(korap_encode_packet(nullptr, &length, &info, kKey.data()), KORAP_ERR_NULL);
    EXPECT_EQ(korap_encode_packet(payload.data(), &length, nullptr, kKey.data()), KORAP_ERR_NULL);
    EXPECT_EQ(korap_decode_packet(nullptr, 64, nullptr, kKey.data()), KORAP_ERR_NULL);
}

TEST(KorapCodec, TheHeaderAloneNeedsNoKeyAndLeavesWhatTheFrameDoesNotCarry) {
    // A signed low-bandwidth frame whose flags carry the ids bit: no id fields travel.
    RefKorapFrame f = FrameOfRow(2, 20);
    // Row 2 is signed with the 2-byte length and has no ESN. Our encoder refuses ids in such a
    // frame, so the reference has to build it.
    f.ids = true;
    const std::vector<uint8_t> bytes = tiro_test::RefKorapBuild(f, kKey);
    // 3 fixed bytes and 2 of length, the payload, and the 8-byte tag of a low-bandwidth frame.
    ASSERT_EQ(bytes.size(), 5u + 20 + 8);

    korap_packet_info info{};
    // Markers that tell two behaviours apart: the ids and the status keep their values when the
    // frame carries none, while the ESN and the IV are cleared to zero.
    info.msg_id_module = 111;
    info.msg_id_server = 222;
    info.status = 33;
    std::fill(std::begin(info.esn), std::end(info.esn), 'x');
    std::fill(std::begin(info.iv), std::end(info.iv), 0x77);
    ASSERT_EQ(korap_decode_header(bytes.data(), static_cast<uint32_t>(bytes.size()), &info), KORAP_OK);
    EXPECT_EQ(info.payload, nullptr) << "no payload buffer needed";
    EXPECT_EQ(info.payload_size, 20u);
    EXPECT_EQ(info.cpu_key, f.keyIndex);
    EXPECT_EQ(info.msg_id_module, 111u);
    EXPECT_EQ(info.msg_id_server, 222u);
    EXPECT_EQ(info.status, 33);
    EXPECT_TRUE(std::all_of(std::begin(info.esn), std::end(info.esn), [](char c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(info.iv), std::end(info.iv), [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> payload(20);
    // The same record goes on to the full decode, as a caller would do after learning the payload
    // size from the header; the ids must survive this pass as well.
    info.payload = payload.data();
    info.payload_capacity = 20;
    ASSERT_EQ(korap_decode_packet(bytes.data(), static_cast<uint32_t>(bytes.size()), &info, kKey.data()), KORAP_OK);
    EXPECT_EQ(payload, f.payload);
    EXPECT_EQ(info.msg_id_module, 111u);
}

std::string HexBytes(const uint8_t* bytes, size_t count) {
    std::string out;
    // A blank, two digits and the terminating zero.
    char cell[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
        out += cell;
    }
    return out;
}

std::string Rows(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 8) {
        // Eight bytes to a line. The extra blank adds to the one HexBytes puts before each byte,
        // so lines start with two; 12 bytes give a line of eight and a line of four.
        out += " " + HexBytes(bytes.data() + i, std::min<size_t>(8, bytes.size() - i)) + "\n";
    }
    return out;
}

TEST(KorapCodec, DumpPrintsEachPartTheFrameCarries) {
    const std::vector<uint8_t> frame = ModuleProfileFrame();
    Decoded d = Decode(frame, 12);
    ASSERT_EQ(d.status, KORAP_OK);
    const std::vector<uint8_t> payload = Pattern(12, 9);
    testing::internal::CaptureStdout();
    korap_dump_packet(frame.data(), static_cast<uint32_t>(frame.size()), &d.info);
    const std::string withLength = testing::internal::GetCapturedStdout();
    // The tag starts at 24 + 12 = 36.
    const std::string tag = HexBytes(frame.data() + 36, 16);
    // The number in brackets is the offset of the part in the frame. Most lines show the raw bytes
    // first and the decoded value after them, so the payload and the tag appear twice, once from
    // the frame and once from the record.
    EXPECT_EQ(withLength,
              "[0]:1d  ver:0 resp:1 high:1 sign:1 enc:0 esn:1\n"
              "[1]: 1 service:1\n"
              "[2]: d sub_cmd:0 cpu:1 idx:5\n"
              "[3]:0,0,0,c size:12\n"
              "[7]:E:S:N:1:2:3:4:5 esn:ESN12345\n"
              "[15]:11:22:33:44 module_msg_id:0x11223344, 287454020\n"
              "[19]:55:66:77:88 server_msg_id:0x55667788, 1432778632\n"
              "[23]:5 status:0x5\n"
              "[24]: payload, sz:12\n" +
                  Rows(payload) + "\npayload:" + Rows(payload) + "[36]: sz:16 " + tag + " tag:" + tag + "\n");

    // Without a length the record's own lengths bound what is read: the same lines.
    testing::internal::CaptureStdout();
    // This overload has no frame length to check against, so the record must come from a
    // successful decode of the same frame.
    korap_dump_packet(frame.data(), &d.info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), withLength);

    // A low-bandwidth sealed frame: the 2-byte length and the IV; no ids.
    const std::vector<uint8_t> sealed = LowSealed();
    d = Decode(sealed, 12);
    ASSERT_EQ(d.status, KORAP_OK);
    // FrameOfRow is repeatable, so this is the content LowSealed was built from and gives the IV
    // and the plain payload to expect.
    const RefKorapFrame f = FrameOfRow(7, 12);
    testing::internal::CaptureStdout();
    korap_dump_packet(sealed.data(), static_cast<uint32_t>(sealed.size()), &d.info);
    const std::string iv = HexBytes(f.iv.data(), 8);
    // The tag follows the 21-byte header and 12 payload bytes. In the expected text the first
    // payload block is the encrypted bytes of the frame, the second the decrypted ones of the
    // record.
    const std::string sealedTag = HexBytes(sealed.data() + 33, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[0]: 7  ver:0 resp:0 high:0 sign:1 enc:1 esn:1\n"
              "[1]: 4 service:4\n"
              "[2]:77 sub_cmd:7 cpu:0 idx:7\n"
              "[3]:0,c size:12\n"
              "[5]:E:S:1:0:0:0:0:7 esn:ES100007\n"
              "[13]:" + iv + " iv:" + iv + "\n"
              "[21]: payload, sz:12\n" +
                  Rows(std::vector<uint8_t>(sealed.begin() + 21, sealed.begin() + 33)) + "\npayload:" +
                  Rows(f.payload) + "[33]: sz:8 " + sealedTag + " tag:" + sealedTag + "\n");
}

// The fuzz target's seeds: one frame per header row, made with the fuzz target's key, each
// decoding cleanly with its capacity. TIRO_WRITE_KORAP_SEEDS=1 writes them afresh first.
TEST(KorapCodec, TheFuzzSeedsAreOneGoodFramePerHeaderRow) {
    const std::string folder = tiro_test::SourceDir() + "/tests/channels/korap/fuzz_corpus/korap_decode_fuzz";
    // An ordinary run only reads the seeds; a value other than "1" counts as unset.
    if (const char* write = std::getenv("TIRO_WRITE_KORAP_SEEDS"); write != nullptr && std::string(write) == "1") {
        for (int row = 0; row < 24; ++row) {
            // Payloads of 13 to 36 bytes, a different length for each row, on both sides of the
            // 16-byte and 32-byte block bounds. They must stay within the fuzz target's payload
            // capacity, or the decode below fails.
            RefKorapFrame f = FrameOfRow(row, 13 + static_cast<size_t>(row));
            const std::vector<uint8_t> bytes = tiro_test::RefKorapBuild(f, tiro_test::kKorapFuzzKey);
            char name[32];
            std::snprintf(name, sizeof name, "/row_%02d.bin", row);
            std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
        }
    }
    std::set<int> rows;
    size_t files = 0;
    const plat::DirPtr dir(opendir(folder.c_str()));
    ASSERT_TRUE(dir) << folder;
    while (dirent* entry = readdir(dir.get())) {
        // Passes over "." and ".." and hidden files, so these do not count as seeds.
        if (entry->d_name[0] == '.') continue;
        ++files;
        SCOPED_TRACE(entry->d_name);
        std::ifstream in(folder + "/" + entry->d_name, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        // The row follows from the flags byte alone, the first of the frame.
        rows.insert(korap_lookup_index_decode(bytes[0]));
        EXPECT_EQ(Decode(bytes, tiro_test::kKorapFuzzCapacity, tiro_test::kKorapFuzzKey.data()).status, KORAP_OK);
    }
    // 24 files with 24 different rows mean exactly one seed per row. A stray extra file fails the
    // first check, a doubled row the second.
    EXPECT_EQ(files, 24u);
    EXPECT_EQ(rows.size(), 24u);
}

}  // namespace
