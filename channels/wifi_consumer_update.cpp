/*
 * Runs the Wi-Fi update check as a chain of messages on one worker thread. CheckForUpdate builds
 * the server URL, posts the encoded inventory, stores the answer and has it decoded; whether a
 * manifest then lies in the cache decides if the manager is told. After an installed update,
 * tiro_cu_activation_post_dil posts the new inventory and signals the Wi-Fi service. The steps
 * hand data on through shared state: json_msg holds the body, the consumer-update URL the target,
 * and cache files the inventory and the answer. Both URL and body must therefore be set before an
 * inventory post.
 */
#include "channels/wifi_consumer_update.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "channels/cloud_answer.h"
#include "channels/download_manager.h"
#include "channels/korap/korap_ids.h"
#include "channels/worker_thread.h"
#include "common/cache_cleanup.h"
#include "common/file_utils.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZoneThread = 55;

constexpr char kThread[] = TIRO_WIFI_CONS_UPD_THREAD_NAME;
// fgets into 150 bytes: at most 149 characters of the address line.
constexpr int kAddressLineBytes = 150;

// Loads the encoded inventory into json_msg, the body of the posts. false, with json_msg as it
// was, when the file is not there or cannot be read whole.
bool LoadEncodedInventory() {
    if (TIRO_IsFilePresent(TIRO_ENCODED_DIL_FILE) != FWK_SUCCESS) return false;
    std::string text;
    if (!plat::ReadStoredFile(TIRO_ENCODED_DIL_FILE, text)) return false;
    // The inventory posts pass the download manager no body, only a URL and, for the check, an
    // answer path, so this has to run before either of them.
    TIRO_SetJsonMsg(text);
    return true;
}

// 1812 to the manager with the user-selected byte.
void ReportManifest() {
    if (tiro_cu_send_to_manager(kThread, ETIRO_Manager_Found_BOM) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO_SendMessageToQueue success of ETIRO_Manager_Found_BOM msg");
    } else {
        TIRO_LOG(kZoneError, "TIRO_SendMessageToQueue failed of ETIRO_Manager_Found_BOM msg");
    }
}

// The shared cu_worker helpers take these strings by position, so their order must follow the
// fields of TiroCuWorkerTexts. Slots 0, 1 and 5 all pass this one table.
const TiroCuWorkerTexts kTexts = {
    kThread,
    "Replay Attack - WCU: Message sent to repost the DIL\n",
    "DOZOZO:: WiFi Consumer Update: NO Update is available from Backend",
    "MSG: WIFI CONSUMER UPDATE RECIEVED ONLY ODL is recieved",
    "TIRO_SendMessageToQueue success of ETIRO_Manager_NoSWUpdateAvailable msg",
    "TIRO_SendMessageToQueue failed of ETIRO_Manager_NoSWUpdateAvailable msg",
    "WCU: Success in Handling no update case",
};

// 8215 to the Wi-Fi service: the inventory of the installed update has reached the cloud.
eFwkStatus SendDilPosted() {
    const eFwkStatus status = TIRO_SendMcMsg(TIRO_QUE_WIFI, TIRO_APP_NAME, WIFI_SERVICE_CU_DIL_POSTED, 0, nullptr);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x successfully to the WiFi", WIFI_SERVICE_CU_DIL_POSTED);
    } else {
        TIRO_LOG(kZoneError, "Error in sending the message %x successfully to the WiFi", WIFI_SERVICE_CU_DIL_POSTED);
    }
    return status;
}

// The post flags of the persisted update record, changed and published together.
void SetPostFlags(bool failed) {
    // Held until the function returns, so the flag changes and the write that publishes them fall
    // under one lock. Without the record nothing is changed, and the caller is not told.
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) return;
    SessionStatus& s = Obj_PersistData->ObjSessionStatus;
    s.Post_DIL_Failure = failed ? 1 : 0;
    // A failed post leaves WCU_Success_Post_DIL as it was; only a completed post clears both
    // flags.
    if (!failed) s.WCU_Success_Post_DIL = 0;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
}

using Slot = eFwkStatus (WifiConsumerUpdate::*)(HFWKAPP);
// Turns a slot into the plain function pointer a command table needs. The worker is looked up at
// call time, so the tables can be constant and hold no object.
template <Slot X>
constexpr FwkCallbackFn Entry = &WifiConsumerUpdateCallback<WifiConsumerUpdate, X>;

