/*
 * Reads an ODL document with libxml2 into nested records and asks the nodes' ECUs for their
 * presence during the walk, so reading a document also sends requests to the vehicle.
 * TIRO_Parse_ODL tries the cloud file, then the configured file, then a reference document written
 * here, and stops at the first that reads. Each level's function fills its record and hands the
 * matching children to the next one, while ReadState carries the count of requests sent. A
 * document without nodes still reads as success, with ecuCount 0.
 */
#include "inventory/odl_document.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/xml_file.h"
#include "common/xml_holders.h"
#include "inventory/outbound_requests.h"
#include "platform/files.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

// No network access and nothing the document itself could pull in: entities stay unexpanded, no
// DTD is loaded. The parser's own messages stay out of the log; a refusal is logged here.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

const char* const kNotParsed =
    "DOZOZO:: ODL can't be parsed/ Reference ODL is not available and can't proceed with the Installation";

// libxml2 keeps the prefix apart from node->name, so "d2p1:Node" and "Node" both match "Node". The
// type is checked first because text and comments stand between the elements. Case matters.
bool Named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// An attribute of that name, whatever its namespace.
ODLText Attribute(xmlNode* element, const char* name) {
    // xmlGetProp returns a copy that the caller must free, which StringPtr does. An attribute that
    // is present but empty gives an empty string, unlike Text, which gives nullopt for an empty
    // element.
    xml::StringPtr value(xmlGetProp(element, reinterpret_cast<const xmlChar*>(name)));
    if (!value) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value.get()));
}

// The element's character content: its text and CDATA children. An entity reference stays out,
// so a document cannot make a text grow beyond its own bytes.
ODLText Text(const xmlNode* element) {
    std::string text;
    bool any = false;
    // Pieces are joined in document order, so AB<![CDATA[C]]>D gives ABCD. White space is kept,
    // and text inside child elements is left out.
    for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
            text += reinterpret_cast<const char*>(c->content);
            any = true;
        }
    }
    if (!any || text.empty()) return std::nullopt;
    return text;
}

// Appends a default record to a level unless it is full; null when it is, logged once per level
// (`logged`, when given, remembers that the line was written).
template <class Record>
Record* NextRecord(std::vector<Record>& level, size_t capacity, const char* what, bool* logged = nullptr) {
    if (level.size() >= capacity) {
        // Callers that pass no `logged` stop their walk at the first null, so the line is written
        // once for them too.
        if (logged == nullptr || !*logged)
            TIRO_LOG(kZoneError, "ODL parsing: more than %zu %s; the rest is ignored", capacity, what);
        if (logged != nullptr) *logged = true;
        return nullptr;
    }
    // The pointer returned holds only until the level grows again, since the vector may then move
    // its records. Callers finish one record before they ask for the next.
    level.emplace_back();
    return &level.back();
}

// What one read keeps besides the result.
struct ReadState {
    uint32_t numecu = 0;  // presence requests sent so far
};

// Gateway: its two texts, the later of a repeated child winning.
void TIRO_ODL_set_gateway_data(std::optional<ODLGatewayRecord>& gateway, xmlNode* element) {
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        // A pointer to member picks the field, so one assignment serves both names. A repeated
        // child without text sets the field back to nullopt.
        ODLText ODLGatewayRecord::*field = Named(c, "GatewayType")     ? &ODLGatewayRecord::GatewayType
                                           : Named(c, "GatewayNodeID") ? &ODLGatewayRecord::GatewayNodeID
                                                                       : nullptr;
        if (field == nullptr) continue;
        // The record comes into being with the first known child. A Gateway element with neither
        // child stays an empty optional but still takes a place in the list.
        if (!gateway) gateway.emplace();
        (*gateway).*field = Text(c);
    }
}

