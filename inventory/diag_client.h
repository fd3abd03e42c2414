// The diagnostic-service client: the answer record exchanged with "VS_DiagService" and the two
// typed answer senders the main thread uses for partition checksums. Each send opens its own
// sender, sends one 4073-byte record and closes the sender again on the caller's thread; the
// client keeps no state and never logs (callers do).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fwk_types.h"

#define TIRO_DIAG_SERVICE "VS_DiagService"

enum : uint32_t {
    DIAG_ID_RESPONSE = 0xF007,  // answers of the ids 152 to 229 (the id stands in the payload)
};

// Answer status of a DiagRoutineMessage.
enum : uint32_t {
    TIRO_DIAG_STATUS_POSITIVE = 0,
    TIRO_DIAG_STATUS_NEGATIVE = 128,
};

constexpr size_t TIRO_DIAG_MSG_SIZE = 4073;
constexpr size_t TIRO_DIAG_DATA_MAX = 4062;

// Request from the service and answer to it; packed, little-endian.
#pragma pack(push, 1)
struct DiagRoutineMessage {
    uint32_t id;                // the answered id (a request carries its id as the command)
    uint32_t statusCode;        // 0 positive, 128 negative
    uint8_t transactionId;      // copied from the request into its answer
    uint16_t messageLength;     // valid bytes of messageBuffer
    uint8_t messageBuffer[TIRO_DIAG_DATA_MAX];
};
#pragma pack(pop)
static_assert(sizeof(DiagRoutineMessage) == TIRO_DIAG_MSG_SIZE, "a diagnostic record is 4073 bytes");
static_assert(offsetof(DiagRoutineMessage, transactionId) == 8, "layout");
static_assert(offsetof(DiagRoutineMessage, messageLength) == 9, "layout");
static_assert(offsetof(DiagRoutineMessage, messageBuffer) == 11, "layout");

// Exact answer lengths of the two ids answered here.
constexpr uint16_t TIRO_DIAG_31_LENGTH = 8;   // {u32 checksum; u32 0}
constexpr uint16_t TIRO_DIAG_179_LENGTH = 4;  // u32 checksum

// Low-level senders: a zeroed record {id, status, transactionId, length} with `length` bytes of
// data, sent under the id itself (first) or under DIAG_ID_RESPONSE (second). -2 when the sender
// cannot be opened or length exceeds TIRO_DIAG_DATA_MAX (or data is null with a length), else
// the send status.
int32_t sendDiagResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                      uint32_t id);
int32_t sendDiagIdResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                        uint32_t id);

// Typed answer senders: 1 (nothing sent) when the length is not the id's answer length or data
// is null with a length; -2 when the sender cannot be opened; otherwise the send status.
int32_t sendDiagResponse_31(uint32_t status, uint8_t transactionId, const void* data, uint16_t length);
int32_t sendDiagIdResponse_179(uint32_t status, uint8_t transactionId, const void* data, uint16_t length);