const _FwkProtocolCallbackHandler wcu_self_protocol_handlers[] = {
    {TIRO_EVENT_TCU_REPLY_ATTACK, Entry<&WifiConsumerUpdate::tiro_cu_handle_reply_attack>},
    {ETIRO_CU_OdlOnly, Entry<&WifiConsumerUpdate::tiro_cu_handle_odl_only>},
};

// Kept apart from the worker's own table because handlers are attached per sending thread: these
// two ids are expected from the manager, 8374 and 8375 from this thread itself.
const _FwkProtocolCallbackHandler wcu_mgr_protocol_handlers[] = {
    {ETIRO_Manager_WIFI_UpdateRequest, Entry<&WifiConsumerUpdate::tiro_cu_getupdate_frm_cloud>},
    {ETIRO_Manager_CUSuccess_PostDilREQ, Entry<&WifiConsumerUpdate::tiro_cu_activation_post_dil>},
};

// Both tables log alike.
eFwkStatus Attach(HFWKAPP hApp, const char* source, const _FwkProtocolCallbackHandler (&table)[2]) {
    // The parameter is a reference to an array of exactly two entries, so a table that grows to
    // three no longer compiles until this signature changes too.
    return TIRO_AttachWorkerTable(hApp, source, table, static_cast<uint32_t>(std::size(table)),
                                  "Success: Attaching callback for awcu_callback_handler for WCU",
                                  "Error: Attaching callback for awcu_callback_handler for WCU");
}

}  // namespace

// ---- URL and posts ----------------------------------------------------------------------------