// Pairs an element name with the column it fills. A new DID child needs a row here, since names
// that are not listed are skipped.
const struct {
    const char* name;
    ODLDIDColumn column;
} kDidChildren[] = {
    {"DID", ODL_DID},
    {"DIDDescription", ODL_DID_DESCRIPTION},
    {"VINSpecificDIDFlag", ODL_DID_VIN_SPECIFIC},
    {"PrivateNetworkDIDFlag", ODL_DID_PRIVATE_NETWORK},
    {"DirectConfigurationDIDFlag", ODL_DID_DIRECT_CONFIGURATION},
    {"DIDFormat", ODL_DID_FORMAT},
    {"DIDResponseLength", ODL_DID_RESPONSE_LENGTH},
};

// A child that is missing leaves its column untouched, and a repeated one overwrites it.
void TIRO_ODL_set_DID_data(ODLDIDTable& table, xmlNode* element) {
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        for (const auto& child : kDidChildren) {
            if (Named(c, child.name)) table.column[child.column] = Text(c);
        }
    }
}

void TIRO_ODL_set_ignore_did_data(ODLAcronymRecord& acronym, xmlNode* element) {
    // A second IgnoreDIDs element replaces the list of the first instead of adding to it.
    acronym.ignoreDids.clear();
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "IgnoreDID")) continue;
        if (acronym.ignoreDids.size() >= TIRO_ODL_MAX_ENTRIES) {
            TIRO_LOG(kZoneError, "ODL parsing: more than %zu %s; the rest is ignored", TIRO_ODL_MAX_ENTRIES,
                     "ignored DIDs");
            break;
        }
        // An empty IgnoreDID is kept as a nullopt entry and counts towards the limit.
        acronym.ignoreDids.push_back(Text(c));
    }
}

// ECUAcronym: its gateways, DID tables and ignore list.
void TIRO_ODL_go_to_gateway_node(ODLAcronymRecord& acronym, xmlNode* element) {
    // Gateways and DIDs stand mixed, so the walk goes on past a full level; each says so once.
    bool gatewaysFull = false;
    bool didsFull = false;
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (Named(c, "Gateway")) {
            if (auto* gateway = NextRecord(acronym.gateways, TIRO_ODL_MAX_ENTRIES, "gateways", &gatewaysFull))
                TIRO_ODL_set_gateway_data(*gateway, c);
        } else if (Named(c, "OptimizedDID")) {
            if (ODLDIDTable* table = NextRecord(acronym.dids, TIRO_ODL_MAX_ENTRIES, "DIDs", &didsFull))
                TIRO_ODL_set_DID_data(*table, c);
        } else if (Named(c, "IgnoreDIDs")) {
            TIRO_ODL_set_ignore_did_data(acronym, c);
        }
    }
}

// Node: its acronyms.
void TIRO_ODL_set_acronym_data(ODLNodeRecord& node, xmlNode* element) {
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "ECUAcronym")) continue;
        ODLAcronymRecord* acronym = NextRecord(node.acronyms, TIRO_ODL_MAX_ENTRIES, "acronyms");
        // Only acronyms are collected at this level, so nothing behind a full list matters and the
        // walk can stop.
        if (acronym == nullptr) break;
        acronym->Acronym = Attribute(c, "Acronym");
        acronym->DiagnosticSpecificationResponse = Attribute(c, "DiagnosticSpecificationResponse");
        acronym->HasConditionBasedOnDTC = Attribute(c, "HasConditionBasedOnDTC");
        TIRO_ODL_go_to_gateway_node(*acronym, c);
    }
}

