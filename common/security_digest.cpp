// SHA-256 digests of packages and partitions, the inventory data blob's SHA-1 trailer and its
// PKCS#7 envelope, and in-process AES-128-CBC decryption of packages.
#include "common/security.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "common/ssl_holders.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

// Produces SHA-256 and SHA-1 digests as text, seals the inventory data blob and decrypts packages.
// For a blob kept on disk, TIRO_DataBlob_Hash_Value has to append its digest before
// TIRO_Encrypt_Data_Blob runs, because the envelope takes the file as it then stands. The file and
// memory variants of the envelope share EncryptDataBlob and differ in the content source they hand
// it. TIRO_Decrypt_Pckg works apart from these, going from the input through a temporary file to a
// rename. Nothing is kept in memory between calls except OpenSSL's own state, such as its
// per-thread error queue.
const char* const TIRO_DATA_BLOB_FILE = "/fs/images/tiro_cache/data_blob.txt";
const char* const TIRO_DATABLOB_PROD_CERT = "/fs/mp/usr/share/prod-kora-modenc-g3-a2.pem";
const char* const TIRO_DATABLOB_DEV_CERT = "/fs/mp/usr/share/dev-koragen3-enc-1-pub.pem";

namespace {

enum : unsigned { ZONE_INFO = 29, ZONE_ERROR = 31 };

// Unit of the readblock calls in TIRO_Calculate_Hash_Value. Whole blocks go through readblock and
// a rest of 1 to 511 bytes is read separately, so a file need not be a multiple of this size.
constexpr size_t kBlockSize = 512;
// Blocks per read: 1 MiB keeps the digest at the speed of the storage while the memory used
// stays the same whatever the size of the file or partition.
constexpr size_t kBlocksPerRead = 2048;
// Ciphertext requested per round of the decryption, 1,048,576 bytes. The number of bytes read is
// passed to OpenSSL as an int, so a larger chunk would have to stay within INT_MAX.
constexpr size_t kCipherChunk = 1 << 20;
constexpr size_t kAes128HexLength = 32;

// The high four bits pick the first digit and the low four the second: 0x3F selects entries 3 and
// 15 of the table and gives "3f". Leading zeros are kept, so the text is exactly twice as long as
// the input.
std::string ToHex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Exactly `digits` hexadecimal digits into digits / 2 bytes; false for any other text.
bool FromHex(const char* text, size_t digits, unsigned char* out) {
    // The length test comes first: it keeps text[i] in both loops inside the string and rejects a
    // longer text whose beginning would be valid. `digits` has to be even, since each output byte
    // uses two.
    if (!text || std::strlen(text) != digits) return false;
    for (size_t i = 0; i < digits; ++i) {
        // The whole text is checked before the first byte is written, so a refused text leaves
        // `out` untouched. strtoul alone would not do, as it also accepts a leading blank or sign.
        // The cast matters because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    for (size_t i = 0; i < digits / 2; ++i) {
        // strtoul needs a terminated string, hence the third character. The text "a7" becomes
        // 0xA7, 167; two digits give at most 255, so the narrowing loses nothing.
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        out[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

bool Present(const char* path) { return plat::Exists(path); }

// Envelopes what `in` yields for the module-encryption certificate; `in` is opened by the caller
// once the certificate is known, so that no content is read when none is present.
template <class OpenContent>
eFwkStatus EncryptDataBlob(const OpenContent& openContent, uint8_t** outBuf, int32_t* outLen) {
    // The two outputs are written only at the very end, once the copy exists. On failure they keep
    // whatever the caller had in them, so the caller must look at the status before using or
    // freeing the buffer.
    if (!outBuf || !outLen) return FWK_FAILURE;
    const char* certPath = nullptr;
    // The choice rests on presence alone. If the production certificate is present but cannot be
    // opened or parsed, the call fails further down and does not fall back to the development one.
    if (Present(TIRO_DATABLOB_PROD_CERT)) {
        certPath = TIRO_DATABLOB_PROD_CERT;
        TIRO_LOG(ZONE_INFO, "Production Certificate for DataBlob %s is present", certPath);
    } else if (Present(TIRO_DATABLOB_DEV_CERT)) {
        certPath = TIRO_DATABLOB_DEV_CERT;
        TIRO_LOG(ZONE_INFO, "Dev Certificate for DataBlob %s is present", certPath);
    } else {
        TIRO_LOG(ZONE_ERROR,
                 "Opps....None of the Certificates [for signing of data Blob] are found on this KORA module");
        return FWK_FAILURE;
    }
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);

    // Declared before the BIO so that it is destroyed after it: the stream stays open for as long
    // as the BIO may read from it.
    plat::FilePtr blobFile;
    ssl::BioPtr in = openContent(blobFile);
    if (!in) {
        // OpenSSL queues errors per thread. Entries left here could later be reported as the cause
        // of an unrelated failure on the same thread.
        ERR_clear_error();
        return FWK_FAILURE;
    }
    plat::FilePtr certStream = plat::FOpen(certPath, "r");
    ssl::BioPtr certFile = ssl::FileBio(certStream);
    if (!certFile) {
        TIRO_LOG(ZONE_ERROR, "unable to open certificate file: %s for reading!", certPath);
        ERR_clear_error();
        return FWK_FAILURE;
    }
    ssl::X509Ptr cert(PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        TIRO_LOG(ZONE_ERROR, "Failed to parse certificate file(%s) into structure", certPath);
        ERR_clear_error();
        return FWK_FAILURE;
    }
    // The list only borrows the certificate: `cert` frees it.
    ssl::X509StackPtr recipients(sk_X509_new_null());
    if (!recipients || !sk_X509_push(recipients.get(), cert.get())) {
        TIRO_LOG(ZONE_ERROR, " Encryption Failure. Error= %lu, details=%s", 0UL, "no recipient list");
        return FWK_FAILURE;
    }
    // Reads the content to its end and encrypts it with a fresh content key that only the holder
    // of the certificate's private key can unwrap. PKCS7_BINARY keeps the bytes as they are;
    // without it OpenSSL would treat the content as text and translate its line ends.
    ssl::Pkcs7Ptr p7(PKCS7_encrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), PKCS7_BINARY));
    if (!p7) {
        unsigned long err = ERR_get_error();
        char reason[256] = {};
        ERR_error_string_n(err, reason, sizeof(reason));
        TIRO_LOG(ZONE_ERROR, " Encryption Failure. Error= %lu, details=%s", err, reason);
        ERR_clear_error();
        return FWK_FAILURE;
    }
    ssl::BioPtr sink(BIO_new(BIO_s_mem()));
    if (!sink) {
        TIRO_LOG(ZONE_ERROR, "Failed to write into buffer: Output buffer is NULL! ");
        return FWK_FAILURE;
    }
    if (i2d_PKCS7_bio(sink.get(), p7.get()) != 1) {
        ERR_clear_error();
        return FWK_FAILURE;
    }
    char* der = nullptr;
    // `der` points into memory owned by `sink`, which is freed on return. That is why the bytes
    // are copied into a buffer of their own below.
    long length = BIO_get_mem_data(sink.get(), &der);
    if (length <= 0 || !der) {
        TIRO_LOG(ZONE_ERROR, "Failed to read buffer from BIO!");
        return FWK_FAILURE;
    }
    // Allocated with malloc because the caller releases it with free. The extra byte holds the
    // closing zero and is not counted in *outLen: an envelope of 1,500 bytes takes 1,501 and
    // reports 1,500.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
    if (!buffer) {
        TIRO_LOG(ZONE_ERROR, "Failed to allocate output buffer of size %d ", static_cast<int>(length));
        return FWK_FAILURE;
    }
    std::memcpy(buffer, der, static_cast<size_t>(length));
    buffer[length] = 0;
    *outBuf = buffer;
    *outLen = static_cast<int32_t>(length);
    TIRO_LOG(ZONE_INFO, "Data Blob: Successfully encrypted to buffer(%p) with size(%d) using certificate %s",
             static_cast<void*>(buffer), static_cast<int>(length), certPath);
    return FWK_SUCCESS;
}

}  // namespace

