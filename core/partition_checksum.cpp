// Partition checksums for the diagnostic service: the job to the background worker and the
// answer once its result is back.
#include "core/partition_checksum.h"

#include <cstring>
#include <memory>

#include "common/msg_payload.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// Clearing the whole field and copying at most 63 characters keeps the name terminated: a name of
// 70 characters is cut to 63, and a null name gives an empty string.
void CopyName(char (&out)[64], const char* name) {
    std::memset(out, 0, sizeof(out));
    if (name != nullptr) std::strncpy(out, name, sizeof(out) - 1);
}
}  // namespace

// Turns a diagnostic request into a job for the background worker and returns without waiting for
// the checksum; TIRO_PartitionChecksumResponder sends the answer later. The returned status tells
// whether the request could be read, not whether the job was queued.
eFwkStatus TIRO_PartitionChecksumCB(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO::Received Get Partition Checksum request");
    std::unique_ptr<DiagRoutineMessage> request(new DiagRoutineMessage());
    std::memset(request.get(), 0, sizeof(DiagRoutineMessage));
    const eFwkStatus read = FwkGetMsgData(hApp, request.get(), sizeof(DiagRoutineMessage));
    if (read != FWK_SUCCESS) {
        // Without the request there is no transaction to answer.
        TIRO_LOG(kZoneError, "Failed to read the data from the diag");
        TIRO_LOG(kZoneTrace, "-");
        return read;
    }
    PartitionChecksumJob job;
    // The job is queued as raw bytes, so clearing it first keeps leftover stack contents out of
    // padding and unused name bytes.
    std::memset(&job, 0, sizeof(job));
    CopyName(job.requester, FwkGetMsgSrc(hApp));
    // Requester, transaction and request id travel with the job because the responder needs the
    // same three values in the result to address its answer.
    job.transaction_id = request->transactionId;
    job.request_id = FwkGetMsgProtocol(hApp);
    // Only TIRO_DIAG_PARTITION_CHECKSUM names its partition, in the first byte of the message
    // buffer: a 2 there becomes partition type 2. For another message id that byte is ignored and
    // the application type is used.
    job.partition_type = job.request_id == TIRO_DIAG_PARTITION_CHECKSUM
                             ? request->messageBuffer[0]
                             : static_cast<uint8_t>(TIRO_PARTITION_TYPE_APPLICATION);
    TIRO_LOG(kZoneInfo, "Partition type [requested from Diag] = %d", static_cast<int>(job.partition_type));
    if (TIRO_SendMessageToQueue(TIRO_BGWORKER_THREAD_NAME, TIRO_APP_NAME, TIRO_BG_PARTITION_CKSUM_REQ, sizeof(job),
                                &job) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Posted the message to TIRO Background worker thread ");
    } else {
        TIRO_LOG(kZoneError, "Failed to Post message to TIRO Background worker thread");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Answers the diagnostic service from the worker's result, choosing the response call by the
// request id stored in it. Failure is returned only when the result cannot be read; a send that
// fails is logged and still ends in success.
eFwkStatus TIRO_PartitionChecksumResponder(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO::Received Partition Checksum response from background worker thread");
    PartitionChecksumResult result;
    std::memset(&result, 0, sizeof(result));
    // A result shorter than the record would answer the service with made-up fields.
    if (!TIRO_ReadMsgPayload(hApp, &result, sizeof(result))) {
        TIRO_LOG(kZoneError, "Failed to read the data from the diag");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // The comparison below needs a terminated string, so the last byte is forced to zero whatever
    // the message held.
    result.requester[sizeof(result.requester) - 1] = '\0';
    // A result for another requester is consumed without an answer, since both response calls
    // below go to the diagnostic service.
    if (std::strcmp(result.requester, TIRO_DIAG_SERVICE) != 0) {
        TIRO_LOG(kZoneError, "Requester (%s) not supported at this time", result.requester);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    // Only the low byte of the transaction id goes into the answer, so 0x1234 is sent as 0x34.
    const uint8_t transaction = static_cast<uint8_t>(result.transaction_id & 0xFFu);
    // Exactly 1 counts as a computed checksum. With another value the answer carries the negative
    // status and a checksum of 0.
    const bool valid = result.result == 1;
    if (result.request_id == TIRO_DIAG_PARTITION_CHECKSUM) {
        // The checksum takes the first of two 32-bit words and the second stays 0. Together they
        // fill the 64-bit value that is logged after a positive answer.
        uint32_t answer[2] = {valid ? result.checksum : 0u, 0u};
        const int32_t sent = sendDiagResponse_31(valid ? TIRO_DIAG_STATUS_POSITIVE : TIRO_DIAG_STATUS_NEGATIVE,
                                                 transaction, answer, TIRO_DIAG_31_LENGTH);
        if (valid) {
            uint64_t shown = 0;
            std::memcpy(&shown, answer, sizeof(shown));
            if (sent == FWK_SUCCESS) {
                TIRO_LOG(kZoneInfo, "Diag PartitionChecksum  0x%llx is successfully sent to Diag module",
                         static_cast<unsigned long long>(shown));
            } else {
                TIRO_LOG(kZoneError, "Diag PartitionChecksum  is not sent, error : %d", static_cast<int>(sent));
            }
        } else if (sent == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Diag NACK  is successfully sent to Diag module");
        } else {
            TIRO_LOG(kZoneError, "Diag NACK  is not sent ,error : %d", static_cast<int>(sent));
        }
    } else if (result.request_id == TIRO_DIAG_APP_PARTITION_CHECKSUM) {
        // This request is answered with a single 32-bit word, so its length constant and response
        // call differ from those of the branch above and must be changed together with the buffer.
        const uint32_t answer = valid ? result.checksum : 0u;
        const int32_t sent = sendDiagIdResponse_179(valid ? TIRO_DIAG_STATUS_POSITIVE : TIRO_DIAG_STATUS_NEGATIVE,
                                                    transaction, &answer, TIRO_DIAG_179_LENGTH);
        if (sent == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Diag PartitionChecksum  0x%x is successfully sent to Diag module",
                     static_cast<unsigned>(answer));
        } else {
            TIRO_LOG(kZoneError, "Diag PartitionChecksum  is not sent, error : %d", static_cast<int>(sent));
        }
    } else {
        // An unknown request id gets no answer, because the id is what decides the response
        // format.
        TIRO_LOG(kZoneError, "Message ID (%d) not supported at this time", static_cast<int>(result.request_id));
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
