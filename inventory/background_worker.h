// The background worker "TiroBGWorkerThread": partition-checksum jobs from the queue of its own
// name, one at a time in arrival order, each answered to the main thread's queue "ZURIDIZ_ORA".
// The main thread never waits for it: it posts the job and answers the diagnostic service when
// the result comes back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fwk_types.h"

// TIRO_BG_PARTITION_CKSUM_REQ (1040) to "TiroBGWorkerThread".
struct PartitionChecksumJob {
    char requester[64];        // sender of the diagnostic request, terminated
    uint32_t transaction_id;   // the request's transaction byte, widened
    uint8_t partition_type;    // request 31: first data byte; request 179: 3 (application)
    uint8_t pad69[3];
    uint32_t request_id;       // 31 or 179
};
static_assert(sizeof(PartitionChecksumJob) == 76, "the job is a 76-byte message");
static_assert(offsetof(PartitionChecksumJob, transaction_id) == 64, "layout");
static_assert(offsetof(PartitionChecksumJob, partition_type) == 68, "layout");
static_assert(offsetof(PartitionChecksumJob, request_id) == 72, "layout");

// TIRO_BG_PARTITION_CKSUM_RESP (1041) from the worker to "ZURIDIZ_ORA".
struct PartitionChecksumResult {
    char requester[64];
    uint32_t transaction_id;
    uint32_t request_id;
    uint32_t checksum;
    uint8_t result;            // 1 valid, 0 failed
    uint8_t pad77[3];
};
static_assert(sizeof(PartitionChecksumResult) == 80, "the result is an 80-byte message");
static_assert(offsetof(PartitionChecksumResult, request_id) == 68, "layout");
static_assert(offsetof(PartitionChecksumResult, checksum) == 72, "layout");
static_assert(offsetof(PartitionChecksumResult, result) == 76, "layout");

// Partition types of a job.
enum : uint32_t {
    TIRO_PARTITION_TYPE_MLO = 1,          // boot loader, from the partition library
    TIRO_PARTITION_TYPE_MUSICDATA = 2,
    TIRO_PARTITION_TYPE_APPLICATION = 3,  // the active application partition
    TIRO_PARTITION_TYPE_VOICE = 4,
    TIRO_PARTITION_TYPE_NAV_VOICE = 5,
    TIRO_PARTITION_TYPE_MAP = 6,
    TIRO_PARTITION_TYPE_MAP_EXT = 7,
    TIRO_PARTITION_TYPE_IFS = 8,          // operating-system image, from the partition library
};

// Thread body: owns the queue "TiroBGWorkerThread" and serves it for the life of the process.
// Returns only when the queue cannot be opened (no job is served then).
void* TIRO_background_worker(void* arg);

// Takes the next message from the worker's receiver and serves it: a 76-byte job (1040) is
// answered with a result (1041) to "ZURIDIZ_ORA"; anything else is logged and dropped. False
// when the receive failed (on this platform: the receiver was closed), true otherwise.
bool TIRO_BGWorker_ServeNext(HMCRECEIVER receiver);

// Checksum of a partition type: the partition library's for 1 (boot loader) and 8 (operating
// system), the cache file's or the image CRC for 2 to 7 (a computed CRC is written to the cache).
// 0 with the checksum; -2 with the checksum 0 on failure and for any other type, which touches no
// file.
int32_t TIRO_GetPartitionChecksum(uint32_t partitionType, uint32_t* crc);
