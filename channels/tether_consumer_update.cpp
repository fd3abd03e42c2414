/*
 * Runs the phone-link worker thread, which exchanges files with the phone app by sending paths,
 * not contents. The start hook stores one TetherConsumerUpdate for the thread and attaches one
 * handler table per message source. A request from the manager sends the app the path of the
 * encoded inventory; the app's answer arrives through the main thread, is acknowledged and
 * decoded, and a manifest found afterwards is reported to the manager. g_bDeferMessage is shared
 * with the main thread, which sets it when it forwards a packet; here it is cleared before an
 * inventory goes out.
 */
#include "channels/tether_consumer_update.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "channels/cloud_answer.h"
#include "channels/korap/korap_ids.h"
#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/tiro_messages.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZoneThread = 55;

constexpr char kThread[] = TIRO_TETHER_CONS_UPD_THREAD_NAME;
constexpr char kKorapCloudMsgFile[] = TIRO_CU_CACHE_DIR "Tiro_korap_cloud_msg.txt";

// Filled by position: the strings must stay in the field order of TiroCuWorkerTexts, since two
// swapped ones would still compile.
const TiroCuWorkerTexts kTexts = {
    kThread,
    "Replay Attack - TCU: Message sent to resend DIL\n",
    "DOZOZO:: Tether Consumer Update: NO Update is available from Backend",
    "MSG: TETHER CONSUMER UPDATE RECIEVED ONLY ODL is received",
    "Success in sending no update available [via tether] message to TIRO Mngr Thread",
    "Error in sending no update available [via tether] message to TIRO Mngr Thread",
    "TCU: Success in Handling no update case",
};

// 144 to the app: its packet is taken.
void Acknowledge() {
    // The message has no payload, so it does not say which packet is meant. A failed send is only
    // logged, and the caller goes on with the packet.
    if (TIRO_SendMcMsg(TIRO_QUE_TETHER, TIRO_APP_NAME, TETHER_PKG_AVAILABILITY_TO_TIRO, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO Tether: packet availability acknowledged to Tether");
    } else {
        TIRO_LOG(kZoneError, "TIRO Tether: Error in acknowledging packet availability to Tether");
    }
}

using Slot = eFwkStatus (TetherConsumerUpdate::*)(HFWKAPP);
// Gives each member function a plain callback at compile time, because the handler tables hold
// FwkCallbackFn values and not member pointers.
template <Slot X>
constexpr FwkCallbackFn Entry = &TetherConsumerUpdateCallback<TetherConsumerUpdate, X>;

const _FwkProtocolCallbackHandler tcu_self_protocol_handlers[] = {
    {TIRO_EVENT_TCU_REPLY_ATTACK, Entry<&TetherConsumerUpdate::tiro_cu_handle_reply_attack>},
    {ETIRO_CU_OdlOnly, Entry<&TetherConsumerUpdate::tiro_cu_handle_odl_only>},
};

// After an installed update the inventory goes to the cloud the same way as for a check.
const _FwkProtocolCallbackHandler tcu_mgr_protocol_handlers[] = {
    {ETIRO_Manager_TETHER_UpdateRequest, Entry<&TetherConsumerUpdate::tiro_cu_getupdate_frm_cloud>},
    {ETIRO_Manager_CUSuccess_PostDilREQ, Entry<&TetherConsumerUpdate::tiro_cu_getupdate_frm_cloud>},
};

// The main thread forwards a packet only when its AppID is that of the connected app, and holds
// later ones back through g_bDeferMessage.
const _FwkProtocolCallbackHandler tcu_fwk_protocol_handlers[] = {
    {ETIRO_TCU_KoraPPktAvailable, Entry<&TetherConsumerUpdate::TIRO_PostDIL_Generate>},
};

}  // namespace

// Shared by the inventory and the status message. The record is zeroed first and at most 255
// characters are copied, so the path is terminated even when it is cut: of a 300-character path
// the first 255 travel. The app id is read at each call and is 0 until an app has connected.
// Whatever error the queue gives, the caller sees FWK_FAILURE.
eFwkStatus TetherConsumerUpdate::SendFileMessage(TetherFileMessage& message, const char* path) {
    std::memset(&message, 0, sizeof message);
    message.AppID = TiroAppID.load();
    std::strncpy(message.path, path, sizeof message.path - 1);
    return TIRO_SendMcMsg(TIRO_QUE_TETHER, TIRO_APP_NAME, TETHER_POST_TO_CLOUD_REQ, sizeof message, &message) ==
                   FWK_SUCCESS
               ? FWK_SUCCESS
               : FWK_FAILURE;
}

// ---- The slots --------------------------------------------------------------------------------

