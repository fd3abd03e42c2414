/*
 * Builds the inventory document as XML from a parsed ODL and the head unit's own values, then has
 * a JSON form made of it. TIRO_CreateDIL is the entry point: it fills a DILContext, passes it to
 * TIRO_write_xml and turns standard exceptions into a failure. The writer removes the old files,
 * builds a libxml tree by walking networks, categories and nodes, saves it under a temporary name
 * and renames it. Each DID response comes either from the module's own data, for a fixed set of
 * head unit identifiers, or from a request sent to the ECU while the tree is being built. Element
 * text and attribute values pass through TIRO_XmlText on their way into the tree.
 */
#include "inventory/dil_document.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include <libxml/tree.h>

#include "common/command_utils.h"
#include "common/file_utils.h"
#include "common/last_update_check.h"
#include "common/module_state.h"
#include "common/prov_flags.h"
#include "common/security.h"
#include "common/xml_file.h"
#include "common/xml_holders.h"
#include "inventory/data_blob.h"
#include "inventory/dil_encoding.h"
#include "inventory/dil_values.h"
#include "inventory/odl_document.h"
#include "inventory/outbound_requests.h"
#include "packages/version_store.h"
#include "platform/files.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;

const char* const kNsD2p1 = "urn:orvo/Vehicle/Module/Information/v3.0";
const char* const kNsXsi = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kNsP = "urn:orvo/com/productdesign/ipp/ModuleSnapshot/v2.0";
const char* const kSchemaLocation = "urn:orvo/Vehicle/Module/Information/v3.0 ModuleSnapshot.xsd";
const char* const kDefaultVersion = "2010-01-01";
const char* const kBlank = "Blank";

// The files a new document replaces; all three go before it is built.
const char* const kOldInventoryFiles[] = {TIRO_DIL_XML_PATH, TIRO_DIL_JSON_PATH, TIRO_DIL_KORAP_PATH};

// The identifiers of the head unit answered from the module's own data, by row.
const char* const kLocalDids[] = {"8060", "8061", "8033", "FD02", "F141", "F1D0", "F1D1"};
// A row number is also the index that tiro_get_IBdata switches on, so the order above and the
// cases there must change together: "8060" is row 0, "F1D1" is row 6.
constexpr uint32_t kLocalDidCount = sizeof kLocalDids / sizeof kLocalDids[0];
// ASCII identifiers whose value is already text.
const char* const kAsciiAsIs[] = {"8033", "F141"};

// 16 part numbers of 24 bytes per page, plus a terminator.
constexpr size_t kMpnPageBytes = 16 * 24;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Element text and attribute values: always text, never markup, and only what XML can carry.
xmlNode* Text(xmlNode* parent, xmlNs* ns, const char* name, const std::string& value) {
    // xmlNewTextChild escapes special characters; xmlNewChild would read an "&" in a value as the
    // start of an entity reference. libxml copies the text, so the temporary string may end with
    // this statement.
    return xmlNewTextChild(parent, ns, X(name), X(TIRO_XmlText(value).c_str()));
}
void Attr(xmlNode* node, const char* name, const std::string& value) {
    xmlSetProp(node, X(name), X(TIRO_XmlText(value).c_str()));
}
// xmlNewNsProp adds an attribute without looking for one of the same name, whereas xmlSetProp in
// Attr replaces it. Give each name once per element.
void NsAttr(xmlNode* node, xmlNs* ns, const char* name, const std::string& value) {
    xmlNewNsProp(node, ns, X(name), X(TIRO_XmlText(value).c_str()));
}
// Returns a reference to one of its arguments, so `none` must outlive the use of the result; the
// callers pass a static empty string.
const std::string& Or(const ODLText& text, const std::string& none) { return text ? *text : none; }

// The comparison is exact and case-sensitive: "F1D0" gives 5, "f1d0" gives -1, as does a missing
// DID.
int LocalDidRow(const ODLText& did) {
    if (!did) return -1;
    for (uint32_t i = 0; i < kLocalDidCount; ++i)
        if (*did == kLocalDids[i]) return static_cast<int>(i);
    return -1;
}

bool IsAsciiAsIs(const ODLText& did) {
    if (!did) return false;
    for (const char* d : kAsciiAsIs)
        if (*did == d) return true;
    return false;
}

