// Message-queue send layer. Peer processes are reached by the index of a row of the queue table
// gstTIRO_MsgQhandles; the process's own threads (and its main queue) by queue name, with a
// sender opened and closed around each message. Every operation runs on the caller's thread.
#pragma once

#include <cstdint>

#include "common/tiro_types.h"
#include "platform/fwk_types.h"

// Destination indexes: the row ids of the queue table.
enum TIRO_QueueIndex : uint32_t {
    TIRO_QUE_POWER_MANAGER = 0,  // "PowerManager"
    TIRO_QUE_HMI = 1,            // "HMI_MID"
    TIRO_QUE_SELF = 2,           // "ZURIDIZ_ORA"
    TIRO_QUE_BT = 3,             // "BT_MID"
    TIRO_QUE_MEDIA = 4,          // "MediaService"
    TIRO_QUE_WIFI = 5,           // "WIFI_MID"
    TIRO_QUE_TETHER = 6,         // "TetherService"
    TIRO_QUE_UTIL = 7,           // "UTIL_MID"
    TIRO_QUE_NAV = 8,            // "NAV_FRAMEWORK_IF"
    TIRO_QUE_VCA = 9,            // "VCA_MGR_QUEUE"
    TIRO_QUE_COUNT = 10,
};

struct TiroMsgQHandle {
    uint32_t id;
    char name[68];
    HMCSENDER handle;
};

// The ten rows, ids equal to their positions; handles null until opened.
extern TiroMsgQHandle gstTIRO_MsgQhandles[TIRO_QUE_COUNT];

// Opens the sender of every row (a failed open leaves the row null, to be opened on its next
// send). Always 0.
eFwkStatus TIRO_OpenMcHandle();
// Closes every open row and sets it back to null. 0.
eFwkStatus TIRO_CloseMcHandle();

// Sends one message to the peer of row queueIndex, opening the row first when it is still
// closed. The framework's send status (0 sent); non-zero without sending for an index with no
// row or a row that cannot be opened.
eFwkStatus TIRO_SendMcMsg(uint32_t queueIndex, const char* sender, uint32_t msgId, uint32_t length,
                          const void* data);
// Sends through a sender the caller holds; the framework's send status.
eFwkStatus TIRO_SendInternalMessage(HMCSENDER handle, const char* sender, uint32_t msgId,
                                    uint32_t length, const void* data);
// Sends one message to the queue named destQueue; -2 when it cannot be opened, else the
// framework's send status.
eFwkStatus TIRO_SendMessageToQueue(const char* destQueue, const char* sender, uint32_t msgId,
                                   uint32_t length, const void* data);
// Sends the 8-byte record to "TiroMgrThread" from "ZURIDIZ_ORA" with message id event->id.
// 0 sent, -2 otherwise.
eFwkStatus TIRO_SendMessage(const TiroMgrEvent* event);