eFwkStatus TetherConsumerUpdate::TIRO_Kora_RepostDIL2Cloud(HFWKAPP /*hApp*/) {
    return tiro_cu_repost_inventory(kTexts);
}

eFwkStatus TetherConsumerUpdate::TIRO_CU_Noupdate(HFWKAPP /*hApp*/) { return tiro_cu_queue_no_update(kTexts); }

eFwkStatus TetherConsumerUpdate::tiro_cu_getupdate_frm_cloud(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "TCU: DIL generated +ve response is received");
    TIRO_LOG(kZoneInfo, "TIRO Tether: Success in creating DIL");
    // The app's answer to this inventory is a new packet: an earlier one must not hold it back.
    g_bDeferMessage = false;
    // Only the path travels, so the encoded inventory must be completely written before this
    // message goes out.
    const eFwkStatus status = SendFileMessage(m_fileMessage, TIRO_ENCODED_DIL_FILE);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success -DIL copied message is sent to Tether- Message ID %x",
                 static_cast<unsigned>(TETHER_POST_TO_CLOUD_REQ));
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error - DIL copied message is sent to Tether- Message ID %x",
                 static_cast<unsigned>(TETHER_POST_TO_CLOUD_REQ));
    }
    // Reset after a failed send too; the returned status is what tells the caller of the failure.
    tiro_cu_reset_postdil_flag();
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// Sends nothing: ETIRO_Manager_CUSuccess_PostDilREQ is attached to tiro_cu_getupdate_frm_cloud,
// which posts that inventory. Sending it here as well would post it twice.
eFwkStatus TetherConsumerUpdate::tiro_cu_activation_post_dil(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneInfo, "TCU: the inventory after an installation goes out through the update check");
    return FWK_SUCCESS;
}

eFwkStatus TetherConsumerUpdate::tiro_cu_handle_reply_attack(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "TIRO Tether: TIRO_EVENT_TCU_REPLY_ATTACK is received");
    // Cleared before the inventory goes out, so that the app's answer cannot find it still set.
    g_bDeferMessage = false;
    if (SendFileMessage(m_fileMessage, TIRO_ENCODED_DIL_FILE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success -DIL copied [response to replay] message is sent to Tether- Message ID %x",
                 static_cast<unsigned>(TETHER_POST_TO_CLOUD_REQ));
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error - DIL copied [response to replay] message is sent to Tether- Message ID %x",
                 static_cast<unsigned>(TETHER_POST_TO_CLOUD_REQ));
    }
    TIRO_LOG(kZoneTrace, "-");
    // Unlike the update check, a failed send shows only in the log and not in the result.
    return FWK_SUCCESS;
}

eFwkStatus TetherConsumerUpdate::tiro_cu_handle_odl_only(HFWKAPP /*hApp*/) {
    tiro_cu_report_no_update(kTexts);
    // A fixed result; it does not tell whether the report went through.
    return FWK_FAILURE;
}

