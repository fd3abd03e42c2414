// The consumer-update worker interface: the Wi-Fi worker (over HTTP) and the phone-link worker
// (through the phone app) share one abstract class of nine operations in a fixed slot order, and
// a handful of small steps. The cloud answer decoder calls back into the worker that runs it
// through slots 0, 1 and 7. Each worker is the thread-specific data of its own framework child
// thread; every operation runs on that thread.
#pragma once

#include <cstdint>
#include <vector>

#include "channels/korap/korap_codec.h"
#include "platform/fwk_types.h"

// The intermediate files of a consumer update, in the download cache.
#define TIRO_CU_CACHE_DIR "/fs/images/tiro_cache/"

class ConsumerUpdate {
public:
    // Slot 0: re-encode the inventory with the new ids and queue a re-post.
    virtual eFwkStatus TIRO_Kora_RepostDIL2Cloud(HFWKAPP hApp) = 0;
    // Slot 1: queue the handling of an answer without a manifest.
    virtual eFwkStatus TIRO_CU_Noupdate(HFWKAPP hApp) = 0;
    // Slot 2: the update check.
    virtual eFwkStatus tiro_cu_getupdate_frm_cloud(HFWKAPP hApp) = 0;
    // Slot 3: post the inventory after an installed update.
    virtual eFwkStatus tiro_cu_activation_post_dil(HFWKAPP hApp) = 0;
    // Slot 4: the update check again after a re-encode.
    virtual eFwkStatus tiro_cu_handle_reply_attack(HFWKAPP hApp) = 0;
    // Slot 5: tell the manager that no update is available.
    virtual eFwkStatus tiro_cu_handle_odl_only(HFWKAPP hApp) = 0;
    // Slot 6: post the inventory, receive and decode the answer.
    virtual eFwkStatus TIRO_PostDIL_Generate(HFWKAPP hApp) = 0;
    // Slot 7: decode the header of a received frame into `record`. On 0 the frame stays with the
    // caller; on any other result the frame has been released. Workers decode with
    // tiro_cu_decode_frame_header below. The third argument is not read. Default: -2.
    virtual eFwkStatus tiro_decode_header(std::vector<uint8_t>& frame, uint32_t length, uint32_t notRead,
                                          korap_packet_info* record);
    // Slot 8: post the service-type-1 message file. Default: 0.
    virtual eFwkStatus PostKorapEncodedServiceType1Msgs(HFWKAPP hApp);

protected:
    ConsumerUpdate() = default;
    // Not virtual: a worker is deleted through its own type by its thread's stop hook.
    ~ConsumerUpdate() = default;
    ConsumerUpdate(const ConsumerUpdate&) = delete;
    ConsumerUpdate& operator=(const ConsumerUpdate&) = delete;
};

// The header decode both workers' slot 7 make: decodes the header of `frame` (its first
// `length` bytes) into `record`; 0 leaves the frame to the caller. On a header that does not
// decode the frame is released in every case and the result is -2; when the service type
// decoded so far is 1 or 4, slot 1 of the worker ("no update") is called first. No payload buffer
// is ever sized from a header that did not decode.
eFwkStatus tiro_cu_decode_frame_header(ConsumerUpdate& worker, std::vector<uint8_t>& frame, uint32_t length,
                                       korap_packet_info* record);

// The inventory's cloud form ("Encoded_Interrogator_Log.xml") is made by the inventory, which lies
// beside the channels: its maker is handed over at start-up, before any worker thread starts.
using TiroDilJsonMaker = eFwkStatus (*)();
void TIRO_SetDilJsonMaker(TiroDilJsonMaker maker);
// Rebuilds the encoded inventory with the maker handed over; -2 when none was.
eFwkStatus TIRO_MakeDilJson();

// The shared steps, plain functions on the caller's thread.
// A user-selected check is over: clears gusersel_cu_triggered and ConsUpdt_triggered when the
// first is set.
void tiro_clear_usersel_cu_trigger();
// The inventory is posted: clears WCU_Success_Post_DIL of the persisted update record when set,
// publishes the record, then waits 2 seconds.
void tiro_cu_reset_postdil_flag();
// Removes the twelve intermediate files of a consumer update from the download cache (the
// manifest "CU_BOM.lst" and the encoded inventory stay). Always 0.
eFwkStatus Remove_Files();
// An answer without an update: resets both parts of the persisted update record (2 s pause after
// each), removes the intermediate files and clears the user-selected trigger. Always 0.
eFwkStatus tiro_cu_only_odl_case();
// For a user-selected check only: sends TIRO_USER_SELECT_CU_START_RES with `status` to the HMI.
void tiro_if_usersel_inform_hmi(uint8_t status);
// Sends TIRO_USER_SELECT_CU_START_RES with `status` to the HMI, whoever started the check, and
// logs whether it went.
void tiro_send_usersel_cu_result(uint8_t status);

// What tells the two workers' slots 0, 1 and 5 apart: the worker's thread, sender and receiver of
// the re-post (8374) and the "no update" (8375) it queues to itself, and its log texts.
struct TiroCuWorkerTexts {
    const char* thread;
    const char* repostQueued;  // slot 0, once the re-post is queued
    const char* noUpdate;      // slot 1, first
    const char* odlOnly;       // slot 5, first
    const char* odlOnlySent;   // slot 5, 1811 sent to the manager
    const char* odlOnlyUnsent; // slot 5, 1811 not sent
    const char* odlOnlyDone;   // slot 5, the no-update case handled
};

// Sends `id` (8374 or 8375, no payload) from the worker's thread to itself; its status.
eFwkStatus tiro_cu_send_to_self(const char* thread, uint32_t id);
// Sends `id` (1811 or 1812) with the user-selected byte from the worker's thread to the manager;
// its status.
eFwkStatus tiro_cu_send_to_manager(const char* thread, uint32_t id);
// Slot 0: the cloud asked for the inventory again: removes the encoded inventory, rebuilds it
// with the ids the decoder has just set and queues 8374. A failed rebuild only logs (-2).
eFwkStatus tiro_cu_repost_inventory(const TiroCuWorkerTexts& texts);
// Slot 1: queues 8375 and clears the consumer update's not-complete mark; the status of the send.
eFwkStatus tiro_cu_queue_no_update(const TiroCuWorkerTexts& texts);
// Slot 5, but for its result: tells the manager that no update is available (1811), resets the
// update record's update and cloud parts, removes the intermediate files and persists the date
// and ignition count of this update check.
void tiro_cu_report_no_update(const TiroCuWorkerTexts& texts);
