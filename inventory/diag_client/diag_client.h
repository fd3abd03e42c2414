// The diagnostic-service client: everything the module sends to the vehicle diagnostic service
// "VS_DiagService". Answers to the service's requests (under the answered id itself, or under
// DIAG_ID_RESPONSE for the ids 152 to 229), trouble-code bits, id requests and requests for other
// ECUs on the vehicle networks.
//
// Each send opens its own sender, sends one message and closes the sender again on the caller's
// thread; the client keeps no state, never logs and never retries (callers log the result). The
// main thread, the install and channel threads and the inventory thread send at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fwk_types.h"

#define TIRO_DIAG_SERVICE "VS_DiagService"

// Commands to "VS_DiagService" besides the answers, which go out under the answered id itself.
enum : uint32_t {
    DIAG_ID_REQ = 0xF005,        // u32 diagnostic id, 152 to 229
    DIAG_ID_RESPONSE = 0xF007,   // DiagRoutineMessage of an id 152 to 229 (the id stands in the payload)
    DIAG_DTC_BIT_REQ = 0xF008,   // DiagDtcBitMessage
    DIAG_OUTBOUND_REQ = 0xF009,  // VSOutboundDiagRequest followed by VSOutboundDiagContext
};

// Answer status of a DiagRoutineMessage.
enum : uint32_t {
    TIRO_DIAG_STATUS_POSITIVE = 0,
    TIRO_DIAG_STATUS_NEGATIVE = 128,
};

// Results of the senders besides the send status (0 is success; any other value is a failure).
enum : int32_t {
    TIRO_DIAG_LENGTH_REFUSED = 1,    // typed answer senders: not the id's answer length, nothing sent
    TIRO_DIAG_NO_SENDER = 2,         // trouble-code, id-request and outbound senders: no service queue
    TIRO_DIAG_ID_OUT_OF_RANGE = 9,   // id request outside 152 to 229, nothing sent
};

constexpr size_t TIRO_DIAG_MSG_SIZE = 4073;
constexpr size_t TIRO_DIAG_DATA_MAX = 4062;
constexpr uint32_t TIRO_DIAG_ID_REQ_FIRST = 152;
constexpr uint32_t TIRO_DIAG_ID_REQ_LAST = 229;

#pragma pack(push, 1)

// Request from the service and answer to it; packed, little-endian.
struct DiagRoutineMessage {
    uint32_t id;                // the answered id (a request carries its id as the command)
    uint32_t statusCode;        // 0 positive, 128 negative
    uint8_t transactionId;      // copied from the request into its answer
    uint16_t messageLength;     // valid bytes of messageBuffer; every byte after them is zero in an answer
    uint8_t messageBuffer[TIRO_DIAG_DATA_MAX];
};

// DIAG_DTC_BIT_REQ: one of the module's diagnostic trouble-code bits.
struct DiagDtcBitMessage {
    uint32_t bit;
    uint32_t value;  // 1 sets the bit, 0 clears it
};

// A request for another ECU (or the head unit itself), carried by the service onto the vehicle
// network; the answer comes back from "VS_OutBoundDiagService" to the reply queue of the context.
constexpr size_t TIRO_OUTBOUND_DATA_MAX = 4095;
struct VSOutboundDiagRequest {
    uint16_t ADataBufferLength;  // length of the UDS request in ADataBuffer
    uint8_t SourceAddress;       // 0xD0, the head unit
    uint8_t TargetAddress;       // low byte of the ECU address
    uint8_t reserved[4];         // zero
    uint8_t ADataBuffer[TIRO_OUTBOUND_DATA_MAX];  // the UDS request, zero after its length
};
struct VSOutboundDiagContext {
    char ReplyQueueName[100];    // NUL-terminated ("ZURIDIZ_ORA")
    uint32_t AppID;              // echoed in the answer
};

// A row of a length table: the exact length of the answer to an id.
struct DiagLengthRow {
    uint32_t id;
    uint16_t length;
};

#pragma pack(pop)