// The ECU's answer to one DID as hexadecimal text of its data; empty when nothing usable came.
std::string AskEcu(uint32_t ecuId, const std::string& didText, std::vector<uint8_t>& copy) {
    // The DID text is read as hexadecimal and cut to 16 bits: "F1D0" becomes 61904.
    const uint16_t did = static_cast<uint16_t>(std::strtoul(didText.c_str(), nullptr, 16));
    if (TIRO_SendDIDRequest(ecuId, did) != FWK_SUCCESS) return std::string();
    // The raw answer stays in the caller's buffer, because DidResponse takes the state byte from
    // there and not from the hexadecimal text.
    const uint32_t length = TIRO_AwaitDIDValue(copy.data(), copy.size());
    return TIRO_GetStrfrmOBdata(copy.data(), static_cast<int>(length));
}

// The Response of one DID of a node.
std::string DidResponse(const ODLNodeRecord& node, uint32_t ecuId, const ODLDIDTable& entry) {
    const ODLText& didText = entry.column[ODL_DID];
    const ODLText& format = entry.column[ODL_DID_FORMAT];
    const bool headUnit = ecuId == HEAD_UNIT_ECU_ID;
    const int localRow = headUnit ? LocalDidRow(didText) : -1;
    // Zero-filled, so the byte read for "State Encoded" below has a defined value even when the
    // answer is shorter than four bytes.
    std::vector<uint8_t> copy(TIRO_OB_DATA_SIZE, 0);
    std::string value;
    // A node that is not present is sent no request. The head unit can still answer its local
    // rows; its other DIDs stay empty and become "Blank".
    if (node.present == 0) {
        if (!headUnit) return kBlank;
        if (localRow >= 0) tiro_get_IBdata(value, static_cast<uint32_t>(localRow));
    } else if (localRow >= 0) {
        tiro_get_IBdata(value, static_cast<uint32_t>(localRow));
    } else if (didText) {
        value = AskEcu(ecuId, *didText, copy);
    }
    // Tested before the format, so that the placeholder itself is never decoded as hexadecimal.
    if (value.empty()) return kBlank;
    if (format && *format == "ASCII") {
        if (IsAsciiAsIs(didText)) return value;
        std::string converted;
        // The value is hexadecimal text here: "414200" decodes to A, B and a NUL, and "AB" is
        // returned.
        tiro_convert_didformat(value, 0, converted);
        // Handed on as C text: it ends at its first NUL.
        return std::string(converted.c_str());
    }
    // The state is the fourth byte of the raw answer, written as two digits: 5 gives "05". Two
    // digits and the NUL fill the buffer exactly.
    if (format && *format == "State Encoded" && node.present != 0) {
        char text[3] = {};
        std::snprintf(text, sizeof text, "%02x", copy[3]);
        return text;
    }
    return value;
}

void WriteGateway(xmlNode* state, xmlNs* d2p1, const std::optional<ODLGatewayRecord>& gateway,
                  const ODLAcronymRecord& acronym, const ODLNodeRecord& node, uint32_t ecuId) {
    static const std::string kNone;
    xmlNode* gw = xmlNewChild(state, d2p1, X("Gateway"), nullptr);
    Attr(gw, "gatewayType", gateway ? Or(gateway->GatewayType, kNone) : kNone);
    // The DIDs belong to the acronym, not to the gateway, so the whole list is written and asked
    // again for each gateway. With 2 gateways and 10 DIDs, a present remote ECU can get 20
    // requests.
    for (const ODLDIDTable& entry : acronym.dids) {
        xmlNode* did = xmlNewChild(gw, d2p1, X("DID"), nullptr);
        const auto& c = entry.column;
        // A missing column leaves its attribute out, unlike gatewayType above, which is then
        // written empty.
        if (c[ODL_DID_FORMAT]) Attr(did, "didFormat", *c[ODL_DID_FORMAT]);
        if (c[ODL_DID_DESCRIPTION]) Attr(did, "didType", *c[ODL_DID_DESCRIPTION]);
        if (c[ODL_DID]) Attr(did, "didValue", *c[ODL_DID]);
        if (c[ODL_DID_RESPONSE_LENGTH]) Attr(did, "responseLength", *c[ODL_DID_RESPONSE_LENGTH]);
        Text(did, d2p1, "Response", DidResponse(node, ecuId, entry));
        // Any value other than "Y" or "N", or none at all, writes no IsConfig element.
        const ODLText& config = c[ODL_DID_DIRECT_CONFIGURATION];
        if (config && *config == "Y") Text(did, d2p1, "IsConfig", "true");
        if (config && *config == "N") Text(did, d2p1, "IsConfig", "false");
    }
}

