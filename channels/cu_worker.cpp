/*
 * Shared steps of the consumer update workers: decoding a frame header, posting the inventory
 * again and closing a check that found no update. The steps run through message queues: a worker
 * posts to its own queue to go on later and to the manager's queue to report. They share the
 * trigger flags of a user-selected check, the persistent records and the files in the download
 * cache. Order matters at the end of a check, because the report to the manager carries a flag
 * that the clean-up then clears.
 */
#include "channels/cu_worker.h"

#include <atomic>
#include <string>

#include "channels/cloud_answer.h"
#include "common/cache_cleanup.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZonePacket = 35;

constexpr unsigned kPersistPauseMs = 2000;

constexpr char kKorapInventory[] = TIRO_CU_CACHE_DIR "Korap_Interrogator_Log.xml";

// Null until a maker is set; TIRO_MakeDilJson then fails instead of calling it. Being atomic, it
// can be set and read from different threads.
std::atomic<TiroDilJsonMaker> g_dilJsonMaker{nullptr};

// Service types whose header failure means "no update": the cloud's status and sequence
// messages, and its ODL and manifest frames.
bool EndsTheCheck(uint8_t serviceType) { return serviceType == 1 || serviceType == 4; }

// In this order.
constexpr const char* kIntermediateFiles[] = {
    "ODL",
    "Signed_Interrogator_Log.der",
    "Korap_Interrogator_Log.xml",
    "ODL_DIL.xml",
    "data_blob.txt",
    "encrypted_data_blob.txt",
    "encoded_data_blob.txt",
    "decoded",
    "todecode",
    "Tiro_cloud_msg.txt",
    "Tiro_korap_cloud_msg.txt",
    "Tiro_base64_cloud_msg.txt",
};

}  // namespace

// The base version decodes nothing and fails with the record untouched; a worker that takes
// answers has to override it.
eFwkStatus ConsumerUpdate::tiro_decode_header(std::vector<uint8_t>& /*frame*/, uint32_t /*length*/,
                                              uint32_t /*notRead*/, korap_packet_info* /*record*/) {
    return FWK_FAILURE;
}

eFwkStatus ConsumerUpdate::PostKorapEncodedServiceType1Msgs(HFWKAPP /*hApp*/) { return FWK_SUCCESS; }

eFwkStatus tiro_cu_decode_frame_header(ConsumerUpdate& worker, std::vector<uint8_t>& frame, uint32_t length,
                                       korap_packet_info* record) {
    // The stated length is cut to what the vector holds: 500 stated for a frame of 120 bytes
    // decodes 120.
    const uint32_t usable = length <= frame.size() ? length : static_cast<uint32_t>(frame.size());
    const uint32_t status = korap_decode_header(frame.data(), usable, record);
    TIRO_LOG(kZonePacket, "korap_decode_header: Error value %x", static_cast<unsigned>(status));
    if (status == KORAP_OK) return FWK_SUCCESS;
    // The service type is read from the record although the decode failed, as
    // AnswerDecoder::Packet does with the same types to end the answer.
    if (EndsTheCheck(record->service_type)) {
        TIRO_LOG(kZoneError, "DOZOZO: Error in decoding Korap Packet header [error code %d]", static_cast<int>(status));
        worker.TIRO_CU_Noupdate(nullptr);
    }
    // Leaves the caller's frame empty and its memory released, so the caller must not go on to a
    // full decode.
    std::vector<uint8_t>().swap(frame);
    return FWK_FAILURE;
}

void tiro_clear_usersel_cu_trigger() {
    // Both flags are cleared only for a user-selected check. For other checks ConsUpdt_triggered
    // stays set, which is why tiro_cu_report_no_update clears it itself.
    if (gusersel_cu_triggered.load() != 0) {
        TIRO_LOG(kZoneInfo, "User Selected CU information is cleared");
        gusersel_cu_triggered = 0;
        ConsUpdt_triggered = 0;
    }
}

void tiro_cu_reset_postdil_flag() {
    bool cleared = false;
    {
        TIRO_PersistLock lock(PERSIST_SW_UPDATE);
        if (lock.Exists() && Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL != 0) {
            Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 0;
            TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
            cleared = true;
        }
    }
    // The pause lets the publication land; the record's lock is not held across it.
    if (cleared) {
        delay(kPersistPauseMs);
        TIRO_LOG(kZoneInfo, "Reset the flag for Posting DIL");
    }
}