static_assert(sizeof(DiagRoutineMessage) == TIRO_DIAG_MSG_SIZE, "a diagnostic record is 4073 bytes");
static_assert(offsetof(DiagRoutineMessage, transactionId) == 8, "layout");
static_assert(offsetof(DiagRoutineMessage, messageLength) == 9, "layout");
static_assert(offsetof(DiagRoutineMessage, messageBuffer) == 11, "layout");
static_assert(sizeof(DiagDtcBitMessage) == 8, "a trouble-code bit message is 8 bytes");
static_assert(sizeof(VSOutboundDiagRequest) == 4103, "an outbound request is 4103 bytes");
static_assert(offsetof(VSOutboundDiagRequest, TargetAddress) == 3, "layout");
static_assert(offsetof(VSOutboundDiagRequest, ADataBuffer) == 8, "layout");
static_assert(sizeof(VSOutboundDiagContext) == 104, "an outbound context is 104 bytes");
static_assert(offsetof(VSOutboundDiagContext, AppID) == 100, "layout");
static_assert(sizeof(DiagLengthRow) == 6, "a length-table row is 6 bytes");

// ---- Length tables --------------------------------------------------------------------------------
// Each table is written once, here, as ROW(id, exact answer length) entries grouped by length; the
// table arrays, the validators and every typed answer sender are made from these lists, so an id
// and its length cannot differ between them.

// Ids answered under their own command id.
#define TIRO_DIAG_RESPONSE_LENGTHS(ROW)                                                                              \
    ROW(16, 0) ROW(20, 0) ROW(21, 0) ROW(22, 0) ROW(24, 0) ROW(25, 0) ROW(28, 0) ROW(29, 0) ROW(30, 0) ROW(33, 0)    \
    ROW(35, 0) ROW(36, 0) ROW(37, 0) ROW(38, 0) ROW(45, 0) ROW(47, 0) ROW(48, 0) ROW(49, 0) ROW(50, 0) ROW(51, 0)    \
    ROW(52, 0) ROW(53, 0) ROW(54, 0) ROW(56, 0) ROW(58, 0) ROW(60, 0) ROW(61, 0) ROW(62, 0) ROW(63, 0) ROW(64, 0)    \
    ROW(66, 0) ROW(68, 0) ROW(69, 0) ROW(70, 0) ROW(73, 0) ROW(74, 0) ROW(75, 0) ROW(76, 0) ROW(77, 0) ROW(78, 0)    \
    ROW(79, 0) ROW(80, 0) ROW(81, 0) ROW(82, 0) ROW(83, 0) ROW(85, 0) ROW(86, 0) ROW(88, 0) ROW(89, 0) ROW(91, 0)    \
    ROW(92, 0) ROW(93, 0) ROW(94, 0) ROW(95, 0) ROW(96, 0) ROW(97, 0) ROW(99, 0) ROW(100, 0) ROW(101, 0)             \
    ROW(103, 0) ROW(104, 0) ROW(105, 0) ROW(106, 0) ROW(107, 0) ROW(109, 0) ROW(110, 0) ROW(112, 0) ROW(114, 0)      \
    ROW(115, 0) ROW(116, 0) ROW(117, 0) ROW(118, 0) ROW(119, 0) ROW(121, 0) ROW(122, 0) ROW(123, 0) ROW(124, 0)      \
    ROW(125, 0) ROW(126, 0) ROW(127, 0) ROW(129, 0) ROW(130, 0) ROW(131, 0) ROW(132, 0) ROW(133, 0) ROW(134, 0)      \
    ROW(135, 0) ROW(138, 0) ROW(139, 0) ROW(140, 0) ROW(141, 0) ROW(142, 0) ROW(143, 0) ROW(144, 0) ROW(147, 0)      \
    ROW(6001, 0) ROW(6003, 0) ROW(6004, 0) ROW(6005, 0) ROW(6008, 0) ROW(6011, 0) ROW(6012, 0)                       \
    ROW(27, 1) ROW(34, 1) ROW(44, 1) ROW(46, 1) ROW(84, 1) ROW(6006, 1) ROW(6007, 1)                                 \
    ROW(40, 2) ROW(41, 2) ROW(42, 2) ROW(43, 2) ROW(120, 2)                                                          \
    ROW(23, 3) ROW(55, 3) ROW(136, 3)                                                                                \
    ROW(26, 4) ROW(32, 4) ROW(65, 4) ROW(67, 4) ROW(111, 4) ROW(113, 4)                                              \
    ROW(39, 6) ROW(59, 6) ROW(102, 6)                                                                                \
    ROW(98, 7)                                                                                                       \
    ROW(31, 8) ROW(87, 8) ROW(108, 8) ROW(145, 8) ROW(146, 8)                                                        \
    ROW(57, 12) ROW(6013, 12)                                                                                        \
    ROW(6009, 16) ROW(6010, 16) ROW(6014, 16)                                                                        \
    ROW(90, 18)                                                                                                      \
    ROW(17, 24) ROW(18, 24) ROW(19, 24)                                                                              \
    ROW(71, 32) ROW(137, 32)                                                                                         \
    ROW(151, 241)                                                                                                    \
    ROW(72, 253) ROW(6002, 253)                                                                                      \
    ROW(149, 384) ROW(150, 384)

