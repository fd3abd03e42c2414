// Base64 through OpenSSL filter chains, and the buffer writer.
#include "common/base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/ssl_holders.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/nslog.h"

namespace {

const unsigned kZoneTrace = 11;
const unsigned kZoneError = 31;

struct HeapFree {
    void operator()(void* block) const { free(block); }
};
using HeapBlock = std::unique_ptr<uint8_t, HeapFree>;

// A base64 filter without line breaks pushed onto `sink`; takes ownership of the sink. Null
// when the filter cannot be made (the sink is freed then).
ssl::BioPtr Base64Over(BIO* sink) {
    if (sink == nullptr) return nullptr;
    BIO* filter = BIO_new(BIO_f_base64());
    if (filter == nullptr) {
        BIO_free(sink);
        return nullptr;
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    return ssl::BioPtr(BIO_push(filter, sink));
}

}  // namespace

char* Base64Encoding(const uint8_t* data, int length, int* textLength) {
    TIRO_LOG(kZoneTrace, "+");
    if (data == nullptr || length <= 0) {
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }
    ssl::BioPtr chain = Base64Over(BIO_new(BIO_s_mem()));
    if (!chain) {
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }

    // The memory sink takes everything at once; the loop only covers a chain that asks for a
    // retry, and never lets a partial write pass as the whole text.
    int written = 0;
    while (written < length) {
        int ret = BIO_write(chain.get(), data + written, length - written);
        if (ret > 0) {
            written += ret;
        } else if (!BIO_should_retry(chain.get())) {
            TIRO_LOG(kZoneTrace, "-");
            return nullptr;
        }
    }
    if (BIO_flush(chain.get()) != 1) {
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }

    char* sinkData = nullptr;
    long sinkLength = BIO_get_mem_data(chain.get(), &sinkData);
    if (sinkLength < 0 || (sinkLength > 0 && sinkData == nullptr)) {
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }
    char* text = static_cast<char*>(malloc(static_cast<size_t>(sinkLength) + 1));
    if (text == nullptr) {
        TIRO_LOG(kZoneError, "Can't allocate memory to buffer");
    } else {
        memcpy(text, sinkData, static_cast<size_t>(sinkLength));
        text[sinkLength] = '\0';
    }
    if (textLength != nullptr) *textLength = static_cast<int>(sinkLength);
    TIRO_LOG(kZoneTrace, "-");
    return text;
}

uint8_t* Base64Decoding(const char* text, int length, int* dataLength) {
    TIRO_LOG(kZoneTrace, "+");
    if (text == nullptr || dataLength == nullptr) {
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }
    // A length of 0 or less decodes to nothing (a negative one would make the memory source
    // measure the text itself).
    if (length <= 0) {
        *dataLength = 0;
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }

    HeapBlock work(static_cast<uint8_t*>(calloc(static_cast<size_t>(length), 1)));
    if (!work) {
        TIRO_LOG(kZoneError, "Can't allocate memory to buffer");
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }
    ssl::BioPtr chain = Base64Over(BIO_new_mem_buf(text, length));
    if (!chain) {
        TIRO_LOG(kZoneTrace, "-");
        return nullptr;
    }

    HeapBlock result;
    size_t total = 0;
    int count = 0;
    while ((count = BIO_read(chain.get(), work.get(), length)) > 0) {
        void* grown = realloc(result.get(), total + static_cast<size_t>(count));
        if (grown == nullptr) {
            // The partial block goes with `result`; nothing half-written is handed out.
            TIRO_LOG(kZoneError, "Can't reallocate memory to buffer");
            *dataLength = 0;
            TIRO_LOG(kZoneTrace, "-");
            return nullptr;
        }
        (void)result.release();
        result.reset(static_cast<uint8_t*>(grown));
        memcpy(result.get() + total, work.get(), static_cast<size_t>(count));
        total += static_cast<size_t>(count);
        memset(work.get(), 0, static_cast<size_t>(length));
    }
    (void)BIO_flush(chain.get());

    *dataLength = static_cast<int>(total);
    TIRO_LOG(kZoneTrace, "-");
    return result.release();
}

eFwkStatus writeBufferToFile(uint8_t* buffer, int length, const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    if (buffer == nullptr || length <= 0) {
        TIRO_LOG(kZoneError, "Buffer is NULL");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    HeapBlock owned(buffer);

    eFwkStatus status = FWK_FAILURE;
    plat::FilePtr file = plat::FOpen(path, "w");
    if (file) {
        const bool written = plat::WriteAll(file.get(), owned.get(), static_cast<size_t>(length));
        // A full file system shows either as a short count or, for what sat in the stdio
        // buffer, as a failed close: both leave a truncated file, which is no success.
        const int closed = plat::CloseFile(file);
        if (written && closed == 0) status = FWK_SUCCESS;
    }
    if (status != FWK_SUCCESS) TIRO_LOG(kZoneError, "Writing File = FAILED");
    TIRO_LOG(kZoneTrace, "-");
    return status;
}