eFwkStatus Remove_Files() {
    TIRO_LOG(kZoneTrace, "+");
    for (const char* name : kIntermediateFiles) {
        TIRO_Remove_Files((std::string(TIRO_CU_CACHE_DIR) + name).c_str());
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Resets the two sets of persistent data one after the other with a pause after each, so the call
// blocks for at least four seconds. It also clears the user-selected flag, so whatever needs that
// flag must run earlier.
eFwkStatus tiro_cu_only_odl_case() {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_ResetPersistData();
    delay(kPersistPauseMs);
    TIRO_ResetCUPersistData();
    delay(kPersistPauseMs);
    Remove_Files();
    TIRO_LOG(kZoneInfo, "Success in removing the intermediate files");
    tiro_clear_usersel_cu_trigger();
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

void tiro_if_usersel_inform_hmi(uint8_t status) {
    if (gusersel_cu_triggered.load() == 0) return;
    // The status is kept in the shared variable as well as sent, but only while a user-selected
    // check is running.
    t_UserSelected_CUStatus = status;
    tiro_send_usersel_cu_result(t_UserSelected_CUStatus.load());
}

void tiro_send_usersel_cu_result(uint8_t status) {
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_USER_SELECT_CU_START_RES, sizeof status, &status) ==
        FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x [TIRO_USER_SELECT_CU_START_RES with %d] successfully to the HMI_AL",
                 static_cast<unsigned>(TIRO_USER_SELECT_CU_START_RES), static_cast<int>(status));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x [TIRO_USER_SELECT_CU_START_RES with %d] to HMI_AL",
                 static_cast<unsigned>(TIRO_USER_SELECT_CU_START_RES), static_cast<int>(status));
    }
}

void TIRO_SetDilJsonMaker(TiroDilJsonMaker maker) { g_dilJsonMaker.store(maker); }

eFwkStatus TIRO_MakeDilJson() {
    // Loaded once, so the pointer tested is the pointer called even if another maker is set in
    // between.
    const TiroDilJsonMaker maker = g_dilJsonMaker.load();
    return maker != nullptr ? maker() : FWK_FAILURE;
}

eFwkStatus tiro_cu_send_to_self(const char* thread, uint32_t id) {
    // The thread is both receiver and sender: the message lands in its own queue and is handled
    // after the current work, not inside this call.
    const eFwkStatus status = TIRO_SendMessageToQueue(thread, thread, id, 0, nullptr);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Message Sent: DIL request from %s to %s [ID %x]", thread, thread, id);
    } else {
        TIRO_LOG(kZoneError, "Message couldn't send: DIL request from %s to %s [ID %x]", thread, thread, id);
    }
    return status;
}

eFwkStatus tiro_cu_send_to_manager(const char* thread, uint32_t id) {
    // The flag travels as the message's one-byte payload, copied at the time of sending, so a
    // later reset does not change what is reported.
    const uint8_t userSelected = gusersel_cu_triggered.load();
    return TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, thread, id, sizeof userSelected, &userSelected);
}

eFwkStatus tiro_cu_repost_inventory(const TiroCuWorkerTexts& texts) {
    TIRO_LOG(kZoneTrace, "+");
    // Both encoded forms go before the new encoding, so a failure leaves no inventory with the old
    // ids that could be posted.
    TIRO_Remove_Files(TIRO_ENCODED_DIL_FILE);
    TIRO_Remove_Files(kKorapInventory);
    // The encoder takes the ids the decoder has just corrected.
    if (TIRO_MakeDilJson() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DIL not present, so DIL need to be created & korap encoded with new MID and Servce ID");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "KoraP re-encode with new MID and Service ID");
    // The post itself is only queued here, and the status tells whether the queue took the
    // message, not whether the cloud got the inventory.
    const eFwkStatus status = tiro_cu_send_to_self(texts.thread, TIRO_EVENT_TCU_REPLY_ATTACK);
    TIRO_LOG(kZoneInfo, "%s", texts.repostQueued);
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus tiro_cu_queue_no_update(const TiroCuWorkerTexts& texts) {
    TIRO_LOG(kZoneInfo, "%s", texts.noUpdate);
    const eFwkStatus status = tiro_cu_send_to_self(texts.thread, ETIRO_CU_OdlOnly);
    // The not-complete mark is cleared even when the message could not be queued; the caller
    // learns of that from the status.
    tiro_clear_cu_notcomplete();
    return status;
}

void tiro_cu_report_no_update(const TiroCuWorkerTexts& texts) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "%s", texts.odlOnly);
    // Must come before tiro_cu_only_odl_case, which clears the user-selected flag this message
    // carries. A message that fails to go out is logged, and the clean-up runs all the same.
    if (tiro_cu_send_to_manager(texts.thread, ETIRO_Manager_NoSWUpdateAvailable) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "%s", texts.odlOnlySent);
    } else {
        TIRO_LOG(kZoneError, "%s", texts.odlOnlyUnsent);
    }
    tiro_cu_only_odl_case();
    TIRO_LOG(kZoneInfo, "%s", texts.odlOnlyDone);
    // This check counts as the last one: its date and ignition count.
    TIRO_Write_ImmPersist(PERSIST_SYSTEM_DATE);
    TIRO_Write_ImmPersist(PERSIST_IGNITION_COUNT);
    ConsUpdt_triggered = 0;
    TIRO_LOG(kZoneTrace, "-");
}
