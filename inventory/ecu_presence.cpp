/*
 * Follows an inventory run through its presence phase and its trouble-code phase. Each incoming
 * answer is offered to every node of the parse result; a node's own phase decides whether it takes
 * the answer, and taking it moves the node on and raises a shared counter. CheckPhases then
 * compares the counters with the expected totals and sets the completion flags. The counters and
 * flags are plain globals without a lock, so all calls must come from one thread, and
 * TIRO_ResetECUPhases must run between generations.
 */
#include "inventory/ecu_presence.h"

#include "platform/nslog.h"

// The counters return to 0 when their phase ends, so afterwards the two flags, not the counts,
// tell how far the run is.
uint32_t g_numEcuAnswered = 0;
uint32_t g_numPresentEcu = 0;
uint32_t g_numDtcAnswered = 0;
uint8_t g_isEcuporcessComplete = 0;
uint8_t g_isDTCprocessforallECUComplete = 0;

namespace {
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

template <class Fn>
void ForEachNode(ODLParseResult& odl, Fn fn) {
    for (ODLNetworkRecord& network : odl.networks)
        for (ODLSpecificationCategoryRecord& category : network.categories)
            for (ODLNodeRecord& node : category.nodes) fn(node);
}

bool Matches(const ODLNodeRecord& node, const VSOutboundDiagResponsetoApp& answer) {
    // A node without an ECU id matches no answer.
    return node.ecuId && *node.ecuId == answer.AppID;
}

// A node's trouble-code answer: the codes of a positive answer, none otherwise. The node is done.
void TakeTroubleCodes(ODLNodeRecord& node, const VSOutboundDiagResponsetoApp& answer) {
    TIRO_LOG(kZoneInfo, "Response for DTC is received");
    node.troubleCodes.clear();
    // The length is tested first, so the first byte is not read from an empty answer.
    const bool refused = answer.ADataBufferLength > 0 && answer.ADataBuffer[0] == TIRO_UDS_NEGATIVE;
    if (answer.Status == TIRO_OUTBOUND_STATUS_OK && answer.ADataBufferLength != 0 && !refused) {
        TIRO_LOG(kZoneInfo, "Positive response for DTC is received");
        uint32_t count = TIRO_DtcCount(answer.ADataBufferLength);
        // Caps what one ECU can add to the document; codes beyond the limit are dropped after
        // being logged.
        if (count > TIRO_ODL_MAX_DTCS) {
            TIRO_LOG(kZoneError, "ECU %x reports %u trouble codes; the first %zu are kept", answer.AppID, count,
                     TIRO_ODL_MAX_DTCS);
            count = static_cast<uint32_t>(TIRO_ODL_MAX_DTCS);
        }
        TIRO_LOG(kZoneInfo, " ECU %d has no. of DTC's = %d", static_cast<int>(answer.AppID), static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i) node.troubleCodes.push_back(TIRO_DtcAt(answer, i));
    }
    // Leaving kAwaitingCodes keeps a repeated answer from being counted again. Refused and empty
    // answers count as well, or the phase would wait for them forever.
    node.phase = ODLNodePhase::kDone;
    ++g_numDtcAnswered;
}

// Ends each phase once its count is reached or passed; the trouble-code phase only after the
// presence phase, since a present ECU's codes can come before the last presence answer.
void CheckPhases(const ODLParseResult& odl) {
    // The flag makes this block run once per generation, although the counter is set back to 0
    // inside it.
    if (!g_isEcuporcessComplete && g_numEcuAnswered >= odl.ecuCount) {
        TIRO_LOG(kZoneInfo, "Processing for ECU availability response got from DIAG is completed, no of ecu = %d",
                 static_cast<int>(odl.ecuCount));
        TIRO_LOG(kZoneInfo, "No. of ECU's present = %d", static_cast<int>(g_numPresentEcu));
        g_numEcuAnswered = 0;
        g_isEcuporcessComplete = 1;
        if (g_numPresentEcu == 0) {
            TIRO_LOG(kZoneInfo, "No ECu's are present, so can skip DTC processing");
            g_isDTCprocessforallECUComplete = 1;
        }
    }
    // Example with 3 ECUs: A is present and its codes arrive at once, so 1 of 1 is reached, but
    // the presence flag still holds the phase open. B then proves present and C absent, which ends
    // the presence phase with 1 of 2 codes in; B's codes make it 2 of 2.
    if (g_isEcuporcessComplete && !g_isDTCprocessforallECUComplete && g_numDtcAnswered >= g_numPresentEcu) {
        TIRO_LOG(kZoneInfo, "Processing for DTC's for all ECU -%d [which which are present] is completed",
                 static_cast<int>(g_numPresentEcu));
        g_numPresentEcu = 0;
        g_numDtcAnswered = 0;
        g_isDTCprocessforallECUComplete = 1;
    }
}
}  // namespace