eFwkStatus WifiConsumerUpdate::TIRO_Create_URL() {
    TIRO_LOG(kZoneTrace, "+");
    std::string url = "http://";
    // Published before the file is looked at, so that an early return cannot leave the address of
    // a previous check in force.
    TIRO_SetConsumerUpdateUrl(url);
    if (TIRO_IsFilePresent(TIRO_WCU_CONFIG_FILE) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "No config file for WCU is found, exiting WCU update");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Server IP File [DefaultWCU.cfg] @ /fs/mp/etc/system/config is used for WCU");
    plat::FilePtr file = plat::FOpen(TIRO_WCU_CONFIG_FILE, "r");
    if (!file) {
        TIRO_LOG(kZoneError, "Error in opening file:%s\n", TIRO_WCU_CONFIG_FILE);
        return FWK_FAILURE;
    }
    char line[kAddressLineBytes] = {};
    if (std::fgets(line, sizeof line, file.get()) == nullptr) {
        TIRO_LOG(kZoneError, "End of file reached while reading the server ip");
        return FWK_FAILURE;
    }
    // A factory file ends its line: libcurl refuses a URL that ends in a line end.
    std::string address = line;
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    url += address;
    TIRO_SetConsumerUpdateUrl(url);
    TIRO_LOG(kZoneInfo, "Consumer Update URL is %s \n", url.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus WifiConsumerUpdate::TIRO_Post_DIL_Receive_Packet() {
    TIRO_LOG(kZoneTrace, "+");
    if (!LoadEncodedInventory()) {
        TIRO_LOG(kZoneError, "Error: No JSON message file %s. Unable to repost", TIRO_ENCODED_DIL_FILE);
        return FWK_FAILURE;
    }
    Kora3DownLoadManager manager;
    // The URL is not built here: the caller must have run TIRO_Create_URL first, as CheckForUpdate
    // does. The local string keeps the characters behind c_str() alive during the transfer.
    const std::string url = TIRO_GetConsumerUpdateUrl();
    if (manager.Kora3DM_WiFi_Consumer_Update(url.c_str(), TIRO_WCU_ANSWER_FILE) != 0) {
        TIRO_LOG(kZoneError, "Error in uploading DIL/ downloading ODL.Can't proceed with the Installation");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Interrogator Log uploaded");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus WifiConsumerUpdate::tiro_wcu_post_dil() {
    TIRO_LOG(kZoneTrace, "+");
    if (!LoadEncodedInventory()) {
        TIRO_LOG(kZoneError, "Error: No JSON message file %s. Unable to post DIL", TIRO_ENCODED_DIL_FILE);
        return FWK_FAILURE;
    }
    // A missing inventory or URL ends the method before SetPostFlags, so Post_DIL_Failure records
    // only a post that was really tried.
    if (TIRO_Create_URL() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error in creating URL for WCU");
        return FWK_FAILURE;
    }
    Kora3DownLoadManager manager;
    const std::string url = TIRO_GetConsumerUpdateUrl();
    if (manager.Kora3DM_Post_DIL(url.c_str()) != 0) {
        // The encoded inventory stays for the next attempt.
        TIRO_LOG(kZoneError, "Error in Uploading Interrogator Log");
        SetPostFlags(true);
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Interrogator Log uploaded\n");
    // Removed only after the server has taken the inventory; the failure branch above needs the
    // file for its next attempt.
    TIRO_Remove_Files(TIRO_ENCODED_DIL_FILE);
    TIRO_Remove_Files(TIRO_WCU_SESSION_STATUS_FILE);
    SetPostFlags(false);
    // By now the inventory file is gone and the flags are cleared, so a -2 from this line does not
    // mean that the post can be repeated.
    if (SendDilPosted() != FWK_SUCCESS) return FWK_FAILURE;
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// ---- The slots --------------------------------------------------------------------------------

eFwkStatus WifiConsumerUpdate::TIRO_Kora_RepostDIL2Cloud(HFWKAPP /*hApp*/) {
    return tiro_cu_repost_inventory(kTexts);
}

eFwkStatus WifiConsumerUpdate::TIRO_CU_Noupdate(HFWKAPP /*hApp*/) { return tiro_cu_queue_no_update(kTexts); }

eFwkStatus WifiConsumerUpdate::CheckForUpdate(bool replay) {
    if (TIRO_Create_URL() != FWK_SUCCESS) {
        // The check goes on with "http://": the post fails and the failure path follows.
        TIRO_LOG(kZoneError, "Error in creating URL for WCU");
    }
    // A null handle is enough, as this slot ignores its argument and works on the worker itself.
    if (TIRO_PostDIL_Generate(nullptr) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Error related to ODL/DIL");
        // TIRO_PostDIL_Generate has already sent this 0 on either of its failures, so a replay
        // sends it a second time and a first check does not.
        if (replay) tiro_if_usersel_inform_hmi(0);
        // After a decoding error this is the one clean-up, because TIRO_PostDIL_Generate removes
        // files only when the exchange failed. In that other case the removal runs twice and must
        // cope with files that are already gone.
        Remove_Files();
        TIRO_LOG(kZoneInfo, "Success in removing the intermediate files");
        return FWK_FAILURE;
    }
    // A successful decode covers three answers: an update, no update and a request to post again.
    // The manifest file is what sets the first apart from the other two.
    if (TIRO_IsFilePresent(TIRO_CU_BOM_FILE) != FWK_SUCCESS) {
        // The decoder has queued what the answer asked for: 8375 for no update, 8374 for a re-post.
        TIRO_LOG(kZoneInfo, "%s", replay ? "BOM not found. Reply attack scenario" : "BOM not found, it is reply attack scenario");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "BOM File found. Update Available");
    ReportManifest();
    // Comes after ReportManifest because 1812 carries the user-selected byte. The trigger is
    // cleared even if that message could not be sent, since ReportManifest only logs the failure.
    tiro_clear_usersel_cu_trigger();
    return FWK_FAILURE;
}

eFwkStatus WifiConsumerUpdate::tiro_cu_getupdate_frm_cloud(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    const eFwkStatus result = CheckForUpdate(false);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus WifiConsumerUpdate::tiro_cu_handle_reply_attack(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "WIFI CONSUMER UPDATE REPLY ATTACK MSG is recieved");
    // If the server asks for the inventory yet again, the decoder queues another 8374 and this
    // handler returns first, so repeated rounds do not nest on the stack.
    const eFwkStatus result = CheckForUpdate(true);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus WifiConsumerUpdate::tiro_cu_activation_post_dil(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    // A failure is only logged here, because tiro_wcu_post_dil builds the URL again and stops with
    // -2 before posting if that fails.
    if (TIRO_Create_URL() != FWK_SUCCESS) TIRO_LOG(kZoneError, "Error in creating URL for WCU");
    TIRO_LOG(kZoneInfo, "DOZOZO:: Got DIL to post [Installation success case]");
    if (tiro_wcu_post_dil() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in uploading Dealer Interrogator Log [Installation success case]");
        // The handler's result hides the failed upload. A post that was tried and refused leaves
        // its trace in Post_DIL_Failure and in the inventory file that was kept.
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneInfo, "DOZOZO:: Success in uploading Dealer Interrogator Log [Installation success case]");
    tiro_cu_reset_postdil_flag();
    // The Wi-Fi service hears it a second time: tiro_wcu_post_dil has sent it once.
    const eFwkStatus status = SendDilPosted() == FWK_SUCCESS ? FWK_SUCCESS : FWK_FAILURE;
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus WifiConsumerUpdate::tiro_cu_handle_odl_only(HFWKAPP /*hApp*/) {
    tiro_cu_report_no_update(kTexts);
    return FWK_SUCCESS;
}

eFwkStatus WifiConsumerUpdate::TIRO_PostDIL_Generate(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    if (TIRO_Post_DIL_Receive_Packet() != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Korap packet downloading error");
        tiro_if_usersel_inform_hmi(0);
        tiro_clear_usersel_cu_trigger();
        Remove_Files();
        TIRO_LOG(kZoneInfo, "Success: Intermediate files of CU are removed");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Korap packet downloaded");
    // The decoder receives the worker so that it can call its slots. Slots 0 and 1 only queue a
    // message, so 8374 or 8375 may already be waiting when this returns 0.
    if (Base64_Decode_ODL(this, TIRO_WCU_ANSWER_FILE) != 0) {
        tiro_if_usersel_inform_hmi(0);
        TIRO_LOG(kZoneError, "Error in decoding ODL");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "ODL is decoded sucessfully");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus WifiConsumerUpdate::tiro_decode_header(std::vector<uint8_t>& frame, uint32_t length, uint32_t /*notRead*/,
                                                  korap_packet_info* record) {
    return tiro_cu_decode_frame_header(*this, frame, length, record);
}

eFwkStatus WifiConsumerUpdate::PostKorapEncodedServiceType1Msgs(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Korap Encoded File %s to be posted to CLoud", TIRO_SRVTYPE1_BASE64_FILE);
    std::string text;
    if (!plat::ReadStoredFile(TIRO_SRVTYPE1_BASE64_FILE, text)) text.clear();  // a missing file reads as empty
    // The text goes in without JSON escaping, which suits Base64 on a single line: "QUJD" gives
    // {"data":["QUJD"]}, and a missing file gives {"data":[""]}. Unlike the inventory, this body
    // is passed as an argument and json_msg stays untouched.
    const std::string body = "{\"data\":[\"" + text + "\"]}";
    TIRO_LOG(kZoneInfo, "Base 64 Encoded message to cloud is %s", body.c_str());
    Kora3DownLoadManager manager;
    // Uses whatever URL was set last; nothing in this method builds one.
    const std::string url = TIRO_GetConsumerUpdateUrl();
    if (manager.Kora3DM_Post_Messages_to_cloud(url.c_str(), body.c_str()) != 0) {
        TIRO_LOG(kZoneError, "Message %s sending to cloud was unsuccessful", body.c_str());
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Message %s sent to cloud successfully", body.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// ---- Thread hooks -----------------------------------------------------------------------------

eFwkStatus Tiro_WifiConUpdateOnStart(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    if (hApp == nullptr) return TIRO_HOOK_NULL_HANDLE;
    const char* name = FwkGetAppName(hApp);
    TIRO_LOG(kZoneThread, "FwkGetAppName WifiConUpdateOnStart service %s", name != nullptr ? name : "(null)");
    // The worker is stored before the tables are attached, since each table entry fetches it from
    // the thread's data and does nothing without it.
    eFwkStatus result = TIRO_StoreThreadWorker<WifiConsumerUpdate>(hApp);
    // The second table is attached even if the first fails, and a failure in either step or in
    // storing the worker makes the whole result a failure.
    if (Attach(hApp, kThread, wcu_self_protocol_handlers) != FWK_SUCCESS) result = FWK_FAILURE;
    if (Attach(hApp, TIRO_MGR_THREAD_NAME, wcu_mgr_protocol_handlers) != FWK_SUCCESS) result = FWK_FAILURE;
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus Tiro_WifiConUpdateOnStop(HFWKAPP hApp) { return TIRO_ReleaseThreadWorker<WifiConsumerUpdate>(hApp); }
