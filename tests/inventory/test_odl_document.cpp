// The ODL reader over real files in a sandbox module root, the reference ODL checked with libxml2
// XPath, and the requests reading sends, taken at a peer "VS_DiagService".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "common/xml_holders.h"
#include "inventory/odl_document.h"
#include "tests/support/outbound_records.h"
#include "tests/support/sandbox.h"

namespace {

using tiro_test::RequestKey;

// Runs TIRO_Parse_ODL over files placed in a sandbox and checks the record tree it fills and the
// diagnostic requests it sends to a peer queue. A test writes the cloud or configuration file
// first, parses, then walks from networks through categories, nodes and acronyms to DIDs. With no
// usable file the parser writes a reference ODL, which is compared with a table through
// namespace-aware XPath. Requests are taken after the parse and compared as an ordered list:
// presence checks in document order, then the four data blob requests.
const RequestKey kPresence7D0 = {0xD0, 0x22, 0xD1, 0x00, 0x7D0};
// The last field is the AppID: the DID moved up eight bits with 0xDB below it, so DID F188 gives
// 0xF188DB. That keeps an answer to a blob request apart from one to a plain request for F188.
const std::vector<RequestKey> kBlobRequests = {
    {0xD0, 0x22, 0xF1, 0x11, 0xF111DB},
    {0xD0, 0x22, 0xF1, 0x13, 0xF113DB},
    {0xD0, 0x22, 0xF1, 0x88, 0xF188DB},
    {0xD0, 0x22, 0xD7, 0x04, 0xD704DB},
};
// The first list is taken by value, so the shared constants stay unchanged. Argument order is the
// expected sending order.
std::vector<RequestKey> Then(std::vector<RequestKey> a, const std::vector<RequestKey>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The target is the low byte of the ECU id while the AppID keeps the whole id: 0x7A1 gives target
// 0xA1 and AppID 0x7A1.
RequestKey Presence(uint32_t ecu) { return {static_cast<uint8_t>(ecu), 0x22, 0xD1, 0x00, ecu}; }

// An ODL of one network and one category holding these Node elements.
std::string Odl(const std::string& nodes) {
    // The root is in no namespace and d2p1 is bound to "urn:x", not to the URN of the reference
    // ODL, so these files can be read only if the parser matches elements by local name.
    return "<?xml version=\"1.0\"?>\n<OTAOptimizedDIDList xmlns:d2p1=\"urn:x\"><d2p1:Network NetworkName=\"HS-CAN\">"
           "<d2p1:SpecificationCategory type=\"RDSX\">" +
           nodes + "</d2p1:SpecificationCategory></d2p1:Network></OTAOptimizedDIDList>\n";
}
// The address goes in unescaped, so it must not contain a quote, "<" or "&".
std::string Node(const std::string& address) { return "<d2p1:Node Address=\"" + address + "\"/>"; }

// gtest builds a new fixture for each test, so files, log lines and results do not carry over. Two
// parses inside one test do share the same result object.
class OdlDocument : public ::testing::Test {
protected:
    void SetUp() override {
        // The reference ODL is written into this directory; without it the parse fails when no
        // other file can be read.
        sandbox.MakeDir("/fs/images/tiro_cache");
        sandbox.MakeDir("/fs/mp/etc/system/config");
        // The peer has to be up before the parse, because parsing itself sends the requests.
        ASSERT_TRUE(diag.ok());
    }
    std::vector<RequestKey> Requests() { return tiro_test::TakeRequestKeys(diag); }

    // Members are destroyed in reverse order, so the sandbox root outlives the log capture and the
    // peer queue.
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    tiro_test::PeerQueue diag{TIRO_DIAG_SERVICE};
    ODLParseResult odl;
};

// ---- The reference ODL -----------------------------------------------------------------------------

struct RefDid {
    // Fields stand in the order of the element's children, because the test builds the expected
    // child list from them front to back. A null field means the child must be missing, not empty.
    const char* did;
    const char* description;
    const char* format;  // null: no element
    const char* length;  // null: no element
    // The three flags hold "Y" or "N" and must not be null: they are turned into std::string
    // without a check.
    const char* vin;
    const char* priv;
    const char* direct;
};
// Row order matters: row i is compared with the OptimizedDID at position i + 1, and texts are
// compared verbatim, spelling included. Adding or moving a row also means changing the literal
// count 23 and the indexes 5 (DE00) and 17 (F162) in the test below.
const RefDid kReference[] = {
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

// Evaluates expressions over one parsed document. The context borrows the xmlDoc without owning
// it, so the document must outlive this object; the test declares the document holder first for
// that reason.
class XPath {
public:
    explicit XPath(xmlDoc* doc) : m_ctx(xmlXPathNewContext(doc)) {
        // In XPath 1.0 a name without a prefix matches only nodes in no namespace, so even
        // elements in a default namespace need a prefix here. The prefix is local to the queries
        // and need not be the one the file uses.
        xmlXPathRegisterNs(m_ctx.get(), BAD_CAST "d", BAD_CAST "urn:orvo/Vehicle/Module/Information/v3.0");
        xmlXPathRegisterNs(m_ctx.get(), BAD_CAST "xsi", BAD_CAST "http://www.w3.org/2001/XMLSchema-instance");
    }
    // Gives the text content of each matched node. An expression that does not evaluate, yields a
    // number or string, or matches nothing gives an empty vector in the same way.
    std::vector<std::string> Strings(const std::string& expr) {
        std::vector<std::string> out;
        xml::XPathObjectPtr r(xmlXPathEvalExpression(BAD_CAST expr.c_str(), m_ctx.get()));
        // libxml2 may return a node set object whose nodesetval is null when nothing matches, so
        // it is tested before nodeNr is read.
        if (!r || r->type != XPATH_NODESET || r->nodesetval == nullptr) return out;
        for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
            // xmlNodeGetContent returns an allocated copy that the caller must free, hence the
            // holder.
            xml::StringPtr s(xmlNodeGetContent(r->nodesetval->nodeTab[i]));
            out.push_back(s ? reinterpret_cast<const char*>(s.get()) : "");
        }
        return out;
    }
    std::string One(const std::string& expr) {
        const std::vector<std::string> v = Strings(expr);
        EXPECT_EQ(v.size(), 1u) << expr;
        return v.empty() ? std::string("<none>") : v[0];
    }

private:
    xml::XPathContextPtr m_ctx;
};

TEST_F(OdlDocument, WithNoOtherFileTheReferenceIsWrittenAsGiven) {
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    // The reference is written under a temporary name and renamed, so a temporary file still
    // present would mean the rename did not take place.
    EXPECT_FALSE(sandbox.Exists(TIRO_ODL_REFERENCE_TMP_FILE));
    const std::string text = sandbox.ReadFile(TIRO_ODL_REFERENCE_FILE);
    xml::DocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "ref.xml", nullptr, XML_PARSE_NONET));
    ASSERT_TRUE(doc);
    XPath x(doc.get());
    const std::string net = "/d:OTAOptimizedDIDList/d:Network";
    const std::string node = net + "/d:SpecificationCategory/d:Node";
    const std::string acr = node + "/d:ECUAcronym";
    std::string date = tiro_test::ShellOutput("date +%F");
    // The shell output ends in a newline, which has to go before it is compared with the version
    // attribute.
    date.pop_back();
    EXPECT_EQ(x.One("/d:OTAOptimizedDIDList/@version"), date);
    EXPECT_EQ(x.One("/d:OTAOptimizedDIDList/@xsi:schemaLocation"),
              "urn:orvo/com/productdesign/ipp/ModuleSnapshot/v2.0 ModuleSnapshot.xsd");
    // The network's and the node's network attributes are in d2p1; the others are plain.
    EXPECT_EQ(x.One(net + "/@d:DLCName"), "SAE J1962");
    EXPECT_EQ(x.One(net + "/@d:NetworkDataRate"), "500");
    EXPECT_EQ(x.One(net + "/@d:NetworkName"), "HS-CAN");
    EXPECT_EQ(x.One(net + "/@d:NetworkProtocol"), "CAN");
    EXPECT_EQ(x.One(net + "/@d:Pins"), "6,14");
    // An attribute without a prefix is in no namespace, even when its element has a default one.
    // The predicate demands exactly that, so a d2p1:type attribute would not match.
    EXPECT_EQ(x.One(net + "/d:SpecificationCategory/@*[local-name()='type' and namespace-uri()='']"), "RDSX");
    EXPECT_EQ(x.One(node + "/@*[local-name()='Address' and namespace-uri()='']"), "7D0");
    EXPECT_EQ(x.One(node + "/@d:NetworkDataRate"), "500");
    EXPECT_EQ(x.One(node + "/@d:NetworkName"), "HS-CAN");
    EXPECT_EQ(x.One(node + "/@d:NetworkProtocol"), "CAN");
    EXPECT_EQ(x.One(acr + "/@*[local-name()='Acronym' and namespace-uri()='']"), "KHUM");
    EXPECT_EQ(x.One(acr + "/@*[local-name()='DiagnosticSpecificationResponse' and namespace-uri()='']"), "03");
    EXPECT_EQ(x.One(acr + "/@*[local-name()='HasConditionBasedOnDTC' and namespace-uri()='']"), "N");
    EXPECT_EQ(x.One(acr + "/d:Gateway/d:GatewayType"), "NONE");
    // GatewayType is the single child, so GatewayNodeID is missing in the file; the record read
    // back must show it as null.
    EXPECT_EQ(x.Strings(acr + "/d:Gateway/*").size(), 1u);
    EXPECT_EQ(x.Strings("//*[namespace-uri()!='urn:orvo/Vehicle/Module/Information/v3.0']").size(), 0u);