int32_t TIRO_ProcessECUAvilability(const VSOutboundDiagResponsetoApp* answer, ODLParseResult* odl) {
    if (answer == nullptr || odl == nullptr) return 0;
    const bool answered = answer->Status == TIRO_OUTBOUND_STATUS_OK && answer->ADataBufferLength != 0;
    // Not the opposite of answered: an answer with OK status but no data is neither. It marks a
    // node awaiting presence as absent and leaves a node awaiting codes waiting.
    const bool noData = answer->Status == TIRO_OUTBOUND_STATUS_NO_ANSWER && answer->ADataBufferLength == 0;
    ForEachNode(*odl, [&](ODLNodeRecord& node) {
        if (!Matches(node, *answer)) return;
        if (node.phase == ODLNodePhase::kAwaitingCodes) {
            // The outbound service's failed trouble-code answer comes without data, as a presence
            // answer would.
            if (noData) TakeTroubleCodes(node, *answer);
            return;
        }
        // Nodes that are already done, or were never waiting, are skipped, so a duplicate answer
        // cannot raise the count.
        if (node.phase != ODLNodePhase::kAwaitingPresence) return;
        // Done is the default outcome; it is replaced by kAwaitingCodes only if the trouble-code
        // request goes out.
        node.phase = ODLNodePhase::kDone;
        if (answered) {
            TIRO_LOG(kZoneInfo, "ECU [ID: %d] is available", static_cast<int>(*node.ecuId));
            node.present = 1;
            if (TIRO_GetDTCforECU(*node.ecuId) == 0) {
                TIRO_LOG(kZoneInfo, "Send message for availability of DTC ECU");
                node.phase = ODLNodePhase::kAwaitingCodes;
                ++g_numPresentEcu;
            } else {
                // The node stays present but without codes. It is not added to g_numPresentEcu, so
                // the second phase does not wait for an answer nobody was asked for.
                TIRO_LOG(kZoneError, "Not able to send message for availability of DTC ECU");
            }
        }
        ++g_numEcuAnswered;
    });
    // Checked after the loop, so that all nodes sharing this id are counted before a phase can
    // end.
    CheckPhases(*odl);
    return 0;
}

int32_t TIRO_DecodeOBbuf_UpdateDTCforECUs(const VSOutboundDiagResponsetoApp* answer, ODLParseResult* odl) {
    if (answer == nullptr || odl == nullptr) return 0;
    ForEachNode(*odl, [&](ODLNodeRecord& node) {
        // Two present nodes with one id add 2 to g_numPresentEcu, and the first answer completes
        // both, adding 2 to g_numDtcAnswered; a second answer finds neither waiting.
        if (Matches(node, *answer) && node.present == 1 && node.phase == ODLNodePhase::kAwaitingCodes)
            TakeTroubleCodes(node, *answer);
    });
    // Logged before CheckPhases, which may set both counts back to 0.
    TIRO_LOG(kZoneInfo, "No. of ECU's processed for DTC is %d out of %d", static_cast<int>(g_numDtcAnswered),
             static_cast<int>(g_numPresentEcu));
    CheckPhases(*odl);
    return 0;
}

// Resets the globals only; the phases and codes held in the nodes belong to the parse result and
// stay as they are.
void TIRO_ResetECUPhases() {
    g_numEcuAnswered = 0;
    g_numPresentEcu = 0;
    g_numDtcAnswered = 0;
    g_isEcuporcessComplete = 0;
    g_isDTCprocessforallECUComplete = 0;
}