void WriteHeadUnitAttributes(xmlNode* nodeElement, xmlNs* d2p1, const DILContext& context) {
    // Needs infoRecord and generalInfo to be set in the context, which is why TIRO_CreateDIL calls
    // TIRO_fill_values_for_xml before the writer.
    const DILInfoRecord& info = *context.infoRecord;
    xmlNode* attributes = xmlNewChild(nodeElement, d2p1, X("AdditionalAttributes"), nullptr);
    Attr(attributes, "logGeneratedDateTime", info.logGeneratedDateTime);
    Attr(attributes, "RAM", info.RAM);
    Attr(attributes, "vmcuVersion", context.generalInfo->vmcuVersion ? context.generalInfo->vmcuVersion : "");
    // type, total and available are parallel arrays: one index describes one partition.
    for (uint32_t row = 0; row < 3; ++row) {
        xmlNode* health = xmlNewChild(attributes, d2p1, X("PartitionHealth"), nullptr);
        Attr(health, "type", info.type[row]);
        Attr(health, "total", info.total[row]);
        Attr(health, "available", info.available[row]);
    }
    Text(attributes, d2p1, "InstallationLog", info.installationLog);
    // TIRO_write_xml stores the VIN in the blob before it writes any node, so it is set by the
    // time of this call. Without an encoded blob the element is left out.
    const std::optional<std::string> blob = TIRO_DataBlob_Encode();
    if (blob) Text(attributes, d2p1, "KoraData", *blob);
}

void WriteNode(xmlNode* root, xmlNs* d2p1, const ODLNetworkRecord& network,
               const ODLSpecificationCategoryRecord& category, const ODLNodeRecord& node,
               const DILContext& context) {
    static const std::string kNone;
    xmlNode* element = xmlNewChild(root, nullptr, X("Node"), nullptr);
    Attr(element, "isFlashed", "false");
    Attr(element, "specificationCategory", Or(category.type, kNone));
    Text(element, d2p1, "Address", Or(node.Address, kNone));
    // Read per node: a node without a readable Address is nobody's, not its predecessor's.
    const uint32_t ecuId = node.ecuId.value_or(0);
    for (const ODLAcronymRecord& acronym : node.acronyms) {
        xmlNode* a = xmlNewChild(element, d2p1, X("ECUAcronym"), nullptr);
        Attr(a, "name", Or(acronym.Acronym, kNone));
        // DIDs are reached only through a gateway entry: an acronym with no entries gets no State
        // element and none of its DIDs are asked.
        for (const std::optional<ODLGatewayRecord>& gateway : acronym.gateways) {
            xmlNode* state = xmlNewChild(a, d2p1, X("State"), nullptr);
            WriteGateway(state, d2p1, gateway, acronym, node, ecuId);
        }
    }
    xmlNode* net = xmlNewChild(element, d2p1, X("ODLNetwork"), nullptr);
    NsAttr(net, d2p1, "NetworkDataRate", Or(node.NetworkDataRate, kNone));
    NsAttr(net, d2p1, "NetworkName", Or(node.NetworkName, kNone));
    NsAttr(net, d2p1, "NetworkProtocol", Or(node.NetworkProtocol, kNone));
    NsAttr(net, d2p1, "DLCName", Or(network.DLCName, kNone));
    NsAttr(net, d2p1, "Pins", Or(network.Pins, kNone));
    // Trouble codes are written for present nodes only. They have at least two digits here, so 5
    // gives "05", while the BroadcastDTCType list in TIRO_write_xml uses "%x" and gives "5".
    if (node.present != 0) {
        for (uint32_t code : node.troubleCodes) {
            char text[16] = {};
            std::snprintf(text, sizeof text, "%02x", code);
            Attr(xmlNewChild(element, d2p1, X("DTC"), nullptr), "DTCValue", text);
        }
    }
    // Depends on the address alone, so a head unit marked not present gets these attributes too.
    if (ecuId == HEAD_UNIT_ECU_ID) WriteHeadUnitAttributes(element, d2p1, context);
}

}  // namespace

