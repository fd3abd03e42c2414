// Messages to "VS_DiagService". One sender per message: callers on several threads never share
// a handle or a buffer.
#include "inventory/diag_client/diag_client.h"

#include <cstring>
#include <memory>

#include "platform/mc.h"
#include "platform/nslog.h"

namespace {

// Opens the service's queue, sends one message under the service's own name and closes the queue
// again; `noSender` when the queue cannot be opened.
int32_t SendToService(uint32_t command, const void* data, uint32_t size, int32_t noSender) {
    plat::SenderPtr sender(McOpenSender(TIRO_DIAG_SERVICE));
    // The caller picks the code for an unopened queue: the answer senders pass FWK_FAILURE, the
    // other senders TIRO_DIAG_NO_SENDER.
    if (!sender) return noSender;
    return McSend(sender.get(), TIRO_DIAG_SERVICE, command, size, data);
}

// Builds one answer record and sends it whole: the payload is 4073 bytes even for an empty answer,
// and messageLength tells how many data bytes count.
int32_t SendRecord(uint32_t command, uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                   uint32_t id) {
    // The bound keeps the memcpy below inside messageBuffer: 4062 bytes pass, 4063 are refused.
    // Null data with length 0 is a valid empty answer.
    if (length > TIRO_DIAG_DATA_MAX || (data == nullptr && length != 0)) return FWK_FAILURE;
    // 4 KiB on the heap rather than the stack: callers run inside dispatcher callbacks. Value
    // initialised, so every byte after the data is zero.
    std::unique_ptr<DiagRoutineMessage> msg(new DiagRoutineMessage());
    msg->id = id;
    msg->statusCode = status;
    msg->transactionId = transactionId;
    msg->messageLength = length;
    // memcpy must not be given a null pointer, even for zero bytes, so an empty answer skips it.
    if (length != 0) std::memcpy(msg->messageBuffer, data, length);
    return SendToService(command, msg.get(), static_cast<uint32_t>(sizeof(DiagRoutineMessage)), FWK_FAILURE);
}

// An id without a row gives -1, which no uint16_t length can equal once widened, so unknown ids
// fail without a test of their own. In the response table id 27 passes with length 1 and fails
// with 2.
template <size_t N>
int32_t Validate(const DiagLengthRow (&table)[N], const void* data, uint16_t length, uint32_t id) {
    if (data == nullptr && length != 0) return FWK_FAILURE;
    return TIRO_DiagAnswerLength(table, id) == static_cast<int32_t>(length) ? FWK_SUCCESS : FWK_FAILURE;
}

// Validation runs first, so a refused answer allocates no record and opens no queue. Its failure
// code is turned into TIRO_DIAG_LENGTH_REFUSED, which lets the caller tell a wrong length from a
// queue that did not open.
int32_t TypedResponse(uint32_t status, uint8_t transactionId, const void* data, uint16_t length, uint32_t id) {
    if (validateDiagResponse(data, length, id) != FWK_SUCCESS) return TIRO_DIAG_LENGTH_REFUSED;
    return sendDiagResponsefromApptoDiag(status, transactionId, data, length, id);
}

int32_t TypedIdResponse(uint32_t status, uint8_t transactionId, const void* data, uint16_t length, uint32_t id) {
    if (validateDiagIdResponse(data, length, id) != FWK_SUCCESS) return TIRO_DIAG_LENGTH_REFUSED;
    return sendDiagIdResponsefromApptoDiag(status, transactionId, data, length, id);
}

}  // namespace

int32_t validateDiagResponse(const void* data, uint16_t length, uint32_t id) {
    return Validate(DiagResponseLengthTable, data, length, id);
}

int32_t validateDiagIdResponse(const void* data, uint16_t length, uint32_t id) {
    return Validate(DiagIdResponseLengthTable, data, length, id);
}

