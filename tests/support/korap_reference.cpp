/*
 * Writes and reads KoraP frames one field at a time, so that tests can hold the codec against a
 * second implementation. RefKorapBuild lays out the header, then the body and tag; RefKorapOpen
 * walks the same layout back and checks the tag. Both take their field sizes from the same small
 * helpers, so a layout change there reaches both directions. The header, IV included, is input to
 * the CCM tag and to the CMAC, so it must be complete before any tag is computed. Nothing is kept
 * between calls.
 */
#include "tests/support/korap_reference.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "common/ssl_holders.h"

namespace tiro_test {

namespace {

size_t LengthFieldSize(bool highBandwidth) { return highBandwidth ? 4 : 2; }

bool IdsTravel(const RefKorapFrame& f) { return f.highBandwidth && f.ids; }

// Most significant byte first: 0x1234 in 2 bytes gives 12 34. Bytes that do not fit are dropped,
// so a payload under the 2-byte length field must stay within 65535 bytes.
void PutBig(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
    for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The inverse of PutBig. It has no bounds check: the caller must know that `bytes` bytes are
// there.
uint64_t GetBig(const uint8_t* at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}

// SP 800-38C: the length field q is the larger of 2, the bytes the payload length needs and
// 15 - min(IV length, 13); the nonce is the first 15 - q IV bytes.
size_t CcmQ(size_t payloadLength, size_t ivLength) {
    // 0 for an empty payload, 2 for 300 bytes, 3 for 70000.
    size_t needed = 0;
    for (uint64_t v = payloadLength; v != 0; v >>= 8) ++needed;
    // An 8-byte IV gives q = 7 and a nonce of all 8 bytes; a 16-byte IV gives q = 2 and a 13-byte
    // nonce. With 70000 payload bytes the latter becomes q = 3 and a 12-byte nonce.
    return std::max<size_t>({2, needed, 15 - std::min<size_t>(ivLength, 13)});
}

// CCM encryption and tag over (aad, plain); the tag is tagLength bytes.
bool CcmSeal(const RefKorapKey& key, const std::vector<uint8_t>& iv, const uint8_t* aad, size_t aadLength,
             const std::vector<uint8_t>& plain, size_t tagLength, std::vector<uint8_t>* cipher,
             std::vector<uint8_t>* tag) {
    const size_t q = CcmQ(plain.size(), iv.size());
    ssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int outLength = 0;
    uint8_t none = 0;
    cipher->assign(plain.size() + 1, 0);  // one spare byte: EVP wants a buffer for an empty text
    tag->assign(tagLength, 0);
    // The order matters to OpenSSL: nonce and tag sizes go in before key and nonce, and the total
    // text length (the update with neither input nor output) before the associated data, because
    // CCM authenticates the length in its first block. The chain stops at the first call that
    // fails.
    const bool ok =
           ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(15 - q), nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagLength), nullptr) == 1 &&
           EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &outLength, nullptr, static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &outLength, aad, static_cast<int>(aadLength)) == 1 &&
           EVP_EncryptUpdate(ctx.get(), cipher->data(), &outLength, plain.empty() ? &none : plain.data(),
                             static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), cipher->data() + plain.size(), &outLength) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagLength), tag->data()) == 1;
    // Drops the spare byte again: CCM ciphertext is as long as its plaintext.
    cipher->resize(plain.size());
    return ok;
}

// CCM decryption with the tag check.
bool CcmOpen(const RefKorapKey& key, const std::vector<uint8_t>& iv, const uint8_t* aad, size_t aadLength,
             const uint8_t* cipher, size_t cipherLength, const std::vector<uint8_t>& tag,
             std::vector<uint8_t>* plain) {
    // The ciphertext length equals the plaintext length, so this is the q the sender used.
    const size_t q = CcmQ(cipherLength, iv.size());
    ssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The ctrl call takes a non-const pointer, hence a copy of the tag.
    std::vector<uint8_t> tagCopy = tag;
    int outLength = 0;
    uint8_t none = 0;
    plain->assign(cipherLength + 1, 0);
    // The expected tag must be set before the data. In CCM mode the update that yields the
    // plaintext also checks the tag, so its result is the verdict and no final call follows.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(15 - q), nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagCopy.size()), tagCopy.data()) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &outLength, nullptr, static_cast<int>(cipherLength)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &outLength, aad, static_cast<int>(aadLength)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain->data(), &outLength, cipherLength == 0 ? &none : cipher,
                          static_cast<int>(cipherLength)) == 1;
    plain->resize(cipherLength);
    return ok;
}