// Ids answered under DIAG_ID_RESPONSE.
#define TIRO_DIAG_ID_RESPONSE_LENGTHS(ROW)                                                                           \
    ROW(152, 1) ROW(153, 1) ROW(158, 1) ROW(164, 1) ROW(167, 1) ROW(176, 1) ROW(183, 1) ROW(184, 1) ROW(185, 1)      \
    ROW(186, 1) ROW(188, 1) ROW(189, 1) ROW(191, 1) ROW(199, 1) ROW(218, 1) ROW(219, 1) ROW(223, 1) ROW(226, 1)      \
    ROW(182, 2) ROW(193, 2) ROW(222, 2) ROW(225, 2)                                                                  \
    ROW(187, 3)                                                                                                      \
    ROW(179, 4) ROW(194, 4) ROW(196, 4) ROW(197, 4) ROW(198, 4)                                                      \
    ROW(227, 5)                                                                                                      \
    ROW(180, 6) ROW(181, 6)                                                                                          \
    ROW(192, 16) ROW(211, 16) ROW(229, 16)                                                                           \
    ROW(175, 24) ROW(203, 24) ROW(208, 24) ROW(209, 24) ROW(210, 24)                                                 \
    ROW(157, 32) ROW(174, 32) ROW(215, 32) ROW(220, 32) ROW(221, 32) ROW(224, 32)                                    \
    ROW(228, 100)                                                                                                    \
    ROW(216, 128) ROW(217, 128)

// Terminator ids: the last row of each table {id, 0}; they never validate.
constexpr uint32_t TIRO_DIAG_RESPONSE_TERMINATOR = 128;
constexpr uint32_t TIRO_DIAG_ID_RESPONSE_TERMINATOR = 230;

#define TIRO_DIAG_LENGTH_ROW(ID, LEN) {ID, LEN},
inline constexpr DiagLengthRow DiagResponseLengthTable[] = {
    TIRO_DIAG_RESPONSE_LENGTHS(TIRO_DIAG_LENGTH_ROW){TIRO_DIAG_RESPONSE_TERMINATOR, 0}};
inline constexpr DiagLengthRow DiagIdResponseLengthTable[] = {
    TIRO_DIAG_ID_RESPONSE_LENGTHS(TIRO_DIAG_LENGTH_ROW){TIRO_DIAG_ID_RESPONSE_TERMINATOR, 0}};
#undef TIRO_DIAG_LENGTH_ROW

// The answer length of `id` in a length table; -1 when the id has no row. The search stops at the
// terminator, the last row.
template <size_t N>
constexpr int32_t TIRO_DiagAnswerLength(const DiagLengthRow (&table)[N], uint32_t id) {
    for (size_t i = 0; i + 1 < N; ++i) {
        if (table[i].id == id) return table[i].length;
    }
    return -1;
}

// A terminator id among the rows would end the search early and hide the rows behind it.
template <size_t N>
constexpr bool TIRO_DiagTerminatorLast(const DiagLengthRow (&table)[N], uint32_t terminator) {
    for (size_t i = 0; i + 1 < N; ++i) {
        if (table[i].id == terminator) return false;
    }
    return table[N - 1].id == terminator && table[N - 1].length == 0;
}
static_assert(TIRO_DiagTerminatorLast(DiagResponseLengthTable, TIRO_DIAG_RESPONSE_TERMINATOR), "terminator row");
static_assert(TIRO_DiagTerminatorLast(DiagIdResponseLengthTable, TIRO_DIAG_ID_RESPONSE_TERMINATOR), "terminator row");