std::string TIRO_HexText(const void* bytes, size_t count) {
    return bytes != nullptr ? ToHex(static_cast<const unsigned char*>(bytes), count) : std::string();
}

// Hashes in two stages, whole 512-byte blocks first and then the rest. A file of 3,000,000 bytes
// has 5,859 full blocks, read as 2,048, 2,048 and 1,763, and a rest of 192 bytes from offset
// 2,999,808. A short read, a failed seek or a failed read in between gives up with an empty text,
// never the digest of a part.
std::string TIRO_Calculate_Hash_Value(const char* path) {
    if (!path) {
        TIRO_LOG(ZONE_ERROR, "DOZOZO:: opening a file / stat failed: %s\n", "(null)");
        return std::string();
    }
    plat::Fd fd = plat::Open(path, O_RDONLY);
    struct stat status = {};
    if (!fd || fstat(fd.get(), &status) != 0) {
        TIRO_LOG(ZONE_ERROR, "DOZOZO:: opening a file / stat failed: %s\n", path);
        return std::string();
    }
    // A block device takes its length from plat::DeviceSize instead of st_size. The length is
    // fixed here, so bytes appended to a file while it is being hashed are not included.
    uint64_t remaining = S_ISBLK(status.st_mode) ? plat::DeviceSize(path)
                                                 : static_cast<uint64_t>(status.st_size);
    if (remaining == 0) return std::string();

    ssl::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        TIRO_LOG(ZONE_ERROR, "DOZOZO::Failed to read : %s\n", path);
        return std::string();
    }
    std::vector<unsigned char> buffer(kBlockSize * kBlocksPerRead);
    uint64_t block = 0;
    while (remaining >= kBlockSize) {
        uint64_t want = remaining / kBlockSize;
        int count = static_cast<int>(want < kBlocksPerRead ? want : kBlocksPerRead);
        int got = readblock(fd.get(), kBlockSize, static_cast<unsigned>(block), count, buffer.data());
        // readblock reports how many blocks it read. Fewer than requested counts as failure, since
        // the buffer would then end in data from an earlier round or in zeros.
        if (got != count) {
            TIRO_LOG(ZONE_ERROR, "DOZOZO::Failed to read : %s\n", path);
            return std::string();
        }
        size_t bytes = static_cast<size_t>(count) * kBlockSize;
        EVP_DigestUpdate(ctx.get(), buffer.data(), bytes);
        block += static_cast<uint64_t>(count);
        remaining -= bytes;
    }
    if (remaining > 0) {
        // readblock is given block numbers, so the code does not rely on where it leaves the file
        // position and sets it explicitly for the rest.
        off_t offset = static_cast<off_t>(block * kBlockSize);
        if (lseek(fd.get(), offset, SEEK_SET) != offset) {
            TIRO_LOG(ZONE_ERROR, "DOZOZO:: Failed to seek %s to read data", path);
            return std::string();
        }
        if (plat::ReadAll(fd.get(), buffer.data(), static_cast<size_t>(remaining)) !=
            static_cast<ssize_t>(remaining)) {
            TIRO_LOG(ZONE_ERROR, "DOZOZO:: Failed to read data from %s", path);
            return std::string();
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(remaining));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) return std::string();
    std::string text = ToHex(digest, digestLength);
    TIRO_LOG(ZONE_INFO, "DOZOZO::Calculated Hash value is %s", text.c_str());
    return text;
}