// The CCM keystream alone (counter blocks from 1: flags q - 1, the nonce, the q-byte counter),
// through AES-CTR: what an encrypted-only frame carries, in both directions.
bool CcmKeystream(const RefKorapKey& key, const std::vector<uint8_t>& iv, const uint8_t* in, size_t length,
                  std::vector<uint8_t>* out) {
    const size_t q = CcmQ(length, iv.size());
    uint8_t counter[16] = {};
    // With a 16-byte IV, q is 2 and the block is 01, 13 nonce bytes, 00 01. With an 8-byte IV and
    // q = 7 it is 06, 8 nonce bytes, six zeros, 01. Counter 0 is left out because CCM uses that
    // block to mask the tag.
    counter[0] = static_cast<uint8_t>(q - 1);
    std::memcpy(counter + 1, iv.data(), 15 - q);
    counter[15] = 1;
    ssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int outLength = 0;
    uint8_t none = 0;
    out->assign(length + 16, 0);
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), counter) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out->data(), &outLength, length == 0 ? &none : in,
                                      static_cast<int>(length)) == 1;
    out->resize(length);
    return ok;
}

}  // namespace

size_t RefKorapIvTagLength(bool highBandwidth) { return highBandwidth ? 16 : 8; }

// The smallest frame has 3 + 2 = 5 header bytes; high bandwidth with ESN, ids and encryption has 3
// + 4 + 8 + 9 + 16 = 40.
size_t RefKorapHeaderLength(const RefKorapFrame& f) {
    return 3 + LengthFieldSize(f.highBandwidth) + (f.esnPresent ? 8 : 0) + (IdsTravel(f) ? 9 : 0) +
           (f.encrypted ? RefKorapIvTagLength(f.highBandwidth) : 0);
}

std::vector<uint8_t> RefCmac(const RefKorapKey& key, const uint8_t* data, size_t length) {
    ssl::MacPtr mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr));
    ssl::MacCtxPtr ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    // A writable array because the OSSL_PARAM constructor takes a char*; the size 0 there makes it
    // measure the string itself.
    char cipherName[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
                                 OSSL_PARAM_construct_end()};
    std::vector<uint8_t> out(16, 0);
    size_t outLength = 0;
    const bool ok = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx.get(), data, length) == 1 &&
                    EVP_MAC_final(ctx.get(), out.data(), &outLength, out.size()) == 1 && outLength == 16;
    // A failure marks the test failed but still returns 16 bytes, so callers can slice the result.
    EXPECT_TRUE(ok) << "OpenSSL CMAC failed";
    return out;
}

std::vector<uint8_t> RefKorapBuild(const RefKorapFrame& f, const RefKorapKey& key) {
    const size_t ivTagLength = RefKorapIvTagLength(f.highBandwidth);
    std::vector<uint8_t> out;
    // A signed, encrypted high-bandwidth frame of version 0 gives 0x08 | 0x04 | 0x02 = 0x0E. Only
    // the low three bits of the version survive the shift into a byte.
    out.push_back(static_cast<uint8_t>((f.version << 5) | (f.ids ? 0x10 : 0) | (f.highBandwidth ? 0x08 : 0) |
                                       (f.signedFrame ? 0x04 : 0) | (f.encrypted ? 0x02 : 0) |
                                       (f.esnPresent ? 0x01 : 0)));
    out.push_back(f.serviceType);
    // Sub-command 3 with cpu set and key index 5 gives 0x3D.
    out.push_back(static_cast<uint8_t>(((f.subCommand & 0x0F) << 4) | (f.cpu ? 0x08 : 0) | (f.keyIndex & 0x07)));
    // Counts the payload alone, without the tag.
    PutBig(out, f.payload.size(), LengthFieldSize(f.highBandwidth));
    if (f.esnPresent) out.insert(out.end(), f.esn.begin(), f.esn.end());
    if (IdsTravel(f)) {
        PutBig(out, f.moduleId, 4);
        PutBig(out, f.serverId, 4);
        out.push_back(f.status);
    }
    if (f.encrypted) {
        EXPECT_EQ(f.iv.size(), ivTagLength) << "IV length of this frame kind";
        std::vector<uint8_t> iv = f.iv;
        // After a wrong IV length is reported, the IV is still brought to size: the header keeps
        // its computed length and the nonce copy stays within the vector.
        iv.resize(ivTagLength, 0);
        out.insert(out.end(), iv.begin(), iv.end());
        // The IV is already in `out`, so the associated data runs from the flags byte to the end
        // of the IV.
        const size_t headerLength = out.size();
        std::vector<uint8_t> body, tag;
        bool ok = false;
        if (f.signedFrame) {
            ok = CcmSeal(key, iv, out.data(), headerLength, f.payload, ivTagLength, &body, &tag);
        } else {
            ok = CcmKeystream(key, iv, f.payload.data(), f.payload.size(), &body);
        }
        EXPECT_TRUE(ok) << "OpenSSL CCM failed";
        out.insert(out.end(), body.begin(), body.end());
        if (f.signedFrame) out.insert(out.end(), tag.begin(), tag.end());
        return out;
    }
    out.insert(out.end(), f.payload.begin(), f.payload.end());
    if (f.signedFrame) {
        // Computed before the tag is appended, over the header and the plain payload; the next
        // step keeps its first 8 or 16 bytes.
        const std::vector<uint8_t> mac = RefCmac(key, out.data(), out.size());
        out.insert(out.end(), mac.begin(), mac.begin() + static_cast<long>(ivTagLength));
    }
    return out;
}

