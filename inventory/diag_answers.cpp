// The diagnostic service's data requests: versions, part numbers, serial number, the provisioning
// block and its CRC, and the Wi-Fi provisioning trigger.
#include "inventory/diag_answers.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/raw_store/raw_store.h"
#include "packages/version_store.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// Answer lengths, from the client's tables so that no answer can be refused for its length.
template <size_t N>
constexpr uint16_t LengthOf(const DiagLengthRow (&table)[N], uint32_t id) {
    // The lookup runs at compile time for the constants below, so a length is fixed in the binary
    // and follows the client's table when that table changes.
    return static_cast<uint16_t>(TIRO_DiagAnswerLength(table, id));
}
// Ids 17, 19, 32, 149 and 150 take their lengths from DiagResponseLengthTable, while 174, 175 and
// 192 take theirs from DiagIdResponseLengthTable. An id looked up in the other table would not
// give the length its sender checks.
constexpr uint16_t kEolLength = LengthOf(DiagResponseLengthTable, 17);
constexpr uint16_t kImageVersionLength = LengthOf(DiagResponseLengthTable, 19);
constexpr uint16_t kCrcLength = LengthOf(DiagResponseLengthTable, 32);
constexpr uint16_t kPartNumbersLength = LengthOf(DiagResponseLengthTable, 149);
constexpr uint16_t kOsVersionLength = LengthOf(DiagIdResponseLengthTable, 174);
constexpr uint16_t kAppPartNumberLength = LengthOf(DiagIdResponseLengthTable, 175);
constexpr uint16_t kEsnLength = LengthOf(DiagIdResponseLengthTable, 192);
// Code below leans on these numbers: AnswerTextDid holds its answer in 32 bytes, and
// TIRO_GetProvisionCRC copies as many bytes as its answer has out of a 4-byte value. A table
// change that breaks either stops the build here.
static_assert(kEolLength == 24 && kImageVersionLength == 24 && kCrcLength == 4 && kOsVersionLength == 32 &&
                  kAppPartNumberLength == 24 && kEsnLength == 16,
              "answer lengths");
// Both pages share kPartNumbersLength, so 150 must be as long as 149: 16 * 24 = 384 bytes.
static_assert(kPartNumbersLength == 16 * 24 && LengthOf(DiagResponseLengthTable, 150) == kPartNumbersLength,
              "a part-number page is 16 fields of 24 bytes");

// Null until TIRO_SetProvisioningStarter is called; the trigger treats null as a failed start.
// Atomic, so the pointer can be set on one thread and read on another.
std::atomic<TiroProvisioningStarter> g_provisioningStarter{nullptr};

const char* const kReadFailed = "Error : FwkGetMsgData!!";

// The request record of the message being handled: a zeroed 4073-byte record with at most 4073
// bytes of the payload over it, so a shorter request reads as zeros and a longer one is cut.
// Null, with `failure` logged, when the message cannot be read.
std::unique_ptr<DiagRoutineMessage> ReadRequest(HFWKAPP hApp, const char* failure = kReadFailed) {
    // Owned by the caller through the unique_ptr, so each early return in the handlers frees the
    // 4073 bytes.
    std::unique_ptr<DiagRoutineMessage> request(new DiagRoutineMessage());
    std::memset(request.get(), 0, sizeof(DiagRoutineMessage));
    if (FwkGetMsgData(hApp, request.get(), sizeof(DiagRoutineMessage)) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "%s", failure);
        return nullptr;
    }
    return request;
}

// Logs how an answer's send went; returns its result.
int32_t LogSent(int32_t sent, unsigned sentZone, const char* sentText, const char* notSentText) {
    if (sent == FWK_SUCCESS) {
        TIRO_LOG(sentZone, "%s", sentText);
    } else {
        TIRO_LOG(kZoneError, "%s", notSentText);
    }
    return sent;
}

// An answer that did not go out: only logged, the service is not told otherwise.
void LogNotSent(const char* what, int32_t sent) {
    if (sent != FWK_SUCCESS) TIRO_LOG(kZoneError, "%s is not sent, error : %d", what, static_cast<int>(sent));
}

// The answer as it is about to go out; `record` names the transaction id's source in the line.
void LogAnswer(uint32_t status, uint8_t transaction, const uint8_t* answer, uint16_t length,
               const char* record = "routineResponse") {
    TIRO_LOG(kZoneInfo,
             "routineResponse.statusCode = %d\t%s.transactionId=%d\troutineResponse.messageBuffer=%s"
             "\troutineResponse.messageLength=%d",
             static_cast<int>(status), record, static_cast<int>(transaction), reinterpret_cast<const char*>(answer),
             static_cast<int>(length));
}