// SpecificationCategory: its nodes, each asked for its presence as it is read. A node without a
// readable ECU id stays in the result, absent, and nothing is sent for it.
void TIRO_ODL_go_to_node(ODLSpecificationCategoryRecord& category, xmlNode* element, ReadState& state) {
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "Node")) continue;
        ODLNodeRecord* node = NextRecord(category.nodes, TIRO_ODL_MAX_ENTRIES, "nodes");
        // Stopping here also bounds the requests: a node beyond the limit is not asked for its
        // presence.
        if (node == nullptr) break;
        node->Address = Attribute(c, "Address");
        node->NetworkDataRate = Attribute(c, "NetworkDataRate");
        node->NetworkName = Attribute(c, "NetworkName");
        node->NetworkProtocol = Attribute(c, "NetworkProtocol");
        node->present = 0;
        // A node starts as done and moves to kAwaitingPresence only after its request was sent, so
        // a node that was never asked is not marked as waiting.
        node->phase = ODLNodePhase::kDone;
        uint32_t ecuId = 0;
        if (!TIRO_ODL_EcuId(node->Address ? node->Address->c_str() : nullptr, &ecuId)) {
            TIRO_LOG(kZoneError, "ODL parsing: a node without a hexadecimal Address is not asked for");
        } else {
            node->ecuId = ecuId;
            // One request goes out per node, not per ECU: the same Address listed twice is asked
            // twice and counted twice.
            if (TIRO_CheckECUAvilability(ecuId) == 0) {
                node->phase = ODLNodePhase::kAwaitingPresence;
                // Raised only after a send that worked. The total becomes ecuCount, and with 0
                // DILRequestHandler completes the generation without waiting for answers.
                ++state.numecu;
            } else {
                TIRO_LOG(kZoneError, "Error in sending to D100 to for ECU %x", ecuId);
            }
        }
        // Read whether or not the node was asked, so an absent node has its acronyms in the result
        // too.
        TIRO_ODL_set_acronym_data(*node, c);
    }
}

// Network: its attributes and categories.
void TIRO_ODL_set_spec_data(ODLNetworkRecord& network, xmlNode* element, ReadState& state) {
    network.DLCName = Attribute(element, "DLCName");
    network.NetworkDataRate = Attribute(element, "NetworkDataRate");
    network.NetworkName = Attribute(element, "NetworkName");
    network.NetworkProtocol = Attribute(element, "NetworkProtocol");
    network.Pins = Attribute(element, "Pins");
    for (xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "SpecificationCategory")) continue;
        ODLSpecificationCategoryRecord* category =
            NextRecord(network.categories, TIRO_ODL_MAX_ENTRIES, "SpecificationCategory elements");
        if (category == nullptr) break;
        category->type = Attribute(c, "type");
        TIRO_ODL_go_to_node(*category, c, state);
    }
}

// Fills odl from a parsed document, then asks for the data-blob values. 0, or -2 without a root.
int32_t ReadDocument(ODLParseResult* odl, xml::DocPtr doc) {
    odl->ecuCount = 0;
    ReadState state;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root != nullptr) {
        for (xmlNode* c = root->children; c != nullptr; c = c->next) {
            if (!Named(c, "Network")) continue;
            ODLNetworkRecord* network = NextRecord(odl->networks, TIRO_ODL_MAX_ENTRIES, "networks");
            if (network == nullptr) break;
            TIRO_ODL_set_spec_data(*network, c, state);
        }
        // Set after the whole walk. The inventory thread handles answers only after TIRO_Parse_ODL
        // has returned, so it does not see a partial count.
        odl->ecuCount = state.numecu;
        TIRO_LOG(kZoneInfo, "ODL parsing: No. of ECU's present = %d [global - %d]", static_cast<int>(odl->ecuCount),
                 static_cast<int>(state.numecu));
    }
    // The texts were copied into strings during the walk, so the tree can be freed before further
    // requests are sent.
    doc.reset();
    // Sent whatever the document held, even when no node could be asked.
    SendReqtoOBforBlobValues();
    return root != nullptr ? 0 : -2;
}

int32_t NotParsed() {
    TIRO_LOG(kZoneError, "ODL XML syntax is NOT OK\n");
    return -2;
}

// ---- The reference ODL --------------------------------------------------------------------------

const char* const kOdlNamespace = "urn:orvo/Vehicle/Module/Information/v3.0";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
// xsi:schemaLocation takes pairs: a namespace, a blank, then where its schema is found.
const char* const kSchemaLocation = "urn:orvo/com/productdesign/ipp/ModuleSnapshot/v2.0 ModuleSnapshot.xsd";