// Walks the bytes as UTF-8, copies what XML 1.0 can carry and puts '?' for the rest. The result is
// never longer than the input, so the one reservation is enough.
std::string TIRO_XmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Tab, line feed and carriage return are the only control characters below 0x20 that
            // XML 1.0 allows. A NUL becomes '?' too; left in, it would end the text early when it
            // is passed to libxml as a C string.
            const bool allowed = c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
            out.push_back(allowed ? static_cast<char>(c) : '?');
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t cp = 0;
        // The lead byte gives the sequence length and the top bits of the code point. A stray
        // continuation byte, or one from 0xF8 up, matches no branch and leaves length 0, which
        // counts as malformed.
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07;
        }
        // The bound stops the loop from reading past the end when the text breaks off inside a
        // sequence. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        bool wellFormed = length > 0 && i + length <= n;
        for (size_t k = 1; wellFormed && k < length; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) wellFormed = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each length; anything lower is an overlong form. C0 AF
        // decodes to 0x2F, below 0x80, so it is refused, and both bytes end up as '?'.
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!wellFormed || cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back('?');  // this byte; what follows is looked at on its own
            ++i;
            continue;
        }
        // These two are well-formed UTF-8 but not XML characters, so the whole three-byte sequence
        // becomes a single '?'.
        if (cp == 0xFFFE || cp == 0xFFFF)
            out.push_back('?');
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

// Appends to `out` without clearing it, and a mode other than 0 leaves it untouched. A last odd
// digit is converted by itself: "414" gives the bytes 0x41 and 0x04. A pair that does not start
// with a hexadecimal digit gives 0.
void tiro_convert_didformat(const std::string& hex, uint32_t mode, std::string& out) {
    if (mode != 0) return;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        out.push_back(static_cast<char>(std::strtol(pair.c_str(), nullptr, 16)));
    }
}

// The value is cleared first, so a failed lookup or an unknown index returns an empty string,
// which DidResponse writes as "Blank".
void tiro_get_IBdata(std::string& value, uint32_t index) {
    value.clear();
    switch (index) {
        case 0:
        case 1: {
            // Rows 0 and 1 ask for pages 1 and 2. The page is zeroed beforehand, and the
            // conversion covers all 384 bytes, not just those up to the first NUL.
            char page[kMpnPageBytes + 1] = {};
            if (TIRO_Get_All_MPNs(page, static_cast<int32_t>(index + 1)) == 0)
                value = TIRO_HexText(page, kMpnPageBytes);
            break;
        }
        case 2:
            // The call has to come before the read of APP_MPN, and its result decides whether that
            // value is used at all; row 3 does the same for APP_OS_VERSION.
            if (Get_MPN_OS_Ver_App() == 0) value = APP_MPN.Get();
            break;
        case 3:
            if (Get_MPN_OS_Ver_App() == 0) value = APP_OS_VERSION.Get();
            break;
        case 4:
            value = TIRO_Get_ESN_DPS();
            break;
        case 5:
            value = TIRO_DataBlob_Get(KORA_BT_MAC);
            break;
        case 6:
            value = TIRO_DataBlob_Get(KORA_WIFI_MAC);
            break;
        default:
            break;
    }
}

