// The outbound diagnostic channel: the inventory's requests to the vehicle's ECUs (presence,
// trouble codes, DID values, the head unit's data-blob DIDs), carried by "VS_DiagService", and
// their answers from "VS_OutBoundDiagService", which the main thread sorts and hands on:
// presence, trouble-code and data-blob answers as messages to the inventory thread, the answer to
// the one DID request outstanding straight to the inventory writer waiting for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inventory/diag_client/diag_client.h"
#include "platform/fwk_types.h"

#define TIRO_OUTBOUND_DIAG_SERVICE "VS_OutBoundDiagService"

// UDS services and the DIDs the inventory asks for.
enum : uint8_t {
    TIRO_UDS_READ_DID = 0x22,           // ReadDataByIdentifier
    TIRO_UDS_READ_DID_POSITIVE = 0x62,
    TIRO_UDS_READ_DTC = 0x19,           // ReadDTCInformation
    TIRO_UDS_READ_DTC_POSITIVE = 0x59,
    TIRO_UDS_NEGATIVE = 0x7F,           // 7F, the refused service, the reason
    TIRO_UDS_DTC_BY_STATUS_MASK = 0x02,
    TIRO_UDS_DTC_STATUS_MASK = 0x08,
};
constexpr uint16_t TIRO_PRESENCE_DID = 0xD100;
constexpr uint8_t TIRO_HEAD_UNIT_ADDRESS = 0xD0;  // source of every request; target of the data-blob DIDs
constexpr uint32_t TIRO_OUTBOUND_STATUS_OK = 0;
constexpr uint32_t TIRO_OUTBOUND_STATUS_NO_ANSWER = 2;

// The head unit's four data-blob DIDs, requested in this order after every ODL read. Each AppID
// is the DID written in hexadecimal with "DB" appended: the DID times 256 plus 0xDB.
constexpr uint16_t TIRO_DATA_BLOB_DIDS[] = {0xF111, 0xF113, 0xF188, 0xD704};
constexpr uint32_t TIRO_DataBlobAppID(uint16_t did) { return (uint32_t{did} << 8) | 0xDB; }

// Offset of the first trouble code in a trouble-code answer (59 02 mask) and its size.
constexpr size_t TIRO_DTC_FIRST = 3;
constexpr size_t TIRO_DTC_SIZE = 4;

#pragma pack(push, 1)
// DIAG_OUTBOUND_RESP (0xF00A): an ECU's answer. Packed, little-endian.
struct VSOutboundDiagResponsetoApp {
    uint32_t Status;              // 0 an answer came; 2 no answer; anything else a failure
    uint32_t AppID;               // the AppID of the request
    uint16_t ADataBufferLength;   // valid bytes of ADataBuffer (clamped on receipt)
    uint8_t SourceAddress;
    uint8_t TargetAddress;
    uint8_t reserved[4];
    uint8_t ADataBuffer[TIRO_OUTBOUND_DATA_MAX];  // the UDS answer, service byte first
};
#pragma pack(pop)
constexpr size_t TIRO_OUTBOUND_ANSWER_SIZE = 4111;
static_assert(sizeof(VSOutboundDiagResponsetoApp) == TIRO_OUTBOUND_ANSWER_SIZE, "an ECU answer is 4111 bytes");
static_assert(offsetof(VSOutboundDiagResponsetoApp, ADataBufferLength) == 8, "layout");
static_assert(offsetof(VSOutboundDiagResponsetoApp, ADataBuffer) == 16, "layout");

// The number of trouble codes a trouble-code answer carries: (length - 3) / 4, none below 3.
constexpr uint32_t TIRO_DtcCount(uint16_t length) {
    return length < TIRO_DTC_FIRST ? 0 : static_cast<uint32_t>((length - TIRO_DTC_FIRST) / TIRO_DTC_SIZE);
}
// Trouble code i of an answer: its 4 bytes at 3 + 4i as one big-endian number.
uint32_t TIRO_DtcAt(const VSOutboundDiagResponsetoApp& answer, uint32_t i);

// ---- Requests ---------------------------------------------------------------------------------------
// Each sends one request (UDS payload of 3 bytes, source 0xD0, reply queue "ZURIDIZ_ORA") through
// sendOutboundDiagRequestfromApptoDiag and logs the outcome; 0 sent, -2 otherwise.

// 22 D1 00 to the low byte of the ECU id; AppID the ECU id.
int32_t TIRO_CheckECUAvilability(uint32_t ecuId);
// 19 02 08 to the low byte of the ECU id; AppID the ECU id.
int32_t TIRO_GetDTCforECU(uint32_t ecuId);
// 22 and each data-blob DID to 0xD0, AppID TIRO_DataBlobAppID; all four whatever each gives.
void SendReqtoOBforBlobValues();

// ---- One DID value, for the inventory writer ------------------------------------------------------
// The writer has at most one DID request outstanding. TIRO_SendDIDRequest clears the answer
// flag, records the request's AppID (the DID) as the outstanding one and sends 22 DID to the low
// byte of the ECU id; -2 when the send failed ("(sendOutboundDiagRequestfromApptoDiag Error)"),
// nothing is then outstanding and nothing is to be waited for. TIRO_AwaitDIDValue then waits for
// the answer, at most the configured DID answer time-out, and copies it (service byte first) into
// `copy`; its result is the answer's length, 0 for a failed or refused answer or none in time.
// At the time-out the outstanding AppID is cleared, so a late answer to it is dropped.
int32_t TIRO_SendDIDRequest(uint32_t ecuId, uint16_t did);
uint32_t TIRO_AwaitDIDValue(uint8_t* copy, size_t capacity);

// "VS_OutBoundDiagService" 0xF00A, on the main thread: takes the answer into a zeroed record
// (its length clamped to what arrived) and hands it on. Always 0.
eFwkStatus TIRO_Response_for_Outbound_Data(HFWKAPP hApp);