    // Stops the test on a wrong count, since the loop below addresses 23 elements by position.
    ASSERT_EQ(x.Strings(acr + "/d:OptimizedDID").size(), 23u);
    for (size_t i = 0; i < 23; ++i) {
        const RefDid& r = kReference[i];
        SCOPED_TRACE(r.did);
        const std::string did = acr + "/d:OptimizedDID[" + std::to_string(i + 1) + "]";
        std::vector<std::string> names = {"DID", "DIDDescription"};
        std::vector<std::string> values = {r.did, r.description};
        // Name and value are pushed together so that index k means the same child in both lists.
        // 8033 gives seven children; DE00, with neither format nor length, gives five.
        if (r.format) names.push_back("DIDFormat"), values.push_back(r.format);
        if (r.length) names.push_back("DIDResponseLength"), values.push_back(r.length);
        for (const char* n : {"VINSpecificDIDFlag", "PrivateNetworkDIDFlag", "DirectConfigurationDIDFlag"})
            names.push_back(n);
        values.insert(values.end(), {r.vin, r.priv, r.direct});
        // Children in order, by name and text, and nothing else.
        EXPECT_EQ(x.Strings(did + "/*"), values);
        // The list comparison above fixes count, order and text; this ties each position to its
        // element name. For DE00, k = 2 must be VINSpecificDIDFlag with "N", because the two null
        // fields left no gap.
        for (size_t k = 0; k < names.size(); ++k)
            EXPECT_EQ(x.One(did + "/*[" + std::to_string(k + 1) + "][self::d:" + names[k] + "]"), values[k]);
    }

