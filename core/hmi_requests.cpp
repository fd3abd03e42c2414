// HMI requests and version reports.
#include "core/hmi_requests.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "channels/cu_worker.h"
#include "common/cache_cleanup.h"
#include "common/file_utils.h"
#include "common/msgq.h"
#include "common/persist.h"
#include "common/tiro_messages.h"
#include "core/globals.h"
#include "inventory/dil_request.h"
#include "packages/version_store.h"
#include "platform/fwk.h"
#include "platform/mmcfg.h"
#include "platform/nslog.h"

namespace {
// Answers version, detail and update-control messages by filling fixed-size records or plain texts
// from installed-version data and posting them to a queue. Version and about answers go back to
// the sender of the message, while the other direct replies go to the HMI queue. Switching
// automatic update on or off changes the persisted flag first and stops there if the record is
// missing; only then are replies sent and other threads told. Cloud updates do not run here: the
// handlers set shared flags such as ConsUpdt_triggered and post an inventory request or a manager
// message.
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneValue = 53;

// One less than the 25-byte part_number and version fields, just as kHashMax is one less than the
// 65-byte hash field, which leaves a byte for the terminator.
const size_t kPartNumberMax = 24;
const size_t kHashMax = 64;

// Component types of the version report, in report order.
const char* const kReportTypes[] = {"Application", "Voice", "Musicdata", "Map", "Nav_Voice"};

// Copies at most maxChars characters of text into a field of fieldSize bytes (maxChars <
// fieldSize) and terminates it.
void CopyField(char* field, size_t fieldSize, const std::string& text, size_t maxChars) {
    // The smallest of the text length, maxChars and fieldSize - 1 wins. With a 25-byte field and a
    // limit of 24, a 30-character text is cut to 24 and byte 24 becomes the terminator. fieldSize
    // must not be 0, because the subtraction would wrap.
    const size_t n = std::min(text.size(), std::min(maxChars, fieldSize - 1));
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The part of a version text after its first "_"; false when it has none.
bool VersionAfterUnderscore(const std::string& version, std::string* out) {
    // Only the first underscore splits: "AB_1.2_3" gives "1.2_3". A trailing underscore gives an
    // empty text and still returns true; on false, out is left untouched.
    const size_t underscore = version.find('_');
    if (underscore == std::string::npos) return false;
    *out = version.substr(underscore + 1);
    return true;
}

// The requester of the current message, bounded and terminated.
std::string Requester(HFWKAPP hApp) {
    // A null source becomes an empty string, so callers can use c_str() without a check. The
    // bounded length keeps the read within the name limit even if no terminator is found there.
    const char* src = FwkGetMsgSrc(hApp);
    if (src == nullptr) return std::string();
    return std::string(src, strnlen(src, FWK_NAME_MAX - 1));
}

// Uses the same queue and sender as SendToHmi; only the log wording differs. A failed send is
// logged and not passed back, so the calling handler carries on and its result does not show it.
void SendToHmiAl(uint32_t msgId, uint32_t length, const void* data) {
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, msgId, length, data) == FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Sent the message %x successfully to the HMI_AL", static_cast<unsigned>(msgId));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI_AL", static_cast<unsigned>(msgId));
    }
}

void SendToHmi(uint32_t msgId, uint32_t length, const void* data) {
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, msgId, length, data) == FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Sent the message %x successfully to HMI", static_cast<unsigned>(msgId));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x to HMI", static_cast<unsigned>(msgId));
    }
}

// Sets automatic_update_flag and persists the record; false when the record does not exist.
bool SetAutomaticUpdate(uint32_t value) {
    // The lock is held until return, so the existence test, the assignment and the persist call
    // happen under it as one step. The test has to come first because Obj_PersistData is
    // dereferenced afterwards.
    TIRO_PersistLock lock(PERSIST_SW_UPDATE);
    if (!lock.Exists()) {
        TIRO_LOG(kZoneError, "Obj_PersistData is NULL");
        return false;
    }
    Obj_PersistData->automatic_update_flag = value;
    TIRO_Write_ImmPersist(PERSIST_SW_UPDATE);
    return true;
}
}  // namespace

