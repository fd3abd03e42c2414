// The ODL: the ECUs, and the DIDs of each ECU, that an inventory interrogates. Read from the first
// of three files that parses (the cloud's, the configuration's, the reference ODL written afresh),
// into the one parse result the inventory thread owns. Reading a node sends its presence request;
// every file that parsed is followed by the head unit's four data-blob requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#define TIRO_ODL_CLOUD_FILE "/fs/images/tiro_cache/Decoded_ODL.xml"
#define TIRO_ODL_CONFIG_FILE "/fs/mp/etc/system/config/Decoded_ODL.xml"
#define TIRO_ODL_REFERENCE_FILE "/fs/images/tiro_cache/ODL_DIL.xml"
#define TIRO_ODL_REFERENCE_TMP_FILE "/fs/images/tiro_cache/ODL_DIL_bk.xml"

// The head unit's own node.
constexpr uint32_t HEAD_UNIT_ECU_ID = 0x7D0;

// Capacities of the parse result; what lies beyond one is logged and left out.
constexpr size_t TIRO_ODL_MAX_ENTRIES = 1000;  // networks, categories, nodes, acronyms, gateways, DIDs, ignores
constexpr size_t TIRO_ODL_MAX_DTCS = 1025;     // trouble codes of a node

// A text of the document; empty (null) when the attribute or child is missing.
using ODLText = std::optional<std::string>;

// The columns of an OptimizedDID's row.
enum ODLDIDColumn : size_t {
    ODL_DID = 0,
    ODL_DID_DESCRIPTION = 1,
    ODL_DID_VIN_SPECIFIC = 2,
    ODL_DID_PRIVATE_NETWORK = 3,
    ODL_DID_DIRECT_CONFIGURATION = 4,
    ODL_DID_FORMAT = 5,
    ODL_DID_RESPONSE_LENGTH = 6,
    ODL_DID_UNUSED = 7,
    ODL_DID_COLUMNS = 8,
};

// One OptimizedDID of an acronym: each has its own table and fills only its own row, so the
// table keeps that row alone.
struct ODLDIDTable {
    std::array<ODLText, ODL_DID_COLUMNS> column;
};

struct ODLGatewayRecord {
    ODLText GatewayType;
    ODLText GatewayNodeID;
};

struct ODLAcronymRecord {
    ODLText Acronym;
    ODLText DiagnosticSpecificationResponse;
    ODLText HasConditionBasedOnDTC;
    std::vector<std::optional<ODLGatewayRecord>> gateways;  // empty for a Gateway with neither child
    std::vector<ODLDIDTable> dids;
    std::vector<ODLText> ignoreDids;  // the last IgnoreDIDs element's list
};

// Where a node stands in the current generation: each phase counts it once.
enum class ODLNodePhase : uint8_t {
    kAwaitingPresence,  // its presence request went out
    kAwaitingCodes,     // present; its trouble-code request went out
    kDone,              // answered, absent, or never asked
};

struct ODLNodeRecord {
    uint8_t present = 0;
    ODLNodePhase phase = ODLNodePhase::kDone;
    // The Address read as a hexadecimal number; none for a missing or malformed Address.
    std::optional<uint32_t> ecuId;
    std::vector<uint32_t> troubleCodes;  // the 3-byte code and its status byte, big-endian
    ODLText Address;
    ODLText NetworkDataRate;
    ODLText NetworkName;
    ODLText NetworkProtocol;
    std::vector<ODLAcronymRecord> acronyms;
};

struct ODLSpecificationCategoryRecord {
    ODLText type;
    std::vector<ODLNodeRecord> nodes;
};

struct ODLNetworkRecord {
    ODLText NetworkName;
    ODLText DLCName;
    ODLText NetworkDataRate;
    ODLText NetworkProtocol;
    ODLText Pins;
    std::vector<ODLSpecificationCategoryRecord> categories;
};

struct ODLParseResult {
    uint32_t ecuCount = 0;  // presence requests sent while the file was read
    std::vector<ODLNetworkRecord> networks;
};

// The ECU id of an Address: its hexadecimal digits (either case) as a number. False for a
// missing or empty text, any other character, or a value beyond 32 bits.
bool TIRO_ODL_EcuId(const char* address, uint32_t* ecuId);

// Reads the first ODL that can be read, writing the reference ODL when neither the cloud's nor the
// configuration's is; 0 success, -2 when none could be read or odl is null.
int32_t TIRO_Parse_ODL(ODLParseResult* odl);
// Reads one file into odl (emptied first); 0 when it parsed with a root element, -2 otherwise.
// Every file that parsed is followed by the four data-blob requests.
int32_t TIRO_parse_ODL_xml(ODLParseResult* odl, const char* path);
// The same over bytes in memory (name only for the parser's messages).
int32_t TIRO_parse_ODL_memory(ODLParseResult* odl, const char* data, size_t size, const char* name);
// Writes the reference ODL (through its temporary file); 0, or -2 when it cannot be put in place.
int32_t TIRO_Create_Reference_ODL();
