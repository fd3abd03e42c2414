// Main-thread handlers of the inventory and the diagnostic data answers until they are built.
#include "inventory/main_thread_pending.h"

#include "platform/fwk.h"
#include "platform/nslog.h"

namespace {
// Generates thirteen message handlers from one macro, all with the same body: read the message's
// length, log the message as not served, return FWK_FAILURE. They keep no state and send nothing,
// so the return value is all the caller gets. The two log zones below are used inside the macro
// and must stay visible wherever it is expanded.
const unsigned kZoneTrace = 11;
const unsigned kZoneError = 31;
}  // namespace

// Every handler logs under its own name (the log line carries the function).
#define TIRO_INVENTORY_PENDING(handler, what)                                                      \
    eFwkStatus handler(HFWKAPP hApp) {                                                             \
        TIRO_LOG(kZoneTrace, "+");                                                                 \
        uint32_t length = 0;                                                                       \
        FwkGetMsgLength(hApp, &length);                                                            \
        TIRO_LOG(kZoneError, "%s is not part of this build: message %u from %s (%u bytes) not served", \
                 what, static_cast<unsigned>(FwkGetMsgProtocol(hApp)), FwkGetMsgSrc(hApp),         \
                 static_cast<unsigned>(length));                                                   \
        TIRO_LOG(kZoneTrace, "-");                                                                 \
        return FWK_FAILURE;                                                                        \
    }

// Each line expands to a whole function definition, so no semicolon follows, and the first
// argument must match the name declared in the header. The second argument fills a %s of the log
// line and is not a format itself. The length starts at 0 so that the line has a defined number
// even if the framework call does not fill it in.
TIRO_INVENTORY_PENDING(TIRO_DIL_UpdateBtMAC, "The inventory data blob")
TIRO_INVENTORY_PENDING(TIRO_DIL_UpdateWiFiMAC, "The inventory data blob")
TIRO_INVENTORY_PENDING(TIRO_Response_for_Outbound_Data, "The outbound diagnostic channel")
TIRO_INVENTORY_PENDING(TIRO_SetProvisionData, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_GetProvisionCRC, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_ReadEolVersion, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_ReadCCPUImageVersion, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_Provisioning_Event1_DiagnosticCB, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_CCPU_PART_NUMBER_DiagnosticCB, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_ECU_SERIAL_NUMBER_DiagnosticCB, "The diagnostic data answer")
TIRO_INVENTORY_PENDING(TIRO_OS_VERSION_DATA_DiagnosticCB, "The diagnostic data answer")