// A text into an answer of `size` bytes: at most size - 1 characters and a NUL, zeros after.
template <size_t N>
void PutText(uint8_t (&answer)[N], size_t size, const char* text) {
    static_assert(N > 0, "room for the terminator");
    // Clears the whole array, not just `size` bytes, so no stale stack content can follow the text
    // into the answer or the log.
    std::memset(answer, 0, N);
    if (size > N) size = N;
    if (size == 0) return;
    // The copy ends at size - 1, which leaves the last byte zero from the memset. With size 24, a
    // 30-character text gives 23 characters and a NUL, and a 5-character text leaves bytes 5 to 23
    // zero.
    std::memcpy(answer, text, strnlen(text, size - 1));
}

using IdSender = int32_t (*)(uint32_t, uint8_t, const void*, uint16_t);

// One text DID of the application image (174 and 175): nothing is answered without the text.
struct TextDid {
    const char* label;    // the value's log line up to the value
    const char* missing;  // logged when the installed records give no text
    const char* sent;
    const char* notSent;
    // A function rather than a value: the tables below are static, but the text must be fetched at
    // request time, after Get_MPN_OS_Ver_App has succeeded.
    std::string (*text)();
    // Both the room given to the text and the number of bytes sent. It must not exceed the 32-byte
    // buffer in AnswerTextDid, because `send` is handed this many bytes of it.
    uint16_t length;
    IdSender send;
};

std::string OsVersionText() { return APP_OS_VERSION.Get(); }
std::string AppPartNumberText() { return APP_MPN.Get(); }

// With a length of 32, at most 31 characters of the version go out.
const TextDid kOsVersion = {"DID FD02: OS VERSION = ",
                            "OS VERSION is not available",
                            "DID FD02 is successfully sent to Diag module",
                            "DID FD02 is not sent to Diag module",
                            OsVersionText,
                            kOsVersionLength,
                            sendDiagIdResponse_174};
// With a length of 24, at most 23 characters of the part number go out.
const TextDid kAppPartNumber = {"DID 8033: MPN = ",
                                "APP MPN is not available",
                                "DID 8033 is successfully sent to Diag module",
                                "DID 8033 is not sent to Diag module",
                                AppPartNumberText,
                                kAppPartNumberLength,
                                sendDiagIdResponse_175};

// Shared road of 174 and 175: read the request, refresh the installed records, fetch the text, pad
// it, then send it with the request's transaction id. The result is the send's own status once an
// answer is attempted.
eFwkStatus AnswerTextDid(HFWKAPP hApp, const TextDid& did) {
    const std::unique_ptr<DiagRoutineMessage> request = ReadRequest(hApp);
    if (!request) return FWK_FAILURE;
    // Must come before did.text(): the text is used only after this call reports success.
    if (Get_MPN_OS_Ver_App() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "%s", did.missing);
        // Success here means the request was taken, not that an answer went out.
        return FWK_SUCCESS;
    }
    const std::string text = did.text();
    TIRO_LOG(kZoneInfo, "%s%s", did.label, text.c_str());
    // Sized for the longer of the two answers, 32 bytes for 174; 175 uses the first 24.
    uint8_t answer[32];
    PutText(answer, did.length, text.c_str());
    LogAnswer(TIRO_DIAG_STATUS_POSITIVE, request->transactionId, answer, did.length);
    return LogSent(did.send(TIRO_DIAG_STATUS_POSITIVE, request->transactionId, answer, did.length), kZoneTrace,
                   did.sent, did.notSent);
}

