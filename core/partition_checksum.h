// Partition checksums asked for by the vehicle diagnostic service (requests 31 and 179): the
// main thread hands the job to "TiroBGWorkerThread" and answers the service when the worker's
// result comes back on the own queue; and the CRC-32 of a partition, image or file that the
// worker computes for the partitions it does not take from the partition library.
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

constexpr uint8_t TIRO_PARTITION_TYPE_APPLICATION = 3;

// "VS_DiagService" 31 and 179: builds the job and posts it to the background worker; the answer
// to the service follows from the responder. The read status when the request cannot be read,
// else 0.
eFwkStatus TIRO_PartitionChecksumCB(HFWKAPP hApp);
// Own queue 1041: answers the diagnostic service (positive with the checksum, negative when the
// worker failed); a requester other than "VS_DiagService" is not answered. 0; -2 when the
// result cannot be read whole.
eFwkStatus TIRO_PartitionChecksumResponder(HFWKAPP hApp);

// CRC-32 (start value all ones, no final inversion) of every byte of the file, image or block
// device at the module path; a device counts with its real size. 0, or -2 (checksum left at all
// ones) when the path is null or cannot be opened, queried or read whole.
int32_t getPartitionCksum(const char* path, uint32_t* checksum);