    // The reference as read, and what reading it sent.
    ASSERT_EQ(odl.networks.size(), 1u);
    ASSERT_EQ(odl.networks[0].categories.size(), 1u);
    // The text fields are optionals. An empty optional does not equal a string, so one comparison
    // checks both presence and value.
    EXPECT_EQ(odl.networks[0].Pins, std::string("6,14"));
    const ODLSpecificationCategoryRecord& cat = odl.networks[0].categories[0];
    EXPECT_EQ(cat.type, std::string("RDSX"));
    ASSERT_EQ(cat.nodes.size(), 1u);
    EXPECT_EQ(cat.nodes[0].ecuId, std::optional<uint32_t>(0x7D0));
    EXPECT_EQ(cat.nodes[0].NetworkName, std::string("HS-CAN"));
    ASSERT_EQ(cat.nodes[0].acronyms.size(), 1u);
    const ODLAcronymRecord& a = cat.nodes[0].acronyms[0];
    EXPECT_EQ(a.Acronym, std::string("KHUM"));
    ASSERT_EQ(a.gateways.size(), 1u);
    ASSERT_TRUE(a.gateways[0]);
    EXPECT_EQ(a.gateways[0]->GatewayType, std::string("NONE"));
    EXPECT_FALSE(a.gateways[0]->GatewayNodeID);
    ASSERT_EQ(a.dids.size(), 23u);
    EXPECT_EQ(a.dids[5].column[ODL_DID], std::string("DE00"));
    // A child missing from the file is read as null rather than as empty text.
    EXPECT_FALSE(a.dids[5].column[ODL_DID_FORMAT]);
    EXPECT_EQ(a.dids[17].column[ODL_DID_FORMAT], std::string("State Encoded"));
    EXPECT_EQ(odl.ecuCount, 1u);
    EXPECT_EQ(Requests(), Then({kPresence7D0}, kBlobRequests));
    EXPECT_TRUE(log.Contains("DOZOZO::  Success in creating reference ODL /fs/images/tiro_cache/ODL_DIL.xml"));
}