// Two empty texts match, and TIRO_Calculate_Hash_Value returns an empty text on failure, so the
// caller has to rule out an empty digest before comparing.
eFwkStatus TIRO_Compare_Hash_Value(const char* a, const char* b) {
    if (a && b && std::strcmp(a, b) == 0) {
        TIRO_LOG(ZONE_INFO, "DOZOZO::hashed values matched.");
        return FWK_SUCCESS;
    }
    TIRO_LOG(ZONE_ERROR, "DOZOZO::hashed values do not match.");
    return FWK_FAILURE;
}

std::string TIRO_DataBlob_Hash_Text(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // No data with size 0 is valid and gives the digest of empty content; a null pointer with a
    // size is refused. The empty literal gives OpenSSL a non-null pointer in the zero-length case.
    if ((data == nullptr && size > 0) ||
        EVP_Digest(size > 0 ? data : "", size, digest, &digestLength, EVP_sha1(), nullptr) != 1) {
        return std::string();
    }
    return ToHex(digest, digestLength);
}

eFwkStatus TIRO_DataBlob_Hash_Value(const char* path) {
    // Small inventory files: read whole. A missing or unreadable file hashes as empty content.
    std::string content;
    if (path) {
        plat::FilePtr in = plat::FOpen(path, "rb");
        // A read error hashes what arrived before it.
        if (in) (void)plat::ReadToEnd(in.get(), content, content.max_size());
    }
    // Empty content still gives 40 characters, so an empty text here means that the digest itself
    // failed, not that the file was missing.
    const std::string text = TIRO_DataBlob_Hash_Text(content.data(), content.size());
    if (text.empty()) {
        TIRO_LOG(ZONE_ERROR, "SHA-1 of %s failed", path ? path : "(null)");
        return FWK_FAILURE;
    }
    // Append mode creates the file if needed and puts the digest straight after its last byte,
    // with no separator or line end. A second call adds a second digest instead of replacing the
    // first.
    plat::FilePtr out = plat::FOpen(TIRO_DATA_BLOB_FILE, "a+");
    if (!out) {
        TIRO_LOG(ZONE_ERROR, "Unable to open %s", TIRO_DATA_BLOB_FILE);
        return FWK_FAILURE;
    }
    // The digest is buffered: only the close tells whether it reached the file.
    const bool written = plat::WriteAll(out.get(), text.data(), text.size());
    // The close is the first operand so that it runs even after a failed write.
    if (plat::CloseFile(out) != 0 || !written) {
        TIRO_LOG(ZONE_ERROR, "Unable to write the hash of %s into %s", path ? path : "(null)", TIRO_DATA_BLOB_FILE);
        return FWK_FAILURE;
    }
    return FWK_SUCCESS;
}

