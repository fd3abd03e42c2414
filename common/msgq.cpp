// Message-queue send layer.
#include "common/msgq.h"

#include <mutex>

#include "common/tiro_messages.h"
#include "platform/mc.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneWarn = 30;
const unsigned kZoneError = 31;

// Serialises the lazy open of a row (and the open and close of the whole table), so that two
// first sends to the same row open it once.
std::mutex g_tableMutex;
}  // namespace

// TIRO_SendMcMsg finds a row by comparing ids, not by indexing the array, so an index of 10 or
// more matches nothing instead of reaching past the end.
TiroMsgQHandle gstTIRO_MsgQhandles[TIRO_QUE_COUNT] = {
    {0, "PowerManager", nullptr},     {1, "HMI_MID", nullptr},
    {2, "ZURIDIZ_ORA", nullptr},      {3, "BT_MID", nullptr},
    {4, "MediaService", nullptr},     {5, "WIFI_MID", nullptr},
    {6, "TetherService", nullptr},    {7, "UTIL_MID", nullptr},
    {8, "NAV_FRAMEWORK_IF", nullptr}, {9, "VCA_MGR_QUEUE", nullptr},
};

eFwkStatus TIRO_OpenMcHandle() {
    TIRO_LOG(kZoneTrace, "+");
    std::lock_guard<std::mutex> lock(g_tableMutex);
    for (TiroMsgQHandle& row : gstTIRO_MsgQhandles) {
        // The new sender is opened before the old one is closed. If the open fails, the old one is
        // closed all the same and the row becomes null, which makes the next TIRO_SendMcMsg try
        // again.
        HMCSENDER fresh = McOpenSender(row.name);
        // A row opened lazily before wake-up is replaced; its old sender is not leaked.
        if (row.handle != nullptr) McClose(row.handle);
        row.handle = fresh;
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

// Closing is not final: a later TIRO_SendMcMsg finds the null row and opens it again. Setting the
// handle to null also keeps a second call from closing the same sender twice.
eFwkStatus TIRO_CloseMcHandle() {
    TIRO_LOG(kZoneTrace, "+");
    std::lock_guard<std::mutex> lock(g_tableMutex);
    for (TiroMsgQHandle& row : gstTIRO_MsgQhandles) {
        if (row.handle != nullptr) {
            McClose(row.handle);
            row.handle = nullptr;
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus TIRO_SendMcMsg(uint32_t queueIndex, const char* sender, uint32_t msgId, uint32_t length,
                          const void* data) {
    TIRO_LOG(kZoneTrace, "+");
    // Starting from failure covers the two cases in which McSend is not reached: no row with this
    // index, and a row whose sender cannot be opened.
    eFwkStatus status = FWK_FAILURE;
    {
        // Held across the send too: TIRO_OpenMcHandle may replace (and close) a row's sender.
        std::lock_guard<std::mutex> lock(g_tableMutex);
        for (TiroMsgQHandle& row : gstTIRO_MsgQhandles) {
            if (row.id != queueIndex) continue;
            if (row.handle == nullptr) {
                TIRO_LOG(kZoneWarn, "%s MsgQHnld is NULL !! Init is not proper", row.name);
                row.handle = McOpenSender(row.name);
            }
            // One mutex guards the whole table, so a slow send to one peer delays sends to the
            // others. It is not recursive: nothing run during the send may come back into the
            // table functions on this thread.
            if (row.handle != nullptr) status = McSend(row.handle, sender, msgId, length, data);
            break;
        }
    }
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sending msg (%d) from %s to %d", static_cast<int>(msgId),
                 sender ? sender : "", static_cast<int>(queueIndex));
    } else {
        TIRO_LOG(kZoneError, "Error(%d) sending msg (%d) to %d", static_cast<int>(status),
                 static_cast<int>(msgId), static_cast<int>(queueIndex));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// Works without the table and its mutex. The sender stays the caller's: it must remain open until
// the call returns, and it is not closed here, whatever the status.
eFwkStatus TIRO_SendInternalMessage(HMCSENDER handle, const char* sender, uint32_t msgId,
                                    uint32_t length, const void* data) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus status = McSend(handle, sender, msgId, length, data);
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Sending msg (%d) from %s to queue %s", static_cast<int>(msgId),
                 sender ? sender : "", McGetQueueName(handle));
    } else {
        TIRO_LOG(kZoneError, "Error(%d) sending cmd (%d) to queue %s", static_cast<int>(status),
                 static_cast<int>(msgId), McGetQueueName(handle));
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_SendMessageToQueue(const char* destQueue, const char* sender, uint32_t msgId,
                                   uint32_t length, const void* data) {
    TIRO_LOG(kZoneTrace, "+");
    // The smart pointer owns the sender, so it is closed on each way out. A null queue name skips
    // the open and takes the same failure path as a queue that cannot be opened.
    plat::SenderPtr handle(destQueue ? McOpenSender(destQueue) : nullptr);
    if (handle == nullptr) {
        TIRO_LOG(kZoneError, "Failed to open Destination Queue %s", destQueue ? destQueue : "(null)");
        return FWK_FAILURE;
    }
    eFwkStatus status = TIRO_SendInternalMessage(handle.get(), sender, msgId, length, data);
    handle.reset();
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// The record passes through TIRO_SendMessageToQueue and TIRO_SendInternalMessage, so each event
// opens and closes its own sender. Whatever non-zero status they return is folded into
// FWK_FAILURE; the exact value appears only in the log.
eFwkStatus TIRO_SendMessage(const TiroMgrEvent* event) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus result = FWK_FAILURE;
    if (event != nullptr) {
        // A 16-bit id of 0x8001 therefore goes out as message id 0xFFFF8001, while 5 stays 5. A
        // receiver must compare against the widened value.
        const int32_t id = event->id;  // sign-extended from 16 bits
        eFwkStatus status = TIRO_SendMessageToQueue(TIRO_MGR_THREAD_NAME, TIRO_APP_NAME,
                                                    static_cast<uint32_t>(id), sizeof(*event), event);
        if (status == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "TIRO: Send Msg to Manager Success %d!!!! ", static_cast<int>(id));
            // The casts to uint16_t keep negative values at four hex digits in the log, so 0x8001
            // is not shown as 0xFFFF8001.
            TIRO_LOG(kZoneInfo, "MsgQ Txevt:0x%X 0x%X", static_cast<unsigned>(static_cast<uint16_t>(event->group)),
                     static_cast<unsigned>(static_cast<uint16_t>(event->id)));
            result = FWK_SUCCESS;
        }
    }
    if (result != FWK_SUCCESS) TIRO_LOG(kZoneError, "TIRO: Send Msg to Manager Failure !!!! ");
    TIRO_LOG(kZoneTrace, "-");
    return result;
}
