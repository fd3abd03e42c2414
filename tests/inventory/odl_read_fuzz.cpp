// libFuzzer target of the ODL reader: any bytes as an ODL file, read as the inventory reads one,
// then a presence and a trouble-code answer made of the same bytes matched against what was read.
// The reader must never read or write outside its buffers, must answer 0 or -2, must keep every
// level within its capacity, and must give an ECU id only to a node whose Address is one.
#include <cstdint>
#include <cstring>
#include <string>

#include "inventory/ecu_presence.h"
#include "inventory/odl_document.h"
#include "platform/nslog.h"
#include "tests/support/fuzz_root.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty module root of its own, removed at exit: the reader's requests find no diagnostic
    // service.
    tiro_test::MakeFuzzModuleRoot("tiro-odl-fuzz", {});
    NsLogSetEcho(false);
    return 0;
}

namespace {
void Check(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ODLParseResult odl;
    const int32_t result = TIRO_parse_ODL_memory(&odl, reinterpret_cast<const char*>(data), size, "fuzz.xml");
    Check(result == 0 || result == -2);
    Check(odl.networks.size() <= TIRO_ODL_MAX_ENTRIES);
    uint32_t awaiting = 0;
    for (const ODLNetworkRecord& n : odl.networks) {
        Check(n.categories.size() <= TIRO_ODL_MAX_ENTRIES);
        for (const ODLSpecificationCategoryRecord& c : n.categories) {
            Check(c.nodes.size() <= TIRO_ODL_MAX_ENTRIES);
            for (const ODLNodeRecord& node : c.nodes) {
                uint32_t id = 0;
                const bool hasId = node.Address && TIRO_ODL_EcuId(node.Address->c_str(), &id);
                Check(hasId == node.ecuId.has_value() && (!hasId || id == *node.ecuId));
                Check(node.present == 0 && node.troubleCodes.empty());
                if (node.phase == ODLNodePhase::kAwaitingPresence) ++awaiting;
                Check(node.acronyms.size() <= TIRO_ODL_MAX_ENTRIES);
                for (const ODLAcronymRecord& a : node.acronyms) {
                    Check(a.gateways.size() <= TIRO_ODL_MAX_ENTRIES && a.dids.size() <= TIRO_ODL_MAX_ENTRIES &&
                          a.ignoreDids.size() <= TIRO_ODL_MAX_ENTRIES);
                }
            }
        }
    }
    Check(awaiting == odl.ecuCount);

    // Answers of the input's own bytes, matched against every node.
    VSOutboundDiagResponsetoApp answer{};
    std::memcpy(&answer, data, size < sizeof answer ? size : sizeof answer);
    answer.ADataBufferLength = static_cast<uint16_t>(answer.ADataBufferLength % (TIRO_OUTBOUND_DATA_MAX + 1));
    TIRO_ResetECUPhases();
    TIRO_ProcessECUAvilability(&answer, &odl);
    TIRO_DecodeOBbuf_UpdateDTCforECUs(&answer, &odl);
    TIRO_ResetECUPhases();
    return 0;
}