// *out is written only on success, so a rejected frame leaves the caller's value alone. Each
// rejection uses the comma operator to set the reason and return false in one statement.
bool RefKorapOpen(const std::vector<uint8_t>& bytes, const RefKorapKey& key, RefKorapFrame* out, std::string* why) {
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    RefKorapFrame f;
    if (bytes.size() < 3) return reason = "shorter than the fixed fields", false;
    const uint8_t flags = bytes[0];
    f.esnPresent = flags & 0x01;
    f.encrypted = flags & 0x02;
    f.signedFrame = flags & 0x04;
    f.highBandwidth = flags & 0x08;
    f.ids = flags & 0x10;
    f.version = static_cast<uint8_t>(flags >> 5);
    f.serviceType = bytes[1];
    f.subCommand = static_cast<uint8_t>(bytes[2] >> 4);
    f.cpu = bytes[2] & 0x08;
    f.keyIndex = bytes[2] & 0x07;
    if (f.version != 0) return reason = "protocol version not 0", false;

    size_t at = 3;
    const size_t lengthSize = LengthFieldSize(f.highBandwidth);
    // This one check covers the length field and the optional fields the flags announce, so the
    // reads up to the end of the IV need none of their own.
    if (bytes.size() < RefKorapHeaderLength(f)) return reason = "shorter than its header", false;
    const uint64_t payloadLength = GetBig(bytes.data() + at, lengthSize);
    at += lengthSize;
    if (f.esnPresent) {
        std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 8), f.esn.begin());
        at += 8;
    }
    if (IdsTravel(f)) {
        f.moduleId = static_cast<uint32_t>(GetBig(bytes.data() + at, 4));
        f.serverId = static_cast<uint32_t>(GetBig(bytes.data() + at + 4, 4));
        f.status = bytes[at + 8];
        at += 9;
    }
    const size_t ivTagLength = RefKorapIvTagLength(f.highBandwidth);
    if (f.encrypted) {
        f.iv.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + ivTagLength));
        at += ivTagLength;
    }
    const size_t headerLength = at;
    const uint64_t tagLength = f.signedFrame ? ivTagLength : 0;
    // Summed in 64 bits, so a 4-byte length near its maximum cannot wrap around and pass where
    // size_t has 32 bits.
    if (uint64_t{headerLength} + payloadLength + tagLength > bytes.size()) return reason = "shorter than its length", false;
    const uint8_t* body = bytes.data() + headerLength;
    const size_t length = static_cast<size_t>(payloadLength);
    if (f.signedFrame) f.tag.assign(body + length, body + length + tagLength);

    if (f.encrypted && f.signedFrame) {
        if (!CcmOpen(key, f.iv, bytes.data(), headerLength, body, length, f.tag, &f.payload)) {
            return reason = "CCM tag does not check", false;
        }
    } else if (f.encrypted) {
        // No tag travels here, so a wrong key still returns true, with a garbled payload.
        if (!CcmKeystream(key, f.iv, body, length, &f.payload)) return reason = "AES-CTR failed", false;
    } else {
        f.payload.assign(body, body + length);
        if (f.signedFrame) {
            const std::vector<uint8_t> mac = RefCmac(key, bytes.data(), headerLength + length);
            // Compares as many bytes as were received: the first 8 of the 16 in a low-bandwidth
            // frame.
            if (CRYPTO_memcmp(mac.data(), f.tag.data(), f.tag.size()) != 0) return reason = "CMAC does not check", false;
        }
    }
    *out = f;
    return true;
}

}  // namespace tiro_test