// Takes one packet from the app and ends in a message to the manager if a manifest is there. The
// manifest file decides the path: absent, the packet is decoded first; present, decoding is
// skipped and the existing manifest is reported.
eFwkStatus TetherConsumerUpdate::TIRO_PostDIL_Generate(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus result = FWK_SUCCESS;
    TetherFileMessage packet{};  // a shorter message leaves the rest zero
    // The path is printed and opened: it must end within its field.
    const bool read = FwkGetMsgData(hApp, &packet, sizeof packet) == FWK_SUCCESS &&
                      std::memchr(packet.path, '\0', sizeof packet.path) != nullptr;
    if (!read) {
        TIRO_LOG(kZoneError, "TIRO Tether: the packet availability message could not be read");
        result = FWK_FAILURE;
    }
    // Sent before decoding and for an unreadable message too, so it confirms receipt and says
    // nothing about the content.
    Acknowledge();
    if (read && TIRO_IsFilePresent(TIRO_CU_BOM_FILE) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Korap Pkt being processing = %s for AppID = %d", packet.path,
                 static_cast<int>(packet.AppID));
        if (Base64_Decode_ODL(this, packet.path) != 0) {
            TIRO_LOG(kZoneError, "TIRO Tether: Error in decoding ODL");
            // A failed decoding ends here, before the manifest check, so the manager hears nothing
            // from this call.
            tiro_if_usersel_inform_hmi(0);
            return FWK_FAILURE;
        }
        TIRO_LOG(kZoneInfo, "TIRO Tether: ODL is decoded successfully");
    }
    // Checked again because decoding may just have produced the manifest. An unreadable message
    // gets here as well: a manifest already present is still reported, though the result stays
    // FWK_FAILURE.
    if (TIRO_IsFilePresent(TIRO_CU_BOM_FILE) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "TIRO Tether: Manifest not found. No Update Available");
    } else {
        TIRO_LOG(kZoneInfo, "TIRO Tether: Manifest File found. Update Available");
        if (tiro_cu_send_to_manager(kThread, ETIRO_Manager_Found_BOM) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Success in sending start downloading [via tether] message to TIRO Mngr Thread");
        } else {
            TIRO_LOG(kZoneError, "Error in sending start downloading [via tether] message to TIRO Mngr Thread");
        }
        // Cleared once a manifest is found, even when the message to the manager could not be
        // sent.
        tiro_clear_usersel_cu_trigger();
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

eFwkStatus TetherConsumerUpdate::tiro_decode_header(std::vector<uint8_t>& frame, uint32_t length, uint32_t /*notRead*/,
                                                    korap_packet_info* record) {
    return tiro_cu_decode_frame_header(*this, frame, length, record);
}

eFwkStatus TetherConsumerUpdate::PostKorapEncodedServiceType1Msgs(HFWKAPP /*hApp*/) {
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "Korap Encoded File %s to be posted to CLoud", TIRO_SRVTYPE1_BASE64_FILE);
    TIRO_LOG(kZoneInfo, "Korap Encoded File %s to be posted to CLoud", kKorapCloudMsgFile);
    // A local record, so m_fileMessage keeps the inventory message last sent.
    TetherFileMessage message{};
    // KorapEncodeServiceType1Msgs must have stored the acknowledgement first, as this only names
    // the file. Each new acknowledgement replaces the whole file.
    const eFwkStatus status = SendFileMessage(message, TIRO_SRVTYPE1_BASE64_FILE);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success - Status Message [to be delivered to cloud] is sent to Tether- Message ID %x",
                 static_cast<unsigned>(TETHER_POST_TO_CLOUD_REQ));
    } else {
        TIRO_LOG(kZoneError,
                 "DOZOZO:: Error - Success - Status Message [to be delivered to cloud] is sent to Tether- Message ID %x",
                 static_cast<unsigned>(TETHER_POST_TO_CLOUD_REQ));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// ---- Thread hooks -----------------------------------------------------------------------------

eFwkStatus Tiro_TetherUpdateOnStart(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    // A null handle has its own result, and nothing is stored or attached for it.
    if (hApp == nullptr) return TIRO_HOOK_NULL_HANDLE;
    const char* name = FwkGetAppName(hApp);
    // The name is checked because printing a null pointer with %s is undefined.
    TIRO_LOG(kZoneThread, "FwkGetAppName TetherUpdateOnStart service %s", name != nullptr ? name : "(null)");
    // Stored before the tables are attached, since their callbacks run on this worker. A failure
    // here does not stop the attaching; it is kept in the result.
    eFwkStatus result = TIRO_StoreThreadWorker<TetherConsumerUpdate>(hApp);
    const struct {
        const char* source;
        const _FwkProtocolCallbackHandler* table;
        uint32_t rows;
        const char* attached;
        const char* failed;
    } tables[] = {
        {kThread, tcu_self_protocol_handlers, static_cast<uint32_t>(std::size(tcu_self_protocol_handlers)),
         "DOZOZO:: Attaching callbacks and events success for TCU [for self messages]",
         "DOZOZO:: Attaching callbacks and events failed for TCU [for self messages]"},
        {TIRO_MGR_THREAD_NAME, tcu_mgr_protocol_handlers, static_cast<uint32_t>(std::size(tcu_mgr_protocol_handlers)),
         "DOZOZO:: Attaching callbacks and events success for TCU [for TIRO Mngr Thread messages]",
         "DOZOZO:: Attaching callbacks and events failed for TCU [for TIRO Mngr Thread messages]"},
        {TIRO_APP_NAME, tcu_fwk_protocol_handlers, static_cast<uint32_t>(std::size(tcu_fwk_protocol_handlers)),
         "DOZOZO:: Attaching callbacks and events success for TCU [for Frame Work thread messages]",
         "DOZOZO:: Attaching callbacks and events failed for TCU [for Frame Work thread messages]"},
    };
    // A failed table does not stop the ones after it, and a later success does not hide it: if the
    // second of the three fails, the third is still attached and the result is FWK_FAILURE.
    for (const auto& t : tables) {
        if (TIRO_AttachWorkerTable(hApp, t.source, t.table, t.rows, t.attached, t.failed) != FWK_SUCCESS) {
            result = FWK_FAILURE;
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// Counterpart of TIRO_StoreThreadWorker in the start hook; both must name the same worker type.
eFwkStatus Tiro_TetherUpdateOnStop(HFWKAPP hApp) { return TIRO_ReleaseThreadWorker<TetherConsumerUpdate>(hApp); }
