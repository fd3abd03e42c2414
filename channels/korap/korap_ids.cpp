/*
 * Acknowledges a received KoraP message by building a service type 1 frame whose payload repeats
 * that message's service type, sub-command and ids. The new frame takes its own ids from the
 * counter functions, its key from the index in its header record, and is encoded by
 * korap_encode_packet. The result is written as Base64 text to a file rather than sent from here.
 * The ids are requested before the key is read, so a later failure does not undo that request.
 */
#include "channels/korap/korap_ids.h"

#include "channels/korap/korap_module_frame.h"
#include "common/base64.h"
#include "common/file_utils.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr uint8_t kAckServiceType = 1;
constexpr uint8_t kAckSubCommand = 0;
constexpr uint8_t kAckStatus = 5;
constexpr uint32_t kAckPayloadSize = 12;
// 24 header bytes, the payload and a 16-byte tag fit with room to spare.
constexpr uint32_t kAckFrameBuffer = 68;

// The payload ids are little-endian, unlike the codec's header fields: 0x01020304 is stored as 04
// 03 02 01.
void PutLittleEndian32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

eFwkStatus EncodeAck(const korap_packet_info* acknowledged) {
    TIRO_LOG(kZoneInfo, " === Original Message Info to be used for sending servcetype1 msg ===");
    TIRO_LOG(kZoneInfo, "service_type\t\t\t\t= %d", static_cast<int>(acknowledged->service_type));
    TIRO_LOG(kZoneInfo, "sub service/cmd_ver_type\t= %d", static_cast<int>(acknowledged->cmd_ver_type));
    TIRO_LOG(kZoneInfo, "msg_id_module    \t\t\t= %d", static_cast<int>(acknowledged->msg_id_module));
    TIRO_LOG(kZoneInfo, "msg_id_server    \t\t\t= %d", static_cast<int>(acknowledged->msg_id_server));

    uint8_t payload[kAckPayloadSize] = {};
    payload[0] = acknowledged->service_type;
    payload[1] = acknowledged->cmd_ver_type;
    // Bytes 2 and 3 stay zero, so the two ids occupy bytes 4 to 11 and complete the 12-byte
    // payload.
    PutLittleEndian32(payload + 4, acknowledged->msg_id_module);
    PutLittleEndian32(payload + 8, acknowledged->msg_id_server);

    const TIRO_KoraPIDs ids = TIRO_Incrmnt_KoraP_ModID_SerVerID(1u);
    const korap_packet_info info = KorapModuleProfile(static_cast<uint32_t>(TIRO_GenRandCCPUKey()), kAckServiceType,
                                                      kAckSubCommand, ids, kAckStatus, payload, kAckPayloadSize);
    KorapPacketKey key;
    // The key is read by the same index that travels in the frame, which lets the receiver select
    // the matching key.
    if (!KorapReadPacketKey(info.cpu_key, &key)) {
        TIRO_LOG(kZoneError, "Error in reading Security Key, can't proceed with korap packet creation");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Security Key index used=%d", static_cast<int>(KorapKeyRecord(info.cpu_key)));

    uint8_t frame[kAckFrameBuffer] = {};
    // Holds the buffer size going in and the encoded size coming out.
    uint32_t length = sizeof frame;
    const uint32_t status = korap_encode_packet(frame, &length, &info, key.bytes);
    if (status != KORAP_OK) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failure in Korap Encoding for service type1 cloud msg with status %d",
                 static_cast<int>(status));
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, " DOZOZO:: Success in Korap Encoding for service type1 cloud msg with status %d",
             static_cast<int>(status));
    // Done only after encoding succeeds, so an earlier key or encoding failure leaves the previous
    // text file in place.
    TIRO_Remove_Files(TIRO_SRVTYPE1_BASE64_FILE);
    if (length == 0) {
        TIRO_LOG(kZoneError, "DOZOZO:: Data Invalid to encode and write to file");
        return FWK_SUCCESS;
    }
    int textLength = 0;
    char* text = Base64Encoding(frame, static_cast<int>(length), &textLength);
    // The writer takes the text and releases it whatever happens; a text of length 0 cannot come
    // from a non-empty frame.
    if (writeBufferToFile(reinterpret_cast<uint8_t*>(text), textLength, TIRO_SRVTYPE1_BASE64_FILE) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, " DOZOZO:: Failed writing data to %s", TIRO_SRVTYPE1_BASE64_FILE);
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, " DOZOZO:: Success in writing data to %s", TIRO_SRVTYPE1_BASE64_FILE);
    return FWK_SUCCESS;
}

}  // namespace

TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t moduleId, uint32_t serverId, uint32_t isStatus) {
    return TIRO_AdvanceKoraPIDs(isStatus != 0, moduleId, serverId);
}

TIRO_KoraPIDs TIRO_Incrmnt_KoraP_ModID_SerVerID(uint32_t isStatus) {
    return TIRO_AdvanceKoraPIDs(isStatus != 0);
}

eFwkStatus KorapEncodeServiceType1Msgs(ConsumerUpdate* /*worker*/, const korap_packet_info* acknowledged) {
    TIRO_LOG(kZoneTrace, "+");
    // A null message yields a failure without an early return, so the file removal and closing
    // trace below still run.
    const eFwkStatus result = acknowledged != nullptr ? EncodeAck(acknowledged) : FWK_FAILURE;
    TIRO_Remove_Files(TIRO_SRVTYPE1_KORAP_FILE);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