eFwkStatus TIRO_write_xml(DILContext* context, const ODLParseResult* odl) {
    // Runs even before the argument check, so a call that fails later leaves no older document
    // that could pass for the current one.
    for (const char* path : kOldInventoryFiles)
        if (plat::Exists(path)) (void)TIRO_Remove_Files(path);
    if (context == nullptr || odl == nullptr) return FWK_FAILURE;

    xml::DocPtr doc(xmlNewDoc(X("1.0")));
    if (!doc) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in creating DIL - can't create xml pointer");
        return FWK_FAILURE;
    }
    xmlNode* root = xmlNewNode(nullptr, X("OTAModuleSnapShot"));
    // From here the document owns the tree, and the early returns below need no cleanup of the
    // nodes.
    xmlDocSetRootElement(doc.get(), root);
    xmlNs* d2p1 = xmlNewNs(root, X(kNsD2p1), X("d2p1"));
    xmlNs* xsi = xmlNewNs(root, X(kNsXsi), X("xsi"));
    xmlNs* p = xmlNewNs(root, X(kNsP), X("p"));

    std::string date = TIRO_GetSystemDate();
    // The last character of the system date is dropped. The test for empty comes first because
    // pop_back must not be called on an empty string.
    if (date.empty())
        date = kDefaultVersion;
    else
        date.pop_back();
    Attr(root, "version", date);
    NsAttr(root, xsi, "schemaLocation", kSchemaLocation);
    // Has to come before the first child is made: children created without a namespace take the
    // one their parent has at that moment.
    xmlSetNs(root, p);

    const std::string vin = TIRO_GetVin();
    // Borrows the buffer of the local `vin`; the pointer is set back to null after the nodes are
    // written, before that string goes away.
    context->constants->VIN = vin.c_str();
    TIRO_DataBlob_Set(KORA_VIN, vin);
    // Elements of the root's namespace are made without one of their own and take the root's.
    Text(root, nullptr, "VIN", vin);
    Text(root, nullptr, "ModuleName", context->constants->Module_Name ? context->constants->Module_Name : "");
    xmlNode* role = xmlNewChild(root, nullptr, X("RequestRole"), nullptr);
    Text(role, d2p1, "Role", "CONSUMER");
    Text(role, d2p1, "RoleSource", "OTA");
    Text(role, d2p1, "RoleDesc", "KORA");
    Text(role, d2p1, "RoleID", "OTA");

    // A separate pass, so that the head unit's trouble codes stand ahead of all Node elements. A
    // present head unit without codes still gets an empty BroadcastDTCType.
    for (const ODLNetworkRecord& network : odl->networks)
        for (const ODLSpecificationCategoryRecord& category : network.categories)
            for (const ODLNodeRecord& node : category.nodes) {
                if (node.present == 0 || node.ecuId.value_or(0) != HEAD_UNIT_ECU_ID) continue;
                xmlNode* broadcast = xmlNewChild(root, nullptr, X("BroadcastDTCType"), nullptr);
                for (uint32_t code : node.troubleCodes) {
                    char text[16] = {};
                    std::snprintf(text, sizeof text, "%x", code);
                    Attr(xmlNewChild(broadcast, d2p1, X("DTC"), nullptr), "DTCValue", text);
                }
            }
    for (const ODLNetworkRecord& network : odl->networks)
        for (const ODLSpecificationCategoryRecord& category : network.categories)
            for (const ODLNodeRecord& node : category.nodes) WriteNode(root, d2p1, network, category, node, *context);
    context->constants->VIN = nullptr;

    // Saved under the temporary name, so the final path does not show a half-written document.
    const bool saved = TIRO_SaveXmlDocument(doc.get(), TIRO_DIL_XML_TMP_PATH);
    doc.reset();
    // Flushed before the rename, so that after a power loss the final name does not point to
    // contents that never reached storage. The second flush below does the same for the rename
    // itself.
    TIRO_SyncFileSystems();
    // After a failed save the rename is not tried; both failures give the same log line.
    if (!saved || plat::Rename(TIRO_DIL_XML_TMP_PATH, TIRO_DIL_XML_PATH) != 0) {
        TIRO_LOG(kZoneError, "DIL creation Error: Couldn't rename %s as %s", TIRO_DIL_XML_TMP_PATH, TIRO_DIL_XML_PATH);
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "DIL Creation Success: renamed %s as %s", TIRO_DIL_XML_TMP_PATH, TIRO_DIL_XML_PATH);
    TIRO_SyncFileSystems();
    // Runs only once the XML is in place. A failure here is just logged, and the function still
    // reports success.
    if (DIL_TO_JSON() == FWK_SUCCESS)
        TIRO_LOG(kZoneInfo, "Created json msg successfully");
    else
        TIRO_LOG(kZoneError, "Error in Creating json msg");
    return FWK_SUCCESS;
}

// A null `odl` fails before TIRO_write_xml is called, so in that case the old inventory files
// stay.
int TIRO_CreateDIL(ODLParseResult* odl) {
    int result = FWK_FAILURE;
    // The context lives inside the try block, so it is destroyed on both paths. Standard
    // exceptions, such as a failed allocation while the tree is built, come back as FWK_FAILURE
    // and do not reach the caller.
    try {
        DILContext context;
        if (odl != nullptr) {
            TIRO_fill_values_for_xml(&context);
            result = TIRO_write_xml(&context, odl);
        }
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneError, "Exception %s", e.what());
        return FWK_FAILURE;
    }
    if (result == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success in creating DIL");
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneError, "Dealer Interrogator Log not written and can't proceed with the Installation");
    return FWK_FAILURE;
}