TEST_F(OdlDocument, ReferenceThatCannotBeWrittenFailsTheParseWithoutARequest) {
    // rmdir removes only an empty directory, which this one still is before the first parse. With
    // it gone the reference cannot be put in place, and there is no cloud or configuration file to
    // read instead.
    tiro_test::Shell("rmdir " + tiro_test::ShellQuote(sandbox.Host("/fs/images/tiro_cache")));
    EXPECT_EQ(TIRO_Parse_ODL(&odl), -2);
    // Not even the blob requests go out: a parse that fails returns before sending.
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(log.Contains("Reference ODL creation Error: Couldn't rename"));
    EXPECT_TRUE(log.Contains("ODL can't be parsed/ Reference ODL is not available"));
    EXPECT_EQ(TIRO_Parse_ODL(nullptr), -2);
}

// ---- The order of the files --------------------------------------------------------------------------

struct FileCase {
    // Becomes part of the gtest test name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    const char* cloud;   // null: no file
    const char* config;  // null: no file
    // Each source has its own address, 7A1 for the cloud, 7B2 for the configuration and 7D0 for
    // the reference, so the id tells which file was read.
    uint32_t readEcu;    // the node of the ODL that was read
    bool referenceWritten;
    std::vector<RequestKey> requests;
};

// The elements are left open, so the file is not well formed. A well-formed file without networks
// is a different case: it is accepted and causes no fallback.
const char* const kBroken = "<OTAOptimizedDIDList><Network>";
// The case table keeps c_str() pointers into these strings, so they must be defined before it and
// live as long as the tests run.
const std::string kCloud = Odl(Node("7A1"));
const std::string kConfig = Odl(Node("7B2"));

const FileCase kFileCases[] = {
    {"CloudOdlIsReadFirst", kCloud.c_str(), kConfig.c_str(), 0x7A1, false, Then({Presence(0x7A1)}, kBlobRequests)},
    {"MalformedCloudFallsBackToConfiguration", kBroken, kConfig.c_str(), 0x7B2, false,
     Then({Presence(0x7B2)}, kBlobRequests)},
    {"MalformedBothFallBackToReference", kBroken, kBroken, 0x7D0, true, Then({kPresence7D0}, kBlobRequests)},
    {"ConfigurationAlone", nullptr, kConfig.c_str(), 0x7B2, false, Then({Presence(0x7B2)}, kBlobRequests)},
};