// One row becomes one OptimizedDID element. The DE rows have neither format nor length, so these
// two columns stay empty when the document is read back.
const struct ReferenceDid {
    const char* did;
    const char* description;
    const char* format;  // null: no DIDFormat element
    const char* length;  // null: no DIDResponseLength element
    const char* vinSpecific;
    const char* privateNetwork;
    const char* directConfiguration;
} kReferenceDids[] = {
    {"8033", "Embedded Consumer Operating System Part Number", "ASCII", "24", "N", "N", "N"},
    {"8060", "Embedded Consumer Applications Part Numbers 1", "Packeted", "384", "Y", "N", "N"},
    {"8061", "Embedded Consumer Applications Part Numbers 2", "Packeted", "384", "Y", "N", "N"},
    {"D704", "ECU Checksum 1", "HEX", "4", "Y", "N", "N"},
    {"D705", "ECU Checksum 2", "HEX", "4", "Y", "N", "N"},
    {"DE00", "Direct Configuraation DID DE00", nullptr, nullptr, "N", "N", "Y"},
    {"DE01", "Direct Configuraation DID DE01", nullptr, nullptr, "N", "N", "N"},
    {"DE02", "Direct Configuraation DID DE02", nullptr, nullptr, "N", "N", "Y"},
    {"DE03", "Direct Configuraation DID DE03", nullptr, nullptr, "N", "N", "Y"},
    {"DE04", "Direct Configuraation DID DE04", nullptr, nullptr, "N", "N", "Y"},
    {"DE05", "Direct Configuraation DID DE05", nullptr, nullptr, "N", "N", "Y"},
    {"DE06", "Direct Configuraation DID DE06", nullptr, nullptr, "N", "N", "Y"},
    {"F110", "On-line Diagnostic Database Reference Number", "ASCII", "24", "N", "N", "N"},
    {"F111", "ECU Core Assembly Number", "ASCII", "24", "N", "N", "N"},
    {"F113", "ECU Delivery Assembly Number", "ASCII", "24", "N", "N", "N"},
    {"F124", "ECU Calibration Data #1 Number", "ASCII", "24", "N", "N", "N"},
    {"F141", "Private Sub Node #1 Serial Number", "ASCII", "16", "N", "Y", "N"},
    {"F162", "Software Download Specification Version", "State Encoded", "1", "N", "N", "N"},
    {"F163", "Diagnostic Specification Version", "State Encoded", "1", "N", "N", "N"},
    {"F188", "Vehicle Manufacturer ECU Software Number", "ASCII", "24", "N", "N", "N"},
    {"F18C", "ECU Serial Number", "ASCII", "16", "Y", "N", "N"},
    {"F1D0", "ECU MAC Address 1", "HEX", "6", "Y", "N", "N"},
    {"F1D1", "ECU MAC Address 2", "HEX", "6", "Y", "N", "N"},
};

// libxml2 takes its strings as UTF-8 in unsigned bytes. The cast changes no byte, so the texts
// passed here must be UTF-8 already.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// xmlNewTextChild takes the text as plain characters and escapes it on output; with xmlNewChild a
// bare & in a text would be read as the start of an entity reference.
void Child(xmlNode* parent, xmlNs* ns, const char* name, const char* text) {
    xmlNewTextChild(parent, ns, X(name), X(text));
}

