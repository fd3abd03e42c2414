// The background worker: partition-checksum jobs, answered to the main thread.
#include "inventory/background_worker.h"

#include <cstring>
#include <string>

#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "inventory/checksum_cache.h"
#include "inventory/partition_crc.h"
#include "platform/mc.h"
#include "platform/mmcfg.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// The boot loader and the operating-system image come from the partition library, which gives
// 0 for a checksum it could not take.
int32_t PlatformChecksum(uint32_t (*get)(), const char* what, uint32_t* crc) {
    const uint32_t value = get();
    if (value == 0) {
        TIRO_LOG(kZoneError, "DOZOZO::CRC for %s read FAILED", what);
        return -2;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO::CRC for %s is 0x%x", what, static_cast<unsigned>(value));
    *crc = value;
    return 0;
}

// A component with a cache file: the cached checksum while it still describes the installed
// component, else the CRC of its image, which then becomes the cached one.
int32_t CachedOrComputed(uint32_t type, uint32_t* crc) {
    uint32_t value = 0;
    if (TIRO_ReadChecSumfrmFile(&value, type) == 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO::CRC for partition type %d is 0x%x", static_cast<int>(type),
                 static_cast<unsigned>(value));
        *crc = value;
        return 0;
    }
    const std::string image = TIRO_ChecksumImagePath(type);
    if (getPartitionCksum(image.c_str(), &value) != 0) {
        TIRO_LOG(kZoneError, "getPartitionCksum Failed, Didn't get checksum value for %s", image.c_str());
        return -2;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO::CRC for %s is 0x%x", image.c_str(), static_cast<unsigned>(value));
    // A cache file that cannot be written costs the next request a computation, nothing more.
    Write_Checksum_File(type, value);
    *crc = value;
    return 0;
}

void Serve(const PartitionChecksumJob& job) {
    PartitionChecksumResult result;
    std::memset(&result, 0, sizeof(result));
    // The job's name may come without its terminator.
    std::memcpy(result.requester, job.requester, strnlen(job.requester, sizeof(result.requester) - 1));
    result.transaction_id = job.transaction_id;
    result.request_id = job.request_id;
    uint32_t crc = 0;
    const bool ok = TIRO_GetPartitionChecksum(job.partition_type, &crc) == 0;
    result.checksum = ok ? crc : 0;
    result.result = ok ? 1 : 0;
    if (TIRO_SendMessageToQueue(TIRO_APP_NAME, TIRO_APP_NAME, TIRO_BG_PARTITION_CKSUM_RESP, sizeof(result),
                                &result) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Posted the message back to framework thread ");
    } else {
        TIRO_LOG(kZoneError, "Failed to Post the message back to framework thread");
    }
}

}  // namespace

int32_t TIRO_GetPartitionChecksum(uint32_t partitionType, uint32_t* crc) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO::Received Get Partition Checksum request of type = %d", static_cast<int>(partitionType));
    if (crc == nullptr) return -2;
    *crc = 0;
    int32_t status = -2;
    switch (partitionType) {
        case TIRO_PARTITION_TYPE_MLO:
            status = PlatformChecksum(mmc_get_mlo_checksum, "MLO", crc);
            break;
        case TIRO_PARTITION_TYPE_IFS:
            status = PlatformChecksum(mmc_get_ifs_checksum, "IFS", crc);
            break;
        case TIRO_PARTITION_TYPE_MUSICDATA:
        case TIRO_PARTITION_TYPE_APPLICATION:
        case TIRO_PARTITION_TYPE_VOICE:
        case TIRO_PARTITION_TYPE_NAV_VOICE:
        case TIRO_PARTITION_TYPE_MAP:
        case TIRO_PARTITION_TYPE_MAP_EXT:
            status = CachedOrComputed(partitionType, crc);
            break;
        default:
            TIRO_LOG(kZoneError, "unknown partition type  %d", static_cast<int>(partitionType));
            break;
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

bool TIRO_BGWorker_ServeNext(HMCRECEIVER receiver) {
    char src[FWK_NAME_MAX] = {};
    uint32_t command = 0;
    if (McReceive(receiver, src, sizeof(src), &command, nullptr, 0) != FWK_SUCCESS) return false;
    PartitionChecksumJob job;
    std::memset(&job, 0, sizeof(job));
    uint32_t length = 0;
    const eFwkStatus got = McGetData(receiver, &job, sizeof(job), &length);
    if (got != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "No Data Received - Status(%d)", static_cast<int>(got));
        return true;
    }
    TIRO_LOG(kZoneInfo, "Received message with command ID %d and corresponding data", static_cast<int>(command));
    if (command != TIRO_BG_PARTITION_CKSUM_REQ) {
        TIRO_LOG(kZoneError, "Unknown request ID : %d", static_cast<int>(command));
        return true;
    }
    // A job of another length is not one: its fields would be guessed.
    if (length != sizeof(job)) {
        TIRO_LOG(kZoneError, "Partition checksum job from %s dropped: %u bytes, not %u", src,
                 static_cast<unsigned>(length), static_cast<unsigned>(sizeof(job)));
        return true;
    }
    Serve(job);
    return true;
}

void* TIRO_background_worker(void*) {
    HMCRECEIVER receiver = McOpenReceiver(TIRO_BGWORKER_THREAD_NAME);
    if (receiver == nullptr) {
        TIRO_LOG(kZoneError, "Error: Creating receiving handle");
        return nullptr;
    }
    TIRO_LOG(kZoneInfo, "Success: Creating receiving handle");
    // The receiver is this thread's alone and never closed, so a failed receive is only
    // repeated.
    for (;;) TIRO_BGWorker_ServeNext(receiver);
}