class OdlFiles : public OdlDocument, public ::testing::WithParamInterface<FileCase> {};

TEST_P(OdlFiles, FirstFileThatParsesIsRead) {
    const FileCase& c = GetParam();
    // A null entry leaves the file out altogether, which keeps "missing" apart from "present but
    // malformed".
    if (c.cloud) sandbox.WriteFile(TIRO_ODL_CLOUD_FILE, c.cloud);
    if (c.config) sandbox.WriteFile(TIRO_ODL_CONFIG_FILE, c.config);
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    ASSERT_EQ(odl.networks.size(), 1u);
    ASSERT_EQ(odl.networks[0].categories.size(), 1u);
    ASSERT_EQ(odl.networks[0].categories[0].nodes.size(), 1u);
    EXPECT_EQ(odl.networks[0].categories[0].nodes[0].ecuId, std::optional<uint32_t>(c.readEcu));
    // The reference is a last resort: it must not appear when the cloud or configuration file was
    // read.
    EXPECT_EQ(sandbox.Exists(TIRO_ODL_REFERENCE_FILE), c.referenceWritten);
    EXPECT_EQ(Requests(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Odl, OdlFiles, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

// ---- Reading ---------------------------------------------------------------------------------------

TEST(OdlEcuId, AddressesAreHexadecimalDigitsOnly) {
    // The limit is the value, not the length: 37 zeros before 7D0 still give 7 * 256 + 13 * 16 =
    // 2000, while 100000000 needs a 33rd bit. A blank, a sign or "0x" in front is refused,
    // although strtoul with base 16 would take them.
    const struct {
        const char* address;
        bool ok;
        uint32_t id;
    } cases[] = {
        {"7D0", true, 2000},
        {"7d0", true, 2000},
        {"00000000000000000000000000000000000007D0", true, 2000},  // 40 characters
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"100000000", false, 0},
        {"7G0", false, 0},
        {"0x7D0", false, 0},
        {" 7D0", false, 0},
        {"-7D0", false, 0},
        {"7D0 ", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(null)");
        uint32_t id = 0;
        EXPECT_EQ(TIRO_ODL_EcuId(c.address, &id), c.ok);
        // The output is compared on success only; these cases promise nothing about it after a
        // refusal.
        if (c.ok) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST_F(OdlDocument, BadAddressesKeepTheirNodesAbsentWithoutARequest) {
    const std::string fortyOne(41, 'F');
    // Two of the five addresses are usable: 7d0 in lower case and 7D1 behind a long run of zeros.
    // The others are 41 digits, no address at all, and a non-hexadecimal letter.
    sandbox.WriteFile(TIRO_ODL_CLOUD_FILE, Odl(Node("7d0") + Node(fortyOne) + "<d2p1:Node/>" + Node("x1") +
                                               Node("0000000000000000000000000000000000007D1")));
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    const auto& nodes = odl.networks.at(0).categories.at(0).nodes;
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].ecuId, std::optional<uint32_t>(0x7D0));
    EXPECT_FALSE(nodes[1].ecuId);
    // A refused address keeps its text; only the numeric id is missing.
    EXPECT_EQ(nodes[1].Address, fortyOne);
    EXPECT_FALSE(nodes[2].ecuId);
    EXPECT_FALSE(nodes[2].Address);
    EXPECT_FALSE(nodes[3].ecuId);
    EXPECT_EQ(nodes[4].ecuId, std::optional<uint32_t>(0x7D1));
    // Parsing asks for presence but marks no node present.
    for (const ODLNodeRecord& n : nodes) EXPECT_EQ(n.present, 0);
    // Counts nodes with a usable id, not nodes in the list: 2 of 5.
    EXPECT_EQ(odl.ecuCount, 2u);
    EXPECT_EQ(Requests(), Then({kPresence7D0, Presence(0x7D1)}, kBlobRequests));
}

TEST_F(OdlDocument, LevelsAreReadByLocalNameWithNullForWhatIsMissing) {
    // Prefixes are mixed on purpose and the root has another name, so only local names can match.
    // Repeated children show that the last one wins: GatewayNodeID 1 then 2 gives 2, DIDFormat HEX
    // then ASCII gives ASCII.
    sandbox.WriteFile(TIRO_ODL_CLOUD_FILE,
                      "<?xml version=\"1.0\"?><r:Root xmlns:r=\"urn:a\" xmlns:q=\"urn:b\">"
                      "<q:Network q:NetworkName=\"MS-CAN\" Pins=\"3,11\"><Other/>"
                      "<SpecificationCategory><q:Node q:Address=\"726\" NetworkProtocol=\"CAN\">"
                      "<ECUAcronym Acronym=\"BCM\"><Gateway/><Gateway><GatewayNodeID>1</GatewayNodeID>"
                      "<GatewayNodeID>2</GatewayNodeID></Gateway>"
                      "<OptimizedDID><DID>F188</DID><DIDDescription>a &amp; b</DIDDescription></OptimizedDID>"
                      "<OptimizedDID><DID>F111</DID><DIDFormat>HEX</DIDFormat><DIDFormat>ASCII</DIDFormat>"
                      "<DIDResponseLength/></OptimizedDID>"
                      "<IgnoreDIDs><IgnoreDID>D100</IgnoreDID></IgnoreDIDs>"
                      "<IgnoreDIDs><IgnoreDID>F110</IgnoreDID><IgnoreDID>F113</IgnoreDID></IgnoreDIDs>"
                      "</ECUAcronym></q:Node></SpecificationCategory></q:Network></r:Root>");
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    ASSERT_EQ(odl.networks.size(), 1u);
    const ODLNetworkRecord& net = odl.networks[0];
    EXPECT_EQ(net.NetworkName, std::string("MS-CAN"));
    EXPECT_EQ(net.Pins, std::string("3,11"));
    EXPECT_FALSE(net.DLCName);
    ASSERT_EQ(net.categories.size(), 1u);
    EXPECT_FALSE(net.categories[0].type);
    ASSERT_EQ(net.categories[0].nodes.size(), 1u);
    const ODLNodeRecord& node = net.categories[0].nodes[0];
    EXPECT_EQ(node.ecuId, std::optional<uint32_t>(0x726));
    EXPECT_EQ(node.NetworkProtocol, std::string("CAN"));
    ASSERT_EQ(node.acronyms.size(), 1u);
    const ODLAcronymRecord& a = node.acronyms[0];
    EXPECT_FALSE(a.HasConditionBasedOnDTC);
    ASSERT_EQ(a.gateways.size(), 2u);
    // The empty Gateway keeps its place as a null entry, so indexes still follow the document.
    EXPECT_FALSE(a.gateways[0]);  // a Gateway with neither child
    ASSERT_TRUE(a.gateways[1]);
    EXPECT_EQ(a.gateways[1]->GatewayNodeID, std::string("2"));
    ASSERT_EQ(a.dids.size(), 2u);
    // The predefined &amp; entity is decoded, unlike the entities a document declares itself.
    EXPECT_EQ(a.dids[0].column[ODL_DID_DESCRIPTION], std::string("a & b"));
    EXPECT_FALSE(a.dids[0].column[ODL_DID_FORMAT]);
    EXPECT_EQ(a.dids[1].column[ODL_DID_FORMAT], std::string("ASCII"));
    // An empty element reads as null, just like a missing one.
    EXPECT_FALSE(a.dids[1].column[ODL_DID_RESPONSE_LENGTH]);
    // A later IgnoreDIDs block replaces the earlier one instead of adding to it, so D100 is gone.
    EXPECT_EQ(a.ignoreDids, (std::vector<ODLText>{std::string("F110"), std::string("F113")}));
}

TEST_F(OdlDocument, NoNetworkReadsWithNoEcuAndStillAsksForTheDataBlob) {
    sandbox.WriteFile(TIRO_ODL_CLOUD_FILE, "<OTAOptimizedDIDList><Other/></OTAOptimizedDIDList>");
    // A well-formed file without networks counts as read, so there is no fallback to the reference
    // and no presence check for 7D0.
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    EXPECT_TRUE(odl.networks.empty());
    EXPECT_EQ(odl.ecuCount, 0u);
    EXPECT_EQ(Requests(), kBlobRequests);
}

TEST_F(OdlDocument, EntitiesAreNotExpandedAndNothingIsFetched) {
    sandbox.WriteFile("/fs/images/secret.txt", "SECRET");
    const std::string secret = sandbox.Host("/fs/images/secret.txt");
    // Entity x points to a file that exists, by its host path, so its text could show up if it
    // were loaded. Entity b would expand to 10 * 10 = 100 letters "a". Both are used in attributes
    // and in element text.
    sandbox.WriteFile(TIRO_ODL_CLOUD_FILE,
                      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret +
                          "\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                          "<r><Network NetworkName=\"N&x;\"><SpecificationCategory type=\"&b;\">"
                          "<Node Address=\"7D0\"><ECUAcronym><OptimizedDID><DID>F1&x;88&b;</DID></OptimizedDID>"
                          "</ECUAcronym></Node></SpecificationCategory></Network></r>");
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    const ODLNetworkRecord& net = odl.networks.at(0);
    // The field may be null or hold the remaining text; the test accepts either and requires only
    // that the file's content is not in it.
    EXPECT_EQ(net.NetworkName.value_or("").find("SECRET"), std::string::npos);
    const ODLText& did = net.categories.at(0).nodes.at(0).acronyms.at(0).dids.at(0).column[ODL_DID];
    EXPECT_EQ(did.value_or("").find("SECRET"), std::string::npos);
    EXPECT_EQ(did.value_or("").find("aaaa"), std::string::npos);
}

TEST_F(OdlDocument, CapacitiesKeepTheFirstThousandNodes) {
    std::string nodes;
    // The same address is repeated: duplicates are not merged, so each kept node counts and gets
    // its own presence check.
    for (int i = 0; i < 1001; ++i) nodes += Node("7D0");
    sandbox.WriteFile(TIRO_ODL_CLOUD_FILE, Odl(nodes));
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    EXPECT_EQ(odl.networks.at(0).categories.at(0).nodes.size(), 1000u);
    EXPECT_EQ(odl.ecuCount, 1000u);
    // 1000 presence checks plus the 4 blob requests. Reaching the limit is logged but does not
    // fail the parse.
    EXPECT_EQ(Requests().size(), 1004u);
    EXPECT_TRUE(log.Contains("more than 1000 nodes; the rest is ignored"));
}

TEST_F(OdlDocument, EachReadStartsFromEmpty) {
    sandbox.WriteFile(TIRO_ODL_CLOUD_FILE, Odl(Node("7A1") + Node("7A2")));
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    sandbox.WriteFile(TIRO_ODL_CLOUD_FILE, Odl(Node("7A3")));
    // The same result object is passed again. Were it not cleared first, there would be two
    // networks and an ecuCount of 3.
    ASSERT_EQ(TIRO_Parse_ODL(&odl), 0);
    ASSERT_EQ(odl.networks.size(), 1u);
    EXPECT_EQ(odl.networks[0].categories.at(0).nodes.size(), 1u);
    EXPECT_EQ(odl.ecuCount, 1u);
}

}  // namespace