// The reference document: the head unit alone, with its 23 DIDs.
xml::DocPtr BuildReference() {
    xml::DocPtr doc(xmlNewDoc(X("1.0")));
    if (!doc) return doc;
    xmlNode* root = xmlNewNode(nullptr, X("OTAOptimizedDIDList"));
    if (root == nullptr) return xml::DocPtr();
    // From here the document owns the tree, so freeing doc frees the nodes added below as well.
    xmlDocSetRootElement(doc.get(), root);
    xmlNs* d2p1 = xmlNewNs(root, X(kOdlNamespace), X("d2p1"));
    xmlNs* xsi = xmlNewNs(root, X(kXsiNamespace), X("xsi"));
    const std::string date = TIRO_GetSystemDate();
    // The last character of the date text is dropped, so "ABC" would give "AB". A text of fewer
    // than two characters would leave nothing, hence "Default".
    const std::string version = date.size() < 2 ? "Default" : date.substr(0, date.size() - 1);
    xmlSetProp(root, X("version"), X(version.c_str()));
    xmlSetNsProp(root, xsi, X("schemaLocation"), X(kSchemaLocation));
    // The root is created without a namespace because d2p1 can only be declared on an element that
    // exists; it is assigned once that is done.
    xmlSetNs(root, d2p1);

    xmlNode* network = xmlNewChild(root, d2p1, X("Network"), nullptr);
    xmlNewNsProp(network, d2p1, X("DLCName"), X("SAE J1962"));
    xmlNewNsProp(network, d2p1, X("NetworkDataRate"), X("500"));
    xmlNewNsProp(network, d2p1, X("NetworkName"), X("HS-CAN"));
    xmlNewNsProp(network, d2p1, X("NetworkProtocol"), X("CAN"));
    xmlNewNsProp(network, d2p1, X("Pins"), X("6,14"));
    xmlNode* category = xmlNewChild(network, d2p1, X("SpecificationCategory"), nullptr);
    // Some attributes here carry the d2p1 prefix and others, like this one, have none. Attribute()
    // finds both kinds, so the difference does not affect reading.
    xmlSetProp(category, X("type"), X("RDSX"));
    xmlNode* node = xmlNewChild(category, d2p1, X("Node"), nullptr);
    xmlSetProp(node, X("Address"), X("7D0"));
    xmlNewNsProp(node, d2p1, X("NetworkDataRate"), X("500"));
    xmlNewNsProp(node, d2p1, X("NetworkName"), X("HS-CAN"));
    xmlNewNsProp(node, d2p1, X("NetworkProtocol"), X("CAN"));
    xmlNode* acronym = xmlNewChild(node, d2p1, X("ECUAcronym"), nullptr);
    xmlSetProp(acronym, X("Acronym"), X("KHUM"));
    xmlSetProp(acronym, X("DiagnosticSpecificationResponse"), X("03"));
    xmlSetProp(acronym, X("HasConditionBasedOnDTC"), X("N"));
    xmlNode* gateway = xmlNewChild(acronym, d2p1, X("Gateway"), nullptr);
    // No GatewayNodeID is written, so that field stays empty in the record read back.
    Child(gateway, d2p1, "GatewayType", "NONE");
    for (const ReferenceDid& r : kReferenceDids) {
        xmlNode* did = xmlNewChild(acronym, d2p1, X("OptimizedDID"), nullptr);
        Child(did, d2p1, "DID", r.did);
        Child(did, d2p1, "DIDDescription", r.description);
        if (r.format != nullptr) Child(did, d2p1, "DIDFormat", r.format);
        if (r.length != nullptr) Child(did, d2p1, "DIDResponseLength", r.length);
        Child(did, d2p1, "VINSpecificDIDFlag", r.vinSpecific);
        Child(did, d2p1, "PrivateNetworkDIDFlag", r.privateNetwork);
        Child(did, d2p1, "DirectConfigurationDIDFlag", r.directConfiguration);
    }
    return doc;
}

}  // namespace