// One page of the installed part numbers (149 and 150), answered positive or negative.
eFwkStatus AnswerPartNumbers(HFWKAPP hApp, int32_t page) {
    TIRO_LOG(kZoneInfo, "%s", page == 1 ? "Inside Diagnostic part1 CB" : "Inside Diagnostic part2 CB");
    const std::unique_ptr<DiagRoutineMessage> request = ReadRequest(hApp);
    // The return value reports only whether the request could be read; a failed send is logged by
    // LogNotSent and does not change it.
    const eFwkStatus read = request ? FWK_SUCCESS : FWK_FAILURE;
    const uint32_t status = request ? TIRO_DIAG_STATUS_POSITIVE : TIRO_DIAG_STATUS_NEGATIVE;
    // Without a request there is no transaction id to copy, so the negative answer carries 0.
    const uint8_t transaction = request ? request->transactionId : 0;
    // TIRO_Get_All_MPNs gets no size, only the pointer and the page, so the buffer must hold a
    // full page of 384 bytes. Starting from zeros keeps fields it does not fill empty.
    char answer[kPartNumbersLength] = {};
    TIRO_Get_All_MPNs(answer, page);
    if (page == 2) {
        TIRO_LOG(kZoneInfo, "Full response buffer in part2: ");
        // Goes byte by byte over all 384 bytes, because a %s would stop at the first NUL inside
        // the page.
        for (const char c : answer) TIRO_LOG(kZoneInfo, "%c ", c);
    }
    LogNotSent(page == 1 ? "Diag part number page 1" : "Diag part number page 2",
               page == 1 ? sendDiagResponse_149(status, transaction, answer, kPartNumbersLength)
                         : sendDiagResponse_150(status, transaction, answer, kPartNumbersLength));
    return read;
}

// The empty answer of the provisioning trigger, with its log line.
void AnswerTrigger(uint32_t status, uint8_t transaction) {
    // The log text follows the status alone: the "Connected" line means that the starter returned
    // FWK_SUCCESS.
    if (status == TIRO_DIAG_STATUS_POSITIVE) {
        TIRO_LOG(kZoneInfo, "Connected to WiFi provisioning server [KORAPROV]");
    } else {
        TIRO_LOG(kZoneError, "Couldn't connect to WiFi provisioning server [KORAPROV]");
    }
    LogNotSent("Diag WiFi Prov answer", sendDiagResponse_147(status, transaction, nullptr, 0));
}

// The reboots a Wi-Fi provisioning may take, as configured (5 without a configuration record).
int32_t ProvisioningRebootCount() {
    // Loaded once, so the null check and the read use the same pointer even if the global is
    // replaced in between.
    const TiroConfig* config = Obj_tiro_koraconfig.load();
    return config != nullptr ? config->prov_reboot_retry_count : TiroConfig::kDefaultProvRebootRetryCount;
}

}  // namespace

// The trigger loads the pointer when it runs, so the last starter stored is the one used, and
// storing null makes later triggers answer negatively.
void TIRO_SetProvisioningStarter(TiroProvisioningStarter starter) { g_provisioningStarter.store(starter); }

// Stores the request's data as the DPS_REC_PROV_BLOCK record and answers with a status and no
// data. An answer is sent on each path, also when the request could not be read.
eFwkStatus TIRO_SetProvisionData(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Received set provision data Request");
    const std::unique_ptr<DiagRoutineMessage> request = ReadRequest(hApp);
    // Negative until proven otherwise: only a record write that returns 0 turns the answer
    // positive.
    uint32_t status = TIRO_DIAG_STATUS_NEGATIVE;
    uint8_t transaction = 0;
    if (request) {
        transaction = request->transactionId;
        // The data are the module's packet keys and its ESN: they never reach the log.
        TIRO_LOG(kZoneInfo, "Provisioning Data got from Diag command are ===");
        uint32_t length = request->messageLength;
        // messageLength comes from the sender and can name up to 65535 bytes, while the buffer
        // holds 4062. A request claiming 5000 bytes is written as 4062; without the cut the write
        // would read past the record.
        if (length > sizeof(request->messageBuffer)) length = sizeof(request->messageBuffer);
        if (DPS_WriteRecord(DPS_REC_PROV_BLOCK, request->messageBuffer, length) == 0) {
            TIRO_LOG(kZoneInfo, "Write Provision Data to DPS successful");
            status = TIRO_DIAG_STATUS_POSITIVE;
        } else {
            TIRO_LOG(kZoneError, "Write Provision Data to DPS failed");
        }
    }
    LogNotSent("Diag set provision data answer", sendDiagResponse_33(status, transaction, nullptr, 0));
    TIRO_LOG(kZoneTrace, "-");
    // Tells only whether the request was read. A failed write still returns FWK_SUCCESS, since the
    // negative answer has reported it.
    return request ? FWK_SUCCESS : FWK_FAILURE;
}