eFwkStatus TIRO_Get_CCPU_VerReq_Handler(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    std::string version;
    if (VersionAfterUnderscore(TIRO_Get_Inf_Data("Application", INF_TAG_VERSION), &version)) {
        // The text travels without a terminator, so its size after this cut is also the message
        // length, and a receiver has to rely on that length.
        version.resize(std::min(version.size(), TIRO_VERSION_TEXT_MAX));
        const std::string requester = Requester(hApp);
        if (TIRO_SendMessageToQueue(requester.c_str(), TIRO_APP_NAME, TIRO_MSG_CCPU_VERSION_RES,
                                    static_cast<uint32_t>(version.size()), version.data()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Sent the software version %s", version.c_str());
        } else {
            TIRO_LOG(kZoneError, "Fail sending software version");
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_GET_CCPU_AboutReq_Handler(HFWKAPP hApp) {
    TIRO_LOG(kZoneTrace, "+");
    TiroAboutResponse about;
    // Zeroing matters because the answer is sent even when the refresh below fails; both fields
    // then read as empty texts and no stray stack bytes leave the process.
    std::memset(&about, 0, sizeof(about));
    if (Get_MPN_OS_Ver_App() != 0) {
        TIRO_LOG(kZoneError, "APP OS VERSION is not available");
    } else {
        const std::string os = APP_OS_VERSION.Get();
        TIRO_LOG(kZoneInfo, "APP OS VERSION is %s", os.c_str());
        std::string version = os;
        std::string build = os;
        // Splits at the last dot: "21.4.305" gives version "21.4" and build "305". Without a dot
        // both fields carry the whole text, because both start as copies of it.
        const size_t dot = os.rfind('.');
        if (dot != std::string::npos) {
            version = os.substr(0, dot);
            build = os.substr(dot + 1);
        }
        CopyField(about.version, sizeof(about.version), version, TIRO_VERSION_TEXT_MAX);
        CopyField(about.build, sizeof(about.build), build, TIRO_VERSION_TEXT_MAX);
    }
    const std::string requester = Requester(hApp);
    if (TIRO_SendMessageToQueue(requester.c_str(), TIRO_APP_NAME, TIRO_MSG_CCPU_ABOUT_RES, sizeof(about),
                                &about) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Details @ About KORA version: %s, build: %s", about.version, about.build);
    } else {
        TIRO_LOG(kZoneError, "Fail sending software version details");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_TurnOnAuomaticUpdateFlag(HFWKAPP hApp) {
    (void)hApp;
    TIRO_LOG(kZoneTrace, "+");
    if (!SetAutomaticUpdate(1)) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // Sent only after the flag has been set in the record, so the HMI gets no "on" answer when the
    // record is missing.
    SendToHmiAl(TIRO_MSG_AUTO_UPDATE_ON_RES, 0, nullptr);
    if (trigger_CU.load() != 0) {
        // The check fell due while automatic updates were off: start it now. trigger_CU stays
        // set, so no new trigger fires while this update runs.
        TIRO_LOG(kZoneInfo, "Automatic update is ON.Hence Trigerring CU");
        // Raised before the request is posted, so the inventory thread already finds it set when
        // it takes the request.
        ConsUpdt_triggered = 1;
        if (TIRO_SendDILRequst(etiro_cu_trigger_dil_req) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "DOZOZO:: CU Automatic update on triggered - Success in Sending request for DIL creation");
        } else {
            TIRO_LOG(kZoneError, "DOZOZO:: CU Automatic update on triggered - Error in Sending request for DIL creation");
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_TurnOffAuomaticUpdateFlag(HFWKAPP hApp) {
    (void)hApp;
    TIRO_LOG(kZoneTrace, "+");
    if (!SetAutomaticUpdate(0)) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // Called before the answer goes out, so the HMI hears "off" only after the clean-up call has
    // returned.
    tiro_clear_cu_cachedata_while_autoupdateoff();
    SendToHmiAl(TIRO_MSG_AUTO_UPDATE_OFF_RES, 0, nullptr);
    // Read once into a local, so the value logged and the value tested are the same.
    const uint8_t userSelected = gusersel_cu_triggered.load();
    TIRO_LOG(kZoneInfo, "value of gusersel_cu_triggered = %d", static_cast<int>(userSelected));
    if (userSelected != 0) {
        // Stored before the call below because the value sent is read back from this variable.
        t_UserSelected_CUStatus = 0;
        tiro_send_usersel_cu_result(t_UserSelected_CUStatus.load());
    }
    // A failed post to the manager is only logged. The return value tells whether the persisted
    // flag could be changed, not whether the messages went out.
    if (TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_APP_NAME, ETIRO_Manager_AutoUpdateTurnedOFF, 0,
                                nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success: Send ETIRO_Manager_AutoUpdateTurnedOFF message to TIRO manager Thread");
    } else {
        TIRO_LOG(kZoneError, "Error: Send ETIRO_Manager_AutoUpdateTurnedOFF message to TIRO manager Threads");
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_Get_SW_DetailsReq_Handler(HFWKAPP hApp) {
    (void)hApp;
    TIRO_LOG(kZoneTrace, "+");
    TiroSwDetailsResponse details;
    // If the file is missing, the zeroed record goes out as it is: present 0 and an empty path.
    std::memset(&details, 0, sizeof(details));
    if (TIRO_IsFilePresent(TIRO_UPDATE_DETAILS_FILE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "File %s is present", TIRO_UPDATE_DETAILS_FILE);
        details.present = 1;
        CopyField(details.path, sizeof(details.path), TIRO_UPDATE_DETAILS_FILE, sizeof(details.path) - 1);
    } else {
        TIRO_LOG(kZoneError, "File %s is not present", TIRO_UPDATE_DETAILS_FILE);
    }
    SendToHmi(TIRO_MSG_SW_DETAILS_RES, sizeof(details), &details);
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_HMI_SendVersionData(HFWKAPP hApp) {
    (void)hApp;
    TIRO_LOG(kZoneTrace, "+");
    TiroVersionDataResponse report;
    std::memset(&report, 0, sizeof(report));
    // Counts accepted components only, so records are packed from index 0 without gaps. If
    // Application is installed and Voice is not, Musicdata lands at index 1, which means the index
    // does not identify the component. Five types can never overrun the ten records, and unused
    // records stay zero.
    size_t filled = 0;
    for (const char* type : kReportTypes) {
        if (TIRO_Get_Inf_Data(type, INF_TAG_MPN).empty()) continue;
        std::string version;
        // A component with a part number but no underscore in its version is left out entirely,
        // before a record is taken for it.
        if (!VersionAfterUnderscore(TIRO_Get_Inf_Data(type, INF_TAG_VERSION), &version)) continue;
        TiroVersionRecord& rec = report.record[filled++];
        CopyField(rec.part_number, sizeof(rec.part_number), TIRO_Get_Inf_Data(type, INF_TAG_MPN), kPartNumberMax);
        CopyField(rec.version, sizeof(rec.version), version, kPartNumberMax);
        CopyField(rec.hash, sizeof(rec.hash), TIRO_Get_Inf_Data(type, INF_TAG_FILE1_HASH), kHashMax);
        TIRO_LOG(kZoneValue, "Version record %u: %s %s", static_cast<unsigned>(filled - 1), rec.part_number,
                 rec.version);
    }
    SendToHmi(TIRO_MSG_VERSION_DATA_RES, sizeof(report), &report);
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_Set_NoDisplay_KORAActiv() {
    TIRO_LOG(kZoneTrace, "+");
    // An image update still waiting for activation keeps its flag, and the HMI gets no activation
    // message; writing 0 here would lose the pending mark. Only the exact value 1 stops the
    // function.
    if (mmc_get_image_update() == 1) {
        TIRO_LOG(kZoneError,
                 "DOZOZO:: Error in updating flag for IMG_UPDATE_NOT_PENDING as it is set to IMG_UPDATE_PENDING [for activation]");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    if (mmc_set_image_update(0) == 0) {
        TIRO_LOG(kZoneValue, "Success in updating flag for IMG_UPDATE_NOT_PENDING");
    } else {
        TIRO_LOG(kZoneError, "Error in updating flag for IMG_UPDATE_NOT_PENDING");
    }
    // The one-byte 0 is sent whether or not the flag write above succeeded.
    const uint8_t activated = 0;
    SendToHmiAl(TIRO_HMI_SYSTEM_ACTIVATED, sizeof(activated), &activated);
    TIRO_LOG(kZoneInfo, "Updated Pending Block flag to zero");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_HMI_KORAActivated_NoDisplay(HFWKAPP hApp) {
    (void)hApp;
    TIRO_LOG(kZoneTrace, "+");
    TIRO_Set_NoDisplay_KORAActiv();
    TIRO_LOG(kZoneInfo, "HMI Display for KORA update is selected, No need to display System Updated");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus tiro_usersel_cu_CB(HFWKAPP hApp) {
    (void)hApp;
    TIRO_LOG(kZoneTrace, "+");
    TIRO_LOG(kZoneInfo, "DOZOZO:: User has requested for SW update");
    // Both flags go up before the acknowledgement and the inventory request, so a thread woken by
    // either message already finds them set.
    ConsUpdt_triggered = 1;
    gusersel_cu_triggered = 1;
    if (TIRO_SendMcMsg(TIRO_QUE_HMI, TIRO_APP_NAME, TIRO_USER_SELECT_CU_START_ACK, 0, nullptr) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sent the message %x [TIRO_USER_SELECT_CU_START_ACK] successfully to the HMI_AL",
                 static_cast<unsigned>(TIRO_USER_SELECT_CU_START_ACK));
    } else {
        TIRO_LOG(kZoneError, "Could not send the message %x [TIRO_USER_SELECT_CU_START_ACK] to HMI_AL",
                 static_cast<unsigned>(TIRO_USER_SELECT_CU_START_ACK));
    }
    // Only the inventory request decides the result; a failed acknowledgement is logged and the
    // request is still attempted.
    eFwkStatus result = FWK_SUCCESS;
    if (TIRO_SendDILRequst(etiro_user_sel_cu_dil_req) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Success in Sending request for DIL creation from [etiro_user_sel_cu_dil_req]");
    } else {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in Sending request for DIL creation from [etiro_user_sel_cu_dil_req]");
        result = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