// Answer lengths of the partition checksums, as the main thread builds them.
static_assert(TIRO_DiagAnswerLength(DiagResponseLengthTable, 31) >= 0, "31 is answered");
static_assert(TIRO_DiagAnswerLength(DiagIdResponseLengthTable, 179) >= 0, "179 is answered");
constexpr uint16_t TIRO_DIAG_31_LENGTH = static_cast<uint16_t>(TIRO_DiagAnswerLength(DiagResponseLengthTable, 31));
constexpr uint16_t TIRO_DIAG_179_LENGTH =
    static_cast<uint16_t>(TIRO_DiagAnswerLength(DiagIdResponseLengthTable, 179));

// ---- Validators -----------------------------------------------------------------------------------
// 0 when the id has a row and `length` is its answer length; -2 when data is null with a length,
// the id has no row (the terminator ids included) or the length differs.
int32_t validateDiagResponse(const void* data, uint16_t length, uint32_t id);
int32_t validateDiagIdResponse(const void* data, uint16_t length, uint32_t id);

// ---- Low-level senders ----------------------------------------------------------------------------
// Answers: a zeroed record {id, status, transactionId, length} with `length` bytes of data, sent
// under the id itself (first) or under DIAG_ID_RESPONSE (second). -2 when the sender cannot be
// opened, or when length exceeds TIRO_DIAG_DATA_MAX or data is null with a length (nothing is
// sent then); otherwise the send status. The length is not checked against the tables here.
int32_t sendDiagResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                      uint32_t id);
int32_t sendDiagIdResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                        uint32_t id);
// DIAG_DTC_BIT_REQ {bit, value}: TIRO_DIAG_NO_SENDER when the sender cannot be opened, otherwise
// the send status.
int32_t sendDTCBitfromApptoDiag(uint32_t bit, uint32_t value);
// sendDTCBitfromApptoDiag with its outcome logged: "DID DTC bit is set" after a successful send,
// "Error in setting the DID DTC bit" after a failed one. The send status.
int32_t TIRO_SendDtcBitLogged(uint32_t bit, uint32_t value);
// DIAG_ID_REQ: TIRO_DIAG_ID_OUT_OF_RANGE without opening anything for an id outside 152 to 229;
// TIRO_DIAG_NO_SENDER when the sender cannot be opened; otherwise the send status.
int32_t sendDiagIdfromApptoDiag(uint32_t id);
// DIAG_OUTBOUND_REQ: the 4103 bytes of the request followed by the 104 of the context, byte for
// byte. -2 (nothing sent) when either is null; TIRO_DIAG_NO_SENDER when the sender cannot be
// opened; otherwise the send status.
int32_t sendOutboundDiagRequestfromApptoDiag(const VSOutboundDiagRequest* request,
                                             const VSOutboundDiagContext* context);

// ---- Typed answer senders -------------------------------------------------------------------------
// One per row of each table: sendDiagResponse_<id> (validateDiagResponse, then
// sendDiagResponsefromApptoDiag) and sendDiagIdResponse_<id> (validateDiagIdResponse, then
// sendDiagIdResponsefromApptoDiag). TIRO_DIAG_LENGTH_REFUSED (nothing sent) when the length is not
// the id's answer length or data is null with a length; -2 when the sender cannot be opened;
// otherwise the send status.
#define TIRO_DIAG_DECLARE_RESPONSE_SENDER(ID, LEN) \
    int32_t sendDiagResponse_##ID(uint32_t status, uint8_t transactionId, const void* data, uint16_t length);
#define TIRO_DIAG_DECLARE_ID_RESPONSE_SENDER(ID, LEN) \
    int32_t sendDiagIdResponse_##ID(uint32_t status, uint8_t transactionId, const void* data, uint16_t length);
TIRO_DIAG_RESPONSE_LENGTHS(TIRO_DIAG_DECLARE_RESPONSE_SENDER)
TIRO_DIAG_ID_RESPONSE_LENGTHS(TIRO_DIAG_DECLARE_ID_RESPONSE_SENDER)
#undef TIRO_DIAG_DECLARE_RESPONSE_SENDER
#undef TIRO_DIAG_DECLARE_ID_RESPONSE_SENDER