// Answers with the 4-byte checksum of the stored provisioning block, or with a negative status and
// four zero bytes when the request or the block cannot be read.
eFwkStatus TIRO_GetProvisionCRC(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO::Received provision data CRC");
    const std::unique_ptr<DiagRoutineMessage> request = ReadRequest(hApp);
    uint32_t crc = 0;
    uint32_t status = TIRO_DIAG_STATUS_NEGATIVE;
    // The request is tested first, so the block is not read for a message that could not be taken.
    if (request && DPS_ReadProvisionBlockCRC(&crc) == 0) {
        status = TIRO_DIAG_STATUS_POSITIVE;
    } else if (request) {
        // A block that could not be read has no checksum to report.
        crc = 0;
        TIRO_LOG(kZoneError, "DOZOZO::Provision data CRC could not be computed");
    }
    TIRO_LOG(kZoneInfo, "DOZOZO::Provision data CRC = %lx", static_cast<unsigned long>(crc));
    uint8_t answer[kCrcLength];
    // A checksum of 0x12345678 goes out as the bytes 78 56 34 12.
    std::memcpy(answer, &crc, sizeof(answer));  // in memory order: little-endian
    LogNotSent("Diag provision data CRC",
               sendDiagResponse_32(status, request ? request->transactionId : 0, answer, kCrcLength));
    TIRO_LOG(kZoneTrace, "-");
    return request ? FWK_SUCCESS : FWK_FAILURE;
}

// Answers 17 with the text of APP_OS_VERSION. Unlike the image version below, it also answers when
// the request cannot be read: negative, transaction id 0.
eFwkStatus TIRO_ReadEolVersion(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Received TIRO Read EOL version request");
    // Zeroed at the start because the negative paths skip PutText and still send and log all 24
    // bytes.
    uint8_t answer[kEolLength] = {};
    uint32_t status = TIRO_DIAG_STATUS_NEGATIVE;
    const std::unique_ptr<DiagRoutineMessage> request = ReadRequest(hApp);
    // Three outcomes: no version gives a logged negative answer, a version gives a positive one,
    // and an unread request enters neither branch and keeps the negative default.
    if (request && Get_MPN_OS_Ver_App() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "EOL version is not available ");
    } else if (request) {
        status = TIRO_DIAG_STATUS_POSITIVE;
        const std::string version = APP_OS_VERSION.Get();
        TIRO_LOG(kZoneInfo, "EOL version = %s", version.c_str());
        PutText(answer, kEolLength, version.c_str());
    }
    const uint8_t transaction = request ? request->transactionId : 0;
    TIRO_LOG(kZoneInfo, "diagStatus = %d\tdiagData.transactionId = %d\tresponseBuffer = %s\tmessageLength = %d",
             static_cast<int>(status), static_cast<int>(transaction), reinterpret_cast<const char*>(answer),
             static_cast<int>(kEolLength));
    // The send's status is the result, so a failed read that was answered in time returns
    // FWK_SUCCESS here.
    const int32_t sent = LogSent(sendDiagResponse_17(status, transaction, answer, kEolLength), kZoneInfo,
                                 "Diag EOL version is successfully sent to Diag module", "Diag EOL version is not sent");
    TIRO_LOG(kZoneTrace, "-");
    return sent;
}

// Sends the same APP_OS_VERSION text as TIRO_ReadEolVersion under id 19, but returns without an
// answer when the request cannot be read.
eFwkStatus TIRO_ReadCCPUImageVersion(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    const std::unique_ptr<DiagRoutineMessage> request = ReadRequest(hApp);
    if (!request) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    uint8_t answer[kImageVersionLength] = {};
    uint32_t status = TIRO_DIAG_STATUS_POSITIVE;
    if (Get_MPN_OS_Ver_App() != FWK_SUCCESS) {
        // Answered negatively, as the EOL version is: the service is not left waiting.
        TIRO_LOG(kZoneError, "OS VERSION is not available");
        status = TIRO_DIAG_STATUS_NEGATIVE;
    } else {
        const std::string version = APP_OS_VERSION.Get();
        TIRO_LOG(kZoneInfo, "CCPUImage version = %s", version.c_str());
        // At most 23 characters; the negative path leaves the answer as 24 zero bytes.
        PutText(answer, kImageVersionLength, version.c_str());
    }
    LogAnswer(status, request->transactionId, answer, kImageVersionLength);
    const int32_t sent = LogSent(sendDiagResponse_19(status, request->transactionId, answer, kImageVersionLength),
                                 kZoneInfo, "CCPUImage version is successfully sent to Diag module",
                                 "CCPUImage version is not sent to Diag module");
    TIRO_LOG(kZoneTrace, "-");
    return sent;
}

