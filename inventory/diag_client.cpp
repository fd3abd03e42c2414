// Answers to "VS_DiagService". One sender per message: callers on several threads never share
// a handle or a buffer.
#include "inventory/diag_client.h"

#include <cstring>
#include <memory>

#include "platform/mc.h"

namespace {

int32_t SendRecord(uint32_t command, uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                   uint32_t id) {
    if (length > TIRO_DIAG_DATA_MAX || (data == nullptr && length != 0)) return FWK_FAILURE;
    // 4 KiB on the heap rather than the stack: callers run inside dispatcher callbacks.
    std::unique_ptr<DiagRoutineMessage> msg(new DiagRoutineMessage());
    std::memset(msg.get(), 0, sizeof(DiagRoutineMessage));
    msg->id = id;
    msg->statusCode = status;
    msg->transactionId = transactionId;
    msg->messageLength = length;
    if (length != 0) std::memcpy(msg->messageBuffer, data, length);
    plat::SenderPtr sender(McOpenSender(TIRO_DIAG_SERVICE));
    if (!sender) return FWK_FAILURE;
    return McSend(sender.get(), TIRO_DIAG_SERVICE, command, static_cast<uint32_t>(sizeof(DiagRoutineMessage)),
                  msg.get());
}

// A length that is not the id's answer length is refused before anything is opened.
bool Valid(const void* data, uint16_t length, uint16_t expected) {
    if (data == nullptr && length != 0) return false;
    return length == expected;
}

}  // namespace

int32_t sendDiagResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                      uint32_t id) {
    return SendRecord(id, status, transactionId, data, length, id);
}

int32_t sendDiagIdResponsefromApptoDiag(uint32_t status, uint8_t transactionId, const void* data, uint16_t length,
                                        uint32_t id) {
    return SendRecord(DIAG_ID_RESPONSE, status, transactionId, data, length, id);
}

int32_t sendDiagResponse_31(uint32_t status, uint8_t transactionId, const void* data, uint16_t length) {
    if (!Valid(data, length, TIRO_DIAG_31_LENGTH)) return 1;
    return sendDiagResponsefromApptoDiag(status, transactionId, data, length, 31);
}

int32_t sendDiagIdResponse_179(uint32_t status, uint8_t transactionId, const void* data, uint16_t length) {
    if (!Valid(data, length, TIRO_DIAG_179_LENGTH)) return 1;
    return sendDiagIdResponsefromApptoDiag(status, transactionId, data, length, 179);
}
