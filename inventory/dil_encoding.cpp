/*
 * Turns the inventory document into its cloud form in two stages. Encode_DINT_Log reads the whole
 * XML file, draws the message ids and has the frame sealed in the same buffer, while DIL_TO_JSON
 * wraps that frame as base64 text in a small JSON object and swaps it in for the previous file.
 * DIL_TO_JSON holds one process-wide lock from its first check to its return, so the ids, the
 * temporary file and the rename belong to one run at a time. Each stage gives up at the first
 * failure.
 */
#include "inventory/dil_encoding.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "channels/korap/korap_ids.h"
#include "channels/korap/korap_module_frame.h"
#include "common/base64.h"
#include "common/file_utils.h"
#include "common/prov_flags.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/io.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

// Sits beside the final file, so the rename stays within one directory and replaces the old name
// in one step.
constexpr char kJsonTmpPath[] = TIRO_DIL_JSON_PATH ".tmp";
// Base64 text has no quote or backslash, so it can go between head and tail without JSON escaping.
constexpr char kJsonHead[] = "{\"data\":[\"";
constexpr char kJsonTail[] = "\"]}";

constexpr uint8_t kDilServiceType = 4;
constexpr uint8_t kDilSubCommand = 1;
constexpr uint8_t kDilStatus = 0;

// One encoding at a time: the inventory thread and both consumer-update threads take ids from
// the same pair and write the same file.
std::mutex& EncodingMutex() {
    // Allocated once and never deleted, so a thread still encoding while the process shuts down
    // does not meet a destroyed mutex.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

}  // namespace

eFwkStatus Encode_DINT_Log(std::unique_ptr<uint8_t[]>* frame, uint32_t* frameLength) {
    TIRO_LOG(kZoneTrace, "+");
    if (frame == nullptr || frameLength == nullptr) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t size = 0;
    // A document cut short would go to the cloud as a whole one.
    if (KorapReadFrameSource(TIRO_DIL_XML_PATH, &buffer, &size) != KorapSourceRead::kWhole) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }

    // Drawn after the document was read whole, so a missing or shortened document uses up no id.
    const TIRO_KoraPIDs ids = TIRO_Incrmnt_KoraP_ModID_SerVerID(0u);
    TIRO_LOG(kZoneInfo, "@ DIL: Module ID = %d\t Server ID = %d", static_cast<int>(ids.moduleId),
             static_cast<int>(ids.serverId));

    // Sealing works on the buffer the document was read into: afterwards that buffer holds the
    // frame, and seal.length replaces size as its length.
    const KorapSeal seal = KorapSealModuleFrame(buffer.get(), size, kDilServiceType, kDilSubCommand, ids, kDilStatus);
    if (seal.what == KorapSeal::kNoPayload) {
        TIRO_LOG(kZoneError, "Can't allocate memory for KoraP payload");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    if (seal.what == KorapSeal::kNoKey) {
        TIRO_LOG(kZoneError, "Error in reading Security Key, can't proceed with korap packet creation");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // Logged after the no-key case has returned, since before that there is no key index to
    // report.
    TIRO_LOG(kZoneInfo, "Security Key Index Used=%d", static_cast<int>(seal.keyRecord));
    if (seal.what == KorapSeal::kEncodeFailed) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failure in Korap Encoding for %s with status %d", TIRO_DIL_XML_PATH,
                 static_cast<int>(seal.codecStatus));
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // The outputs are assigned here, after the last check, which is what leaves them untouched on
    // failure.
    const uint32_t length = seal.length;
    *frame = std::move(buffer);
    *frameLength = length;
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus Encode_DINT_Log(uint8_t** frame, uint32_t* frameLength) {
    if (frame == nullptr || frameLength == nullptr) return FWK_FAILURE;
    std::unique_ptr<uint8_t[]> held;
    const eFwkStatus status = Encode_DINT_Log(&held, frameLength);
    // Ownership leaves the smart pointer on success alone; otherwise *frame keeps the caller's
    // value.
    if (status == FWK_SUCCESS) *frame = held.release();
    return status;
}

eFwkStatus DIL_TO_JSON() {
    TIRO_LOG(kZoneTrace, "+");
    // std::mutex is not recursive, so nothing called below may enter DIL_TO_JSON again.
    std::lock_guard<std::mutex> lock(EncodingMutex());
    if (!plat::Exists(TIRO_DIL_XML_PATH)) {
        TIRO_LOG(kZoneError, "File %s not found for creating json message", TIRO_DIL_XML_PATH);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "File %s found for creating json message", TIRO_DIL_XML_PATH);

    std::unique_ptr<uint8_t[]> frame;
    uint32_t length = 0;
    // Base64Encoding takes its length as an int, so a larger frame has to be turned away before
    // the cast.
    if (Encode_DINT_Log(&frame, &length) != FWK_SUCCESS || !frame || length == 0 || length > INT32_MAX) {
        TIRO_LOG(kZoneError, "Couldn't Encode DIL due to Invalid bufferLength(%d) passed or buffer(%p) is NULL",
                 static_cast<int>(length), static_cast<void*>(frame.get()));
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Encoded DIL");
    int textLength = 0;
    // The text is released with free, not delete, hence the custom deleter.
    std::unique_ptr<char, decltype(&std::free)> text(Base64Encoding(frame.get(), static_cast<int>(length), &textLength),
                                                     &std::free);
    // Released early, so that the frame, its text and the JSON are not all in memory together.
    frame.reset();
    const size_t headLength = sizeof kJsonHead - 1, tailLength = sizeof kJsonTail - 1;
    // Head and tail count without their terminating NUL: 400 characters of text give 10 + 400 + 3
    // = 413 bytes. A length of 0 marks failed base64 encoding and leads to the failure branch
    // below.
    const size_t jsonLength = text ? headLength + static_cast<size_t>(textLength) + tailLength : 0;
    // A raw malloc block, because writeBufferToFile takes it over; it must not be freed or used
    // here after that call.
    uint8_t* json = jsonLength > 0 && jsonLength <= INT32_MAX ? static_cast<uint8_t*>(std::malloc(jsonLength)) : nullptr;
    if (json == nullptr) {
        TIRO_LOG(kZoneError, "Failed to allocate buffer");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    std::memcpy(json, kJsonHead, headLength);
    std::memcpy(json + headLength, text.get(), static_cast<size_t>(textLength));
    std::memcpy(json + headLength + static_cast<size_t>(textLength), kJsonTail, tailLength);
    text.reset();

    // The writer takes the buffer; the file it writes becomes the JSON only once it landed whole.
    // Flushed before the rename, so a power cut never leaves the name on a file without its data.
    const bool written = writeBufferToFile(json, static_cast<int>(jsonLength), kJsonTmpPath) == FWK_SUCCESS;
    if (written) TIRO_SyncFileSystems();
    // The rename is not tried after a failed write, so a partial temporary file cannot replace the
    // previous JSON.
    if (!written || TIRO_RenameFile(kJsonTmpPath, TIRO_DIL_JSON_PATH) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Can't open file %s for writing", TIRO_DIL_JSON_PATH);
        if (plat::Exists(kJsonTmpPath)) TIRO_RemoveFile(kJsonTmpPath);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // The first flush covered the file's data; this one covers the rename.
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