eFwkStatus TIRO_Encrypt_Data_Blob(uint8_t** outBuf, int32_t* outLen) {
    return EncryptDataBlob(
        [](plat::FilePtr& file) {
            // Assigned to the caller's holder, not to a local one, because the stream has to
            // outlive this lambda while the returned BIO reads from it.
            file = plat::FOpen(TIRO_DATA_BLOB_FILE, "rb");
            ssl::BioPtr in = ssl::FileBio(file);
            if (!in) TIRO_LOG(ZONE_ERROR, "Unable to open data blob file %s for reading", TIRO_DATA_BLOB_FILE);
            return in;
        },
        outBuf, outLen);
}

eFwkStatus TIRO_Encrypt_Data_Blob_Buffer(const uint8_t* data, size_t size, uint8_t** outBuf, int32_t* outLen) {
    // BIO_new_mem_buf takes an int, and a negative length tells it to measure the data as a
    // string. The upper limit keeps the cast below from turning a large size negative.
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) return FWK_FAILURE;
    return EncryptDataBlob(
        [&](plat::FilePtr&) {
            // Read in place: the plain text is never copied by the memory source.
            ssl::BioPtr in(BIO_new_mem_buf(data, static_cast<int>(size)));
            if (!in) TIRO_LOG(ZONE_ERROR, "Unable to read the data blob from memory");
            return in;
        },
        outBuf, outLen);
}

eFwkStatus TIRO_Decrypt_Pckg(const char* inPath, const char* keyHex, const char* ivHex,
                             const char* outPath) {
    unsigned char key[kAes128HexLength / 2] = {};
    unsigned char iv[kAes128HexLength / 2] = {};
    // Key and IV come from the package list: anything but 32 hexadecimal digits is refused
    // before any file is touched. They are never logged.
    bool ok = inPath && outPath && FromHex(keyHex, kAes128HexLength, key) &&
              FromHex(ivHex, kAes128HexLength, iv);
    if (ok) {
        const std::string target = outPath;
        // The temporary name is in the folder of the target, which lets the final rename replace
        // the target in one step instead of copying across file systems.
        std::string temp = target + ".XXXXXX";
        plat::Fd in = plat::Open(inPath, O_RDONLY);
        // The input is opened first, so a missing package does not create a temporary file.
        plat::Fd out = in ? plat::MakeTempFile(temp) : plat::Fd();
        if (out) fchmod(out.get(), 0644);
        ssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        ok = in && out && ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) == 1;
        std::vector<unsigned char> plain;
        std::vector<unsigned char> cipher;
        if (ok) {
            cipher.resize(kCipherChunk);
            // One update can return more than it was given, because the decryptor holds back the
            // last block until it knows whether padding follows. The extra room covers that block.
            plain.resize(kCipherChunk + EVP_MAX_BLOCK_LENGTH);
        }
        while (ok) {
            const ssize_t got = plat::ReadAll(in.get(), cipher.data(), cipher.size());
            if (got < 0) ok = false;
            // Zero bytes means the end of the input and leaves `ok` true; a negative result has
            // already cleared it on the line above.
            if (got <= 0) break;
            int produced = 0;
            ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &produced, cipher.data(),
                                   static_cast<int>(got)) == 1 &&
                 plat::WriteAll(out.get(), plain.data(), static_cast<size_t>(produced));
        }
        if (ok) {
            int produced = 0;
            // Releases the held-back block without its padding. This fails when the total length
            // is not a multiple of 16 or the padding is malformed, which is how a truncated
            // package or a wrong key usually shows.
            ok = EVP_DecryptFinal_ex(ctx.get(), plain.data(), &produced) == 1 &&
                 plat::WriteAll(out.get(), plain.data(), static_cast<size_t>(produced));
        }
        // The buffer still holds package plain text. OPENSSL_cleanse is used because a plain
        // memset before the release could be optimized away.
        if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
        ERR_clear_error();
        if (out) {
            // The close runs whatever `ok` says, and its result counts because a late write error
            // may appear only there. The rename has to come after it, so that the target name
            // never refers to a file whose close failed.
            ok = (out.close() == 0) && ok;
            // A wrong key or a truncated file leaves no partial package behind.
            if (ok) ok = plat::Rename(temp, target) == 0;
            if (!ok) plat::Unlink(temp);
        }
    }
    // Reached on the refused-argument path as well as after decryption, so key and IV are wiped
    // however the call ends. An early return added above would skip this.
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    if (!ok) {
        TIRO_LOG(ZONE_INFO, "Error in decryption.");
        return FWK_FAILURE;
    }
    TIRO_LOG(ZONE_INFO, "Success in decryption.");
    return FWK_SUCCESS;
}