// Runs the trigger in fixed steps: check that the module is unprovisioned, set the flag, store the
// reboot allowance, start the provisioning, then answer. A refusal before the start is answered
// negatively and returns FWK_SUCCESS, because the request itself was handled.
eFwkStatus TIRO_Provisioning_Event1_DiagnosticCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    const std::unique_ptr<DiagRoutineMessage> request =
        ReadRequest(hApp, "Didn't get the message from Diag module for WiFi Prov");
    if (!request) {
        AnswerTrigger(TIRO_DIAG_STATUS_NEGATIVE, 0);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    const uint8_t transaction = request->transactionId;
    TIRO_LOG(kZoneInfo, "Got the WiFi Provisioning trigger from Diag Module");
    // Only state 0 lets the trigger go on; any other value is refused before anything is changed.
    if (TIRO_Get_ProvState() != 0) {
        TIRO_LOG(kZoneError, "The module cannot be provisioned");
        AnswerTrigger(TIRO_DIAG_STATUS_NEGATIVE, transaction);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "module is  unprovisioned");
    // Set before the reboot count and the start, so a flag that cannot be set ends the trigger
    // with neither of them touched.
    if (TIRO_Set_ProvFlag(0) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error in setting the WIFI prov flag");
        AnswerTrigger(TIRO_DIAG_STATUS_NEGATIVE, transaction);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "WIFI Prov flag is set");
    {
        // The inner block ends the lock's life before the starter is called, so provisioning does
        // not run while this handler holds the PERSIST_SW_UPDATE lock.
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        // Without the record there is no count to store, and the trigger goes on to the start all
        // the same.
        if (lock.Exists()) {
            Obj_PersistData->prov_reboots_left = static_cast<uint32_t>(ProvisioningRebootCount());
            // Written while the lock is still held, so the stored record matches the count just
            // set, and before the start, so the new allowance is in place when provisioning
            // begins.
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
    }
    const TiroProvisioningStarter start = g_provisioningStarter.load();
    // A missing starter counts as FWK_FAILURE, which yields a negative answer. The flag and the
    // reboot count set above are not taken back when the start fails.
    const eFwkStatus started = start != nullptr ? start(hApp) : FWK_FAILURE;
    // Sent only after the starter has returned, so a starter that blocks delays the service's
    // answer by as long.
    AnswerTrigger(started == FWK_SUCCESS ? TIRO_DIAG_STATUS_POSITIVE : TIRO_DIAG_STATUS_NEGATIVE, transaction);
    TIRO_LOG(kZoneTrace, "-");
    return started;
}

eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    const eFwkStatus result = AnswerPartNumbers(hApp, 1);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    const eFwkStatus result = AnswerPartNumbers(hApp, 2);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// The behaviour lies in kAppPartNumber and AnswerTextDid; a change to the latter also affects 174.
eFwkStatus TIRO_CCPU_PART_NUMBER_DiagnosticCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    const eFwkStatus result = AnswerTextDid(hApp, kAppPartNumber);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TIRO_OS_VERSION_DATA_DiagnosticCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    const eFwkStatus result = AnswerTextDid(hApp, kOsVersion);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// Reads the ESN afresh from TIRO_Get_ESN_DPS for each request and needs no Get_MPN_OS_Ver_App
// call, unlike the version and part-number answers.
eFwkStatus TIRO_ECU_SERIAL_NUMBER_DiagnosticCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    const std::unique_ptr<DiagRoutineMessage> request = ReadRequest(hApp);
    if (!request) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    const std::string esn = TIRO_Get_ESN_DPS();
    // An empty ESN is logged and left unanswered; FWK_SUCCESS then says only that the request was
    // read.
    if (esn.empty()) {
        TIRO_LOG(kZoneError, "Error : NO ESN value in DPS!!");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "DID F141: ECU SERIAL NUMBER = %s", esn.c_str());
    uint8_t answer[kEsnLength];
    // Room for 15 characters and a NUL: an 8-character ESN fills bytes 0 to 7 and leaves 8 to 15
    // zero.
    PutText(answer, kEsnLength, esn.c_str());
    LogAnswer(TIRO_DIAG_STATUS_POSITIVE, request->transactionId, answer, kEsnLength, "diagData");
    const int32_t sent =
        LogSent(sendDiagIdResponse_192(TIRO_DIAG_STATUS_POSITIVE, request->transactionId, answer, kEsnLength),
                kZoneInfo, "DID F141 is successfully sent to Diag module", "DID F141 is not sent to Diag module");
    TIRO_LOG(kZoneTrace, "-");
    return sent;
}
