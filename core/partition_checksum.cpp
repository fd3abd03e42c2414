// Partition checksums for the diagnostic service and the CRC-32 of a partition.
#include "core/partition_checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/msg_payload.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/raw_store/crc32.h"
#include "platform/files.h"
#include "platform/fwk.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

const size_t kBlockSize = 512;
const uint64_t kBlocksPerRead = 32;
const size_t kBufferSize = 16 * 1024;

#ifndef O_LARGEFILE
#define O_LARGEFILE 0
#endif

void CopyName(char (&out)[64], const char* name) {
    std::memset(out, 0, sizeof(out));
    if (name != nullptr) std::strncpy(out, name, sizeof(out) - 1);
}
}  // namespace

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
    std::memset(&job, 0, sizeof(job));
    CopyName(job.requester, FwkGetMsgSrc(hApp));
    job.transaction_id = request->transactionId;
    job.request_id = FwkGetMsgProtocol(hApp);
    job.partition_type =
        job.request_id == TIRO_DIAG_PARTITION_CHECKSUM ? request->messageBuffer[0] : TIRO_PARTITION_TYPE_APPLICATION;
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
    result.requester[sizeof(result.requester) - 1] = '\0';
    if (std::strcmp(result.requester, TIRO_DIAG_SERVICE) != 0) {
        TIRO_LOG(kZoneError, "Requester (%s) not supported at this time", result.requester);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    const uint8_t transaction = static_cast<uint8_t>(result.transaction_id & 0xFFu);
    const bool valid = result.result == 1;
    if (result.request_id == TIRO_DIAG_PARTITION_CHECKSUM) {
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
        TIRO_LOG(kZoneError, "Message ID (%d) not supported at this time", static_cast<int>(result.request_id));
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

int32_t getPartitionCksum(const char* path, uint32_t* checksum) {
    TIRO_LOG(kZoneTrace, "+");
    uint32_t crc = CRC32_INITIAL;
    if (checksum != nullptr) *checksum = crc;
    if (path == nullptr || checksum == nullptr) {
        TIRO_LOG(kZoneError, "src is a Null pointer");
        return FWK_FAILURE;
    }
    const plat::Fd src = plat::Open(path, O_RDONLY | O_LARGEFILE);
    if (!src) {
        TIRO_LOG(kZoneError, "Cann't open src to read data");
        return FWK_FAILURE;
    }
    struct stat st;
    if (fstat(src.get(), &st) != 0) {
        TIRO_LOG(kZoneError, "Failed Get input file");
        return FWK_FAILURE;
    }
    // A block device reports no size of its own in its status.
    const uint64_t size = S_ISBLK(st.st_mode) ? plat::DeviceSize(path) : static_cast<uint64_t>(st.st_size);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBufferSize]);
    uint64_t remaining = size;
    uint64_t block = 0;
    while (remaining >= kBlockSize) {
        const uint64_t count = std::min<uint64_t>(kBlocksPerRead, remaining / kBlockSize);
        const int got = readblock(src.get(), kBlockSize, static_cast<unsigned>(block), static_cast<int>(count),
                                  buffer.get());
        if (got < 0 || static_cast<uint64_t>(got) != count) {
            TIRO_LOG(kZoneError, "Can't read data from buffer");
            return FWK_FAILURE;
        }
        crc = crc32UpdateBuffer(crc, buffer.get(), count * kBlockSize);
        block += count;
        remaining -= count * kBlockSize;
    }
    if (remaining > 0) {
        if (lseek(src.get(), static_cast<off_t>(block * kBlockSize), SEEK_SET) < 0) {
            TIRO_LOG(kZoneError, "Cann't seek %s to read data", path);
            return FWK_FAILURE;
        }
        const ssize_t got = read(src.get(), buffer.get(), kBufferSize);
        // Fewer bytes than the size promised would be a checksum of part of the partition.
        if (got < 0 || static_cast<uint64_t>(got) < remaining) {
            TIRO_LOG(kZoneError, "Can't read data from buffer");
            return FWK_FAILURE;
        }
        crc = crc32UpdateBuffer(crc, buffer.get(), static_cast<size_t>(remaining));
    }
    *checksum = crc;
    TIRO_LOG(kZoneInfo, "The partition CRC value is 0x%x", static_cast<unsigned>(crc));
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