// Reads "7D0" as 2000 and refuses "0x7D0" at the x. *ecuId is written only on success, and a null
// ecuId just checks the text.
bool TIRO_ODL_EcuId(const char* address, uint32_t* ecuId) {
    // Digits alone: strtoul would also take blanks, a sign and a "0x" in front of them.
    if (address == nullptr || *address == '\0') return false;
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can be.
    for (const char* p = address; *p != '\0'; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it, so an older error would otherwise
    // refuse a good address.
    errno = 0;
    const unsigned long value = std::strtoul(address, &end, 16);
    // "100000000" is 4294967296, one more than fits. Where long has 64 bits the comparison refuses
    // it; where it has 32, errno does.
    if (errno != 0 || end == nullptr || *end != '\0' || value > UINT32_MAX) return false;
    if (ecuId != nullptr) *ecuId = static_cast<uint32_t>(value);
    return true;
}

// The result is emptied before the file is opened, so a failed attempt leaves no records of an
// earlier document behind.
int32_t TIRO_parse_ODL_xml(ODLParseResult* odl, const char* path) {
    if (odl == nullptr || path == nullptr) return -2;
    *odl = ODLParseResult();
    plat::Fd fd = plat::OpenStored(path);
    // A file that could not be opened gives a null document and ends like a malformed one. The
    // path is passed only as the document's base address; the content comes from the descriptor.
    xml::DocPtr doc(fd ? xmlReadFd(fd.get(), path, nullptr, kParseOptions) : nullptr);
    // xmlReadFd leaves the descriptor open. It is closed here, before the walk starts to send
    // requests.
    fd.reset();
    if (!doc) return NotParsed();
    return ReadDocument(odl, std::move(doc));
}

int32_t TIRO_parse_ODL_memory(ODLParseResult* odl, const char* data, size_t size, const char* name) {
    // xmlReadMemory takes the size as an int, so a larger size would be changed by the cast below.
    if (odl == nullptr || (data == nullptr && size > 0) || size > INT_MAX) return -2;
    *odl = ODLParseResult();
    xml::DocPtr doc(xmlReadMemory(data, static_cast<int>(size), name, nullptr, kParseOptions));
    if (!doc) return NotParsed();
    return ReadDocument(odl, std::move(doc));
}

// The document is built under a temporary name and renamed when complete, so that a reader of the
// final name does not meet a half-written file.
int32_t TIRO_Create_Reference_ODL() {
    TIRO_LOG(kZoneTrace, "+");
    (void)TIRO_Remove_Files(TIRO_ODL_REFERENCE_FILE);
    xml::DocPtr doc = BuildReference();
    if (doc) (void)TIRO_SaveXmlDocument(doc.get(), TIRO_ODL_REFERENCE_TMP_FILE);
    doc.reset();
    // Comes before the rename so that the content is on storage before the final name points to
    // it; the second sync does the same for the rename.
    TIRO_SyncFileSystems();
    if (TIRO_RenameFile(TIRO_ODL_REFERENCE_TMP_FILE, TIRO_ODL_REFERENCE_FILE) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Reference ODL creation Error: Couldn't rename %s as %s", TIRO_ODL_REFERENCE_TMP_FILE,
                 TIRO_ODL_REFERENCE_FILE);
        return -2;
    }
    TIRO_SyncFileSystems();
    if (plat::Exists(TIRO_ODL_REFERENCE_FILE)) {
        TIRO_LOG(kZoneInfo, "Reference ODL created sucessfully");
    } else {
        TIRO_LOG(kZoneError, "Error in Creating reference ODL");
    }
    return 0;
}

// A file that is present but does not parse is no final error: the next source is tried, with the
// result emptied again. libxml2 reads the whole document before the walk begins, so a malformed
// file asks no ECU for its presence.
int32_t TIRO_Parse_ODL(ODLParseResult* odl) {
    if (odl == nullptr) {
        TIRO_LOG(kZoneError, "%s", kNotParsed);
        return -2;
    }
    if (TIRO_IsFilePresent(TIRO_ODL_CLOUD_FILE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: ODL received from Nimbo %s is available on KORA", TIRO_ODL_CLOUD_FILE);
        if (TIRO_parse_ODL_xml(odl, TIRO_ODL_CLOUD_FILE) == 0) return 0;
    }
    if (TIRO_IsFilePresent(TIRO_ODL_CONFIG_FILE) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "DOZOZO::  Default ODL %s is available on KORA", TIRO_ODL_CONFIG_FILE);
        if (TIRO_parse_ODL_xml(odl, TIRO_ODL_CONFIG_FILE) == 0) return 0;
    }
    // The last resort lists a single node, 7D0, so at most one presence request goes out and
    // ecuCount is 1 or 0.
    if (TIRO_Create_Reference_ODL() == 0) {
        TIRO_LOG(kZoneInfo, "DOZOZO::  Success in creating reference ODL %s", TIRO_ODL_REFERENCE_FILE);
        if (TIRO_parse_ODL_xml(odl, TIRO_ODL_REFERENCE_FILE) == 0) return 0;
    }
    TIRO_LOG(kZoneError, "%s", kNotParsed);
    return -2;
}