int32_t sendDiagResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                      uint32_t id) {
    // The id goes out twice, as the command and inside the record.
    return SendRecord(id, status, transactionId, data, length, id);
}

int32_t sendDiagIdResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                        uint32_t id) {
    // The command is the same for every id here, so only the record's id field tells which one is
    // answered.
    return SendRecord(DIAG_ID_RESPONSE, status, transactionId, data, length, id);
}

int32_t sendDTCBitfromApptoDiag(uint32_t bit, uint32_t value) {
    const DiagDtcBitMessage msg = {bit, value};
    return SendToService(DIAG_DTC_BIT_REQ, &msg, sizeof msg, TIRO_DIAG_NO_SENDER);
}

// Any status but 0 is logged as an error, TIRO_DIAG_NO_SENDER included, and is returned unchanged.
int32_t TIRO_SendDtcBitLogged(uint32_t bit, uint32_t value) {
    const int32_t status = sendDTCBitfromApptoDiag(bit, value);
    if (status == 0) {
        TIRO_LOG(29, "DID DTC bit is set");
    } else {
        TIRO_LOG(31, "Error in setting the DID DTC bit");
    }
    return status;
}

int32_t sendDiagIdfromApptoDiag(uint32_t id) {
    // One unsigned comparison covers both ends: 152 gives 0 and 229 gives 77, which pass; 230
    // gives 78, and 151 wraps to 4294967295, so both are refused.
    if (id - TIRO_DIAG_ID_REQ_FIRST > TIRO_DIAG_ID_REQ_LAST - TIRO_DIAG_ID_REQ_FIRST) return TIRO_DIAG_ID_OUT_OF_RANGE;
    return SendToService(DIAG_ID_REQ, &id, sizeof id, TIRO_DIAG_NO_SENDER);
}

int32_t sendOutboundDiagRequestfromApptoDiag(const VSOutboundDiagRequest* request,
                                             const VSOutboundDiagContext* context) {
    if (request == nullptr || context == nullptr) return FWK_FAILURE;
    // Both structs are packed, so the context starts right at offset 4103 and the message is 4207
    // bytes long.
    const size_t size = sizeof(VSOutboundDiagRequest) + sizeof(VSOutboundDiagContext);
    // The buffer starts uninitialised; the two copies together fill every byte of it.
    std::unique_ptr<uint8_t[]> msg(new uint8_t[size]);
    std::memcpy(msg.get(), request, sizeof(VSOutboundDiagRequest));
    std::memcpy(msg.get() + sizeof(VSOutboundDiagRequest), context, sizeof(VSOutboundDiagContext));
    return SendToService(DIAG_OUTBOUND_REQ, msg.get(), static_cast<uint32_t>(size), TIRO_DIAG_NO_SENDER);
}

// The typed answer senders, one per table row.
#define TIRO_DIAG_DEFINE_RESPONSE_SENDER(ID, LEN)                                                              \
    int32_t sendDiagResponse_##ID(uint32_t status, uint8_t transactionId, const void* data, uint16_t length) { \
        return TypedResponse(status, transactionId, data, length, ID);                                         \
    }
// LEN is unused here but has to be taken, since the lists pass two arguments per row. ROW(179, 4)
// becomes sendDiagIdResponse_179.
#define TIRO_DIAG_DEFINE_ID_RESPONSE_SENDER(ID, LEN)                                                             \
    int32_t sendDiagIdResponse_##ID(uint32_t status, uint8_t transactionId, const void* data, uint16_t length) { \
        return TypedIdResponse(status, transactionId, data, length, ID);                                         \
    }
// A row added to a list in the header gets its sender here without further edits; an id listed
// twice in one list would define the same function twice and not compile.
TIRO_DIAG_RESPONSE_LENGTHS(TIRO_DIAG_DEFINE_RESPONSE_SENDER)
TIRO_DIAG_ID_RESPONSE_LENGTHS(TIRO_DIAG_DEFINE_ID_RESPONSE_SENDER)
