// The inventory document written from a parse result while a test peer plays the outbound
// diagnostic service: every DID request it receives is answered from a table through the real
// 0xF00A callback on a framework dispatcher, and the saved file is read back with XPath.
#include "inventory/dil_document.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include "common/config.h"
#include "common/module_state.h"
#include "common/msgq.h"
#include "common/prov_flags.h"
#include "common/security.h"
#include "common/tiro_messages.h"
#include "common/xml_holders.h"
#include "inventory/data_blob.h"
#include "inventory/dil_encoding.h"
#include "inventory/dil_values.h"
#include "inventory/odl_document.h"
#include "inventory/outbound_requests.h"
#include "inventory/raw_store/raw_store.h"
#include "packages/version_store.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/outbound_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_pki.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::ShellQuote;
using tiro_test::main_thread::HandlerDispatcher;
using Bytes = std::vector<uint8_t>;

const char* const kVin = "1FTEX1C80AFB12345";
// SetUp stores this text with a fixed length of 8, without its terminating NUL, so a value of
// another length means changing that call too.
const char* const kEsn = "E1234567";
const char* const kMpn = "APP-MPN-9";

// Derives a different key per record by putting the record number in the high digit: record 1 gets
// 0x10 to 0x1F, record 2 gets 0x20 to 0x2F. The cast keeps the low byte, so the pattern repeats
// from record 16 on.
std::array<uint8_t, 16> KeyOfRecord(uint32_t record) {
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x10 * record + i);
    return key;
}

// "VS_DiagService" answering every DID request from a table keyed by {target, DID}; a DID it does
// not know gets "no answer" (Status 2). Presence and trouble-code requests are not expected.
class DiagPeer {
public:
    using Key = std::pair<uint8_t, uint16_t>;
    // The thread starts in the body, after all members are initialized, because Run uses the
    // queue, the dispatcher and the mutex at once. The table is moved in and afterwards read by
    // that thread alone, which is why it needs no lock.
    explicit DiagPeer(std::map<Key, Bytes> answers) : m_answers(std::move(answers)) {
        EXPECT_TRUE(m_queue.ok());
        m_thread = std::thread([this] { Run(); });
    }
    // Raises the flag before joining, since Run leaves its loop on nothing else. The join must
    // finish here, before the members are destroyed, because the thread still uses them until
    // then.
    ~DiagPeer() {
        m_stop = true;
        m_thread.join();
    }
    // Returns a copy taken under the lock, so a test may call it while the peer thread is still
    // running. It has to be called before the peer is reset.
    std::vector<Key> Asked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }

private:
    void Run() {
        PeerMessage m;
        while (!m_stop) {
            // Next gives up after a bounded wait, so the loop looks at m_stop again even when no
            // request arrives. Without that bound the destructor's join could hang.
            if (!m_queue.Next(m, 50)) continue;
            const auto r = tiro_test::DecodeRequest(m);
            // Byte 0 of the request is the service identifier and the DID follows high byte first:
            // 0xF1, 0x62 becomes 0xF162. The same two bytes come after 0x62 in the positive
            // answers of the tables.
            const uint16_t did = static_cast<uint16_t>((r->request.ADataBuffer[1] << 8) | r->request.ADataBuffer[2]);
            const Key key{r->request.TargetAddress, did};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Noted before the answer is sent, so once the document has been written the list
                // holds the requests it got answers for. Requests for DIDs outside the table are
                // noted too, which lets a test with an empty table prove that nothing was asked.
                m_asked.push_back(key);
            }
            // The answer carries the AppID taken from the request's own context rather than a
            // fixed value.
            const uint32_t appId = r->context.AppID;
            const auto found = m_answers.find(key);
            const auto answer = found != m_answers.end()
                                    ? tiro_test::MakeAnswer(TIRO_OUTBOUND_STATUS_OK, appId, found->second)
                                    : tiro_test::MakeAnswer(TIRO_OUTBOUND_STATUS_NO_ANSWER, appId, {});
            m_dispatcher.Call(TIRO_OUTBOUND_DIAG_SERVICE, DIAG_OUTBOUND_RESP, tiro_test::AnswerBytes(*answer));
        }
    }

    std::map<Key, Bytes> m_answers;
    PeerQueue m_queue{TIRO_DIAG_SERVICE};
    HandlerDispatcher m_dispatcher{{{DIAG_OUTBOUND_RESP, HandlerDispatcher::Recorded<TIRO_Response_for_Outbound_Data>}},
                                   {TIRO_OUTBOUND_DIAG_SERVICE}};
    std::mutex m_mutex;
    std::vector<Key> m_asked;
    // Atomic because the destroying thread sets it while the peer thread reads it, without
    // m_mutex.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The saved document, queried with XPath under its three prefixes.
class Document {
public:
    // Parses from memory with network access off. On malformed text it records a failure and
    // leaves m_ctx null, which Str checks, so later queries yield a placeholder instead of
    // dereferencing a null context.
    explicit Document(const std::string& text)
        : m_doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "dil.xml", nullptr, XML_PARSE_NONET)) {
        EXPECT_TRUE(m_doc) << "not well-formed:\n" << text;
        if (!m_doc) return;
        m_ctx.reset(xmlXPathNewContext(m_doc.get()));
        // XPath matches elements by namespace URI, not by the prefix in the file. The short names
        // p and d therefore work in queries although the document itself declares d2p1 for the
        // second URI.
        xmlXPathRegisterNs(m_ctx.get(), X("p"), X("urn:orvo/com/productdesign/ipp/ModuleSnapshot/v2.0"));
        xmlXPathRegisterNs(m_ctx.get(), X("d"), X("urn:orvo/Vehicle/Module/Information/v3.0"));
        xmlXPathRegisterNs(m_ctx.get(), X("xsi"), X("http://www.w3.org/2001/XMLSchema-instance"));
    }
    // Casts the result to text the XPath way: a node set gives the text of its first node in
    // document order, and an empty set gives "". A missing attribute and an empty one thus look
    // alike here; tests that must tell them apart use Count.
    std::string Str(const std::string& expr) const {
        if (!m_ctx) return "<no document>";
        xml::XPathObjectPtr r(xmlXPathEvalExpression(X(expr.c_str()), m_ctx.get()));
        if (!r) return "<bad expression>";
        xml::StringPtr s(xmlXPathCastToString(r.get()));
        return reinterpret_cast<const char*>(s.get());
    }
    // Expects a node-set expression, whose count XPath turns into text such as "23" for std::stoi.
    // A placeholder from Str is not a number and would make std::stoi throw rather than count as
    // 0.
    int Count(const std::string& expr) const { return std::stoi(Str("count(" + expr + ")")); }
    // The Response of the DID with that didValue under the node of that Address.
    std::string Response(const std::string& address, const std::string& did) const {
        // The [1] applies to the whole parenthesized path, so a DID repeated under several
        // gateways of a node yields its first occurrence in the document. An unknown address or
        // DID yields "", which differs from the "Blank" of an unanswered DID.
        return Str("(/p:OTAModuleSnapShot/p:Node[d:Address='" + address + "']//d:DID[@didValue='" + did +
                   "'])[1]/d:Response");
    }

private:
    static const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
    // Declared before m_ctx so that it is destroyed after it: the XPath context points into this
    // document.
    xml::DocPtr m_doc;
    xml::XPathContextPtr m_ctx;
};

// A null format or configuration leaves its column unset instead of storing an empty string, so a
// test can build a DID that lacks the value altogether.
ODLDIDTable Did(const char* did, const char* format, const char* config = nullptr) {
    ODLDIDTable t;
    t.column[ODL_DID] = std::string(did);
    t.column[ODL_DID_DESCRIPTION] = std::string("desc ") + did;
    if (format != nullptr) t.column[ODL_DID_FORMAT] = std::string(format);
    if (config != nullptr) t.column[ODL_DID_DIRECT_CONFIGURATION] = std::string(config);
    return t;
}

ODLNodeRecord Node(const char* address, bool present, std::vector<uint32_t> codes = {}) {
    ODLNodeRecord n;
    n.Address = std::string(address);
    uint32_t id = 0;
    // The id is stored only when the address converts, so a node such as "XYZ" keeps the record's
    // default ecuId. Requests for "726" go out with target address 0x26.
    if (TIRO_ODL_EcuId(address, &id)) n.ecuId = id;
    n.present = present ? 1 : 0;
    n.troubleCodes = std::move(codes);
    n.NetworkDataRate = std::string("500");
    n.NetworkName = std::string("HS-CAN");
    n.NetworkProtocol = std::string("CAN");
    return n;
}

class DilDocument : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir("/fs/images/tiro_cache");
        // Comes before the ESN is written, because the record goes into the store made here.
        tiro_test::MakeKeyedRawStore(sandbox, KeyOfRecord);
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>(kEsn), 8), 0);
        // The data blob needs this certificate: FailuresLeaveNoDocument deletes it and then finds
        // no KoraData in the document.
        ASSERT_EQ(tiro_test::Shell("cp " + ShellQuote(tiro_test::TestPki::Get().encryption.cert) + " " +
                                   ShellQuote(sandbox.Host(TIRO_DATABLOB_PROD_CERT))),
                  0);
        sandbox.WriteFile("/fs/mp/Version.inf",
                          std::string("Orvo Part Number = ") + kMpn + "\nVersion Number = OS_4.5\nType = Application\n");
        TIRO_SetVin(kVin);
        TIRO_DataBlob_Set(KORA_BT_MAC, "0:1a:2b:3c:4d:5e");
        ASSERT_NE(TIRO_CreateConfig(), nullptr);
        // Writes into the live configuration object, so it must follow the successful
        // TIRO_CreateConfig above. TearDown puts the default back before it releases the
        // configuration.
        Obj_tiro_koraconfig.load()->did_answer_timeout = 2;
        // Writing a document also encodes it, and each encoding takes a module id. The pair is
        // kept here and restored in TearDown so that one test's ids do not carry over to the next.
        m_ids = TIRO_GetKoraPIDs(false);
    }
    void TearDown() override {
        TIRO_SetKoraPIDs(false, m_ids);
        Obj_tiro_koraconfig.load()->did_answer_timeout = TiroConfig::kDefaultDidAnswerTimeout;
        TIRO_ReleaseConfig();
        TIRO_SetVin("");
    }

    // The reference ODL (the head unit with its 23 DIDs), read without a diagnostic peer.
    ODLParseResult ReferenceOdl(bool present, std::vector<uint32_t> codes) {
        EXPECT_EQ(TIRO_Create_Reference_ODL(), 0);
        ODLParseResult odl;
        EXPECT_EQ(TIRO_parse_ODL_xml(&odl, TIRO_ODL_REFERENCE_FILE), 0);
        EXPECT_EQ(odl.networks.size(), 1u);
        // at() throws on an empty list where operator[] would be undefined, so a reference ODL of
        // another shape fails the test cleanly. The presence and trouble codes are then set by
        // hand, as no ECU was there to supply them.
        ODLNodeRecord& node = odl.networks.at(0).categories.at(0).nodes.at(0);
        node.present = present ? 1 : 0;
        node.troubleCodes = std::move(codes);
        return odl;
    }

    Document Written(const ODLParseResult& odl) {
        // The cast is needed because TIRO_CreateDIL takes a non-const pointer. Several tests pass
        // objects that are themselves declared const, so the callee must not write through it.
        EXPECT_EQ(TIRO_CreateDIL(const_cast<ODLParseResult*>(&odl)), 0);
        return Document(sandbox.ReadFile(TIRO_DIL_XML_PATH));
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    TIRO_KoraPIDs m_ids{};
};

TEST_F(DilDocument, HeadUnitPresentAnswersLocallyAndAsksForTheRest) {
    const ODLParseResult odl = ReferenceOdl(true, {0x5, 0x12345678});
    // Covers the kinds of answer: data after the echoed DID, an echo with no data (F110), a
    // negative response starting with 0x7F (F18C), and DIDs left out of the table, such as F124.
    // The peer has to exist before Written runs, as the requests are sent while the document is
    // built.
    std::unique_ptr<DiagPeer> peer(new DiagPeer({
        {{0xD0, 0xF162}, {0x62, 0xF1, 0x62, 0x05}},
        {{0xD0, 0xF111}, {0x62, 0xF1, 0x11, 0x41, 0x42}},
        {{0xD0, 0xF110}, {0x62, 0xF1, 0x10}},
        {{0xD0, 0xF113}, {0x62, 0xF1, 0x13, 0x26, 0x3C, 0xFF, 0x41, 0x00, 0x42}},
        {{0xD0, 0xD704}, {0x62, 0xD7, 0x04, 0x12, 0xAB}},
        {{0xD0, 0xF18C}, {0x7F, 0x22, 0x31}},
    }));
    const Document doc = Written(odl);
    const std::vector<DiagPeer::Key> asked = peer->Asked();
    peer.reset();

    // Root, namespaces and the fixed children.
    EXPECT_EQ(doc.Str("namespace-uri(/*)"), "urn:orvo/com/productdesign/ipp/ModuleSnapshot/v2.0");
    EXPECT_EQ(doc.Str("local-name(/*)"), "OTAModuleSnapShot");
    // Asks for the literal prefix in the file, which the prefixes registered by Document cannot
    // show.
    EXPECT_EQ(doc.Str("/*/namespace::d2p1"), "urn:orvo/Vehicle/Module/Information/v3.0");
    EXPECT_EQ(doc.Str("/*/namespace::xsi"), "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_EQ(doc.Str("/*/namespace::p"), "urn:orvo/com/productdesign/ipp/ModuleSnapshot/v2.0");
    EXPECT_EQ(doc.Str("/*/@xsi:schemaLocation"), "urn:orvo/Vehicle/Module/Information/v3.0 ModuleSnapshot.xsd");
    const std::string date = tiro_test::ShellOutput("date +%F | tr -d '\\n'");
    EXPECT_EQ(doc.Str("/*/@version"), date);
    EXPECT_EQ(doc.Str("/p:OTAModuleSnapShot/p:VIN"), kVin);
    EXPECT_EQ(doc.Str("/p:OTAModuleSnapShot/p:ModuleName"), "ECU");
    EXPECT_EQ(doc.Str("concat(//p:RequestRole/d:Role, ',', //d:RoleSource, ',', //d:RoleDesc, ',', //d:RoleID)"),
              "CONSUMER,OTA,KORA,OTA");
    // The XML declaration and the order of the namespace declarations are not visible to XPath, so
    // they are checked in the raw text.
    const std::string text = sandbox.ReadFile(TIRO_DIL_XML_PATH);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(text.find("xmlns:d2p1=\"urn:orvo/Vehicle/Module/Information/v3.0\" xmlns:xsi="), std::string::npos);

    // Trouble codes: without leading zeros under BroadcastDTCType, at least two digits in the node.
    EXPECT_EQ(doc.Str("(//p:BroadcastDTCType/d:DTC)[1]/@DTCValue"), "5");
    EXPECT_EQ(doc.Str("(//p:BroadcastDTCType/d:DTC)[2]/@DTCValue"), "12345678");
    EXPECT_EQ(doc.Str("(//p:Node/d:DTC)[1]/@DTCValue"), "05");
    EXPECT_EQ(doc.Count("//p:Node/d:DTC"), 2);

    // The node and its 23 DIDs under the KHUM acronym's gateway.
    EXPECT_EQ(doc.Str("//p:Node/@isFlashed"), "false");
    EXPECT_EQ(doc.Str("//p:Node/@specificationCategory"), "RDSX");
    EXPECT_EQ(doc.Count("//d:ECUAcronym[@name='KHUM']/d:State/d:Gateway[@gatewayType='NONE']/d:DID"), 23);
    // Brings APP_MPN up to date from the application record, so the part number is checked both in
    // the module's state and in the response for 8033. Both must equal what SetUp wrote to
    // Version.inf.
    Get_MPN_OS_Ver_App();
    EXPECT_EQ(APP_MPN.Get(), kMpn);
    EXPECT_EQ(doc.Response("7D0", "8033"), kMpn);
    EXPECT_EQ(doc.Response("7D0", "F141"), kEsn);
    EXPECT_EQ(doc.Response("7D0", "F1D0"), "0:1a:2b:3c:4d:5e");
    EXPECT_EQ(doc.Response("7D0", "8060"), std::string(768, '0'));
    EXPECT_EQ(doc.Response("7D0", "F162"), "05");
    EXPECT_EQ(doc.Response("7D0", "F111"), "AB");
    EXPECT_EQ(doc.Response("7D0", "F110"), "Blank");
    EXPECT_EQ(doc.Response("7D0", "F18C"), "Blank");  // refused
    EXPECT_EQ(doc.Response("7D0", "F124"), "Blank");  // no answer
    // Traces the bytes 26 3C FF 41 00 42: the first two are '&' and '<', FF is not valid UTF-8 and
    // becomes '?', 41 is 'A', and the 42 after the zero byte is dropped.
    EXPECT_EQ(doc.Response("7D0", "F113"), "&<?A");   // text, never markup; the NUL ends it
    EXPECT_EQ(doc.Response("7D0", "D704"), "12ab");   // HEX: unchanged
    EXPECT_EQ(doc.Str("//d:DID[@didValue='8033']/@didFormat"), "ASCII");
    EXPECT_EQ(doc.Str("//d:DID[@didValue='8033']/@responseLength"), "24");
    EXPECT_EQ(doc.Str("//d:DID[@didValue='8033']/d:IsConfig"), "false");
    EXPECT_EQ(doc.Str("//d:DID[@didValue='DE00']/d:IsConfig"), "true");
    // Counted rather than read with Str, because Str would return "" for an empty attribute as
    // well as for an absent one.
    EXPECT_EQ(doc.Count("//d:DID[@didValue='DE00']/@didFormat"), 0);
    EXPECT_EQ(doc.Str("//d:ODLNetwork/@d:DLCName"), "SAE J1962");
    EXPECT_EQ(doc.Str("//d:ODLNetwork/@d:Pins"), "6,14");

    // Only what the head unit cannot answer itself was asked, of itself.
    std::set<uint16_t> askedDids;
    for (const DiagPeer::Key& k : asked) {
        // 0xD0 is the target address used for the head unit's node 7D0.
        EXPECT_EQ(k.first, 0xD0);
        askedDids.insert(k.second);
    }
    // 23 DIDs less the 6 answered locally leave 17. The size is taken from the list, not the set,
    // so a DID asked twice would also show up here.
    EXPECT_EQ(asked.size(), 17u);
    for (uint16_t local : {0x8033, 0x8060, 0x8061, 0xF141, 0xF1D0, 0xF1D1}) EXPECT_EQ(askedDids.count(local), 0u);

    // The head unit's attributes and its data blob.
    EXPECT_EQ(doc.Count("//d:AdditionalAttributes"), 1);
    EXPECT_EQ(doc.Str("//d:AdditionalAttributes/@vmcuVersion"), "Vector_VMCU_02.02.20");
    EXPECT_EQ(doc.Count("//d:AdditionalAttributes/d:PartitionHealth"), 3);
    EXPECT_EQ(doc.Str("(//d:PartitionHealth)[1]/@type"), "/dev/hd0t180");
    EXPECT_EQ(doc.Str("(//d:PartitionHealth)[2]/@available"), "NA");
    EXPECT_EQ(doc.Str("//d:KoraData"), sandbox.ReadFile(TIRO_DATA_BLOB_ENCODED_FILE));
    // Guards the comparison above, which would also hold if both the element and the file were
    // empty.
    EXPECT_FALSE(doc.Str("//d:KoraData").empty());
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_VIN), kVin);

    // Saved through its temporary file, then encoded for the cloud.
    EXPECT_FALSE(sandbox.Exists(TIRO_DIL_XML_TMP_PATH));
    EXPECT_TRUE(sandbox.Exists(TIRO_DIL_JSON_PATH));
    EXPECT_TRUE(log.Contains("DIL Creation Success: renamed /fs/images/tiro_cache/Interrogator_Log.xml.tmp as "
                             "/fs/images/tiro_cache/Interrogator_Log.xml"));
    EXPECT_TRUE(log.Contains("Created json msg successfully"));
    EXPECT_TRUE(log.Contains("Success in creating DIL"));
}

TEST_F(DilDocument, AbsentHeadUnitStillAnswersItsLocalIdentifiers) {
    // Without a date: the default version and no creation time.
    sandbox.WriteFile("/tmp/bin/date", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(tiro_test::Shell("chmod +x " + ShellQuote(sandbox.Host("/tmp/bin/date"))), 0);
    // The folder with the silent date script comes first, so a lookup of "date" finds it, while
    // the system folders behind it keep the other programs reachable.
    tiro_test::ScopedSetting path("PATH", (sandbox.Host("/tmp/bin") + ":/usr/bin:/bin").c_str());
    const ODLParseResult odl = ReferenceOdl(false, {0x5});
    // Old inventory files go first.
    sandbox.WriteFile(TIRO_DIL_KORAP_PATH, "old");
    // The empty table does not hide requests: each would still be recorded and answered with "no
    // answer". An empty Asked() therefore shows that none was sent to the absent node.
    std::unique_ptr<DiagPeer> peer(new DiagPeer({}));
    const Document doc = Written(odl);
    EXPECT_TRUE(peer->Asked().empty());
    peer.reset();

    EXPECT_EQ(doc.Str("/*/@version"), "2010-01-01");
    EXPECT_EQ(doc.Str("//d:AdditionalAttributes/@logGeneratedDateTime"), "");
    // The node was given code 0x5, so the zero counts here and below show that the codes of an
    // absent node are left out of both places.
    EXPECT_EQ(doc.Count("//p:BroadcastDTCType"), 0);
    EXPECT_EQ(doc.Count("//d:DTC"), 0);
    EXPECT_EQ(doc.Response("7D0", "8033"), kMpn);
    EXPECT_EQ(doc.Response("7D0", "F141"), kEsn);
    EXPECT_EQ(doc.Response("7D0", "F162"), "Blank");
    EXPECT_EQ(doc.Response("7D0", "F111"), "Blank");
    EXPECT_EQ(doc.Count("//d:AdditionalAttributes"), 1);
    EXPECT_FALSE(sandbox.Exists(TIRO_DIL_KORAP_PATH));
}

// Builds the parse result by hand to reach shapes the reference ODL lacks: several nodes, an
// acronym with two gateways, one with none, and an address that is no number. The head unit has no
// DIDs here, so the expected requests come from node 726 alone.
TEST_F(DilDocument, OtherEcusGatewaysAndNodesWithoutAddress) {
    ODLParseResult odl;
    odl.networks.resize(1);
    ODLNetworkRecord& net = odl.networks[0];
    net.DLCName = std::string("J1962");
    net.categories.resize(1);
    ODLSpecificationCategoryRecord& cat = net.categories[0];  // no type: empty attribute
    ODLNodeRecord head = Node("7D0", true, {0x5});
    ODLNodeRecord ecu = Node("726", true, {0xAB});
    ODLAcronymRecord twoGateways;
    twoGateways.Acronym = std::string("IPMA");
    twoGateways.gateways.push_back(ODLGatewayRecord{std::string("GW1"), std::nullopt});
    twoGateways.gateways.push_back(std::nullopt);  // a Gateway with neither child
    twoGateways.dids = {Did("F141", "ASCII"), Did("F188", "ASCII")};
    ODLAcronymRecord noGateway;
    noGateway.Acronym = std::string("NOGW");
    noGateway.dids = {Did("F111", "ASCII")};
    // Both acronyms are copied, so twoGateways can be reused below for the nodes that must not be
    // asked.
    ecu.acronyms = {twoGateways, noGateway};
    // A node whose Address is not a number, after the head unit: nobody's, not the head unit's.
    ODLNodeRecord odd = Node("XYZ", false);
    odd.acronyms = {twoGateways};
    ODLNodeRecord absent = Node("7A5", false);
    absent.acronyms = {twoGateways};
    cat.nodes = {head, odd, ecu, absent};

    std::unique_ptr<DiagPeer> peer(new DiagPeer({
        {{0x26, 0xF141}, {0x62, 0xF1, 0x41, 0x31, 0x32}},
        {{0x26, 0xF188}, {0x62, 0xF1, 0x88, 0x41, 0x42, 0x43}},
    }));
    const Document doc = Written(odl);
    const std::vector<DiagPeer::Key> asked = peer->Asked();
    peer.reset();

    EXPECT_EQ(doc.Count("/p:OTAModuleSnapShot/p:Node"), 4);
    EXPECT_EQ(doc.Str("(//p:Node)[1]/@specificationCategory"), "");
    EXPECT_EQ(doc.Count("//d:AdditionalAttributes"), 1);
    EXPECT_EQ(doc.Count("(//p:Node)[1]/d:AdditionalAttributes"), 1);
    // F141 of another ECU is its own answer, not the head unit's ESN, and stays as it came.
    EXPECT_EQ(doc.Response("726", "F141"), "3132");
    EXPECT_EQ(doc.Response("726", "F188"), "ABC");
    // One State per gateway entry, the empty entry included: it appears as a Gateway with an empty
    // gatewayType and still carries both DIDs.
    EXPECT_EQ(doc.Count("//p:Node[d:Address='726']//d:ECUAcronym[@name='IPMA']/d:State"), 2);
    EXPECT_EQ(doc.Count("//p:Node[d:Address='726']//d:Gateway[@gatewayType='GW1']/d:DID"), 2);
    EXPECT_EQ(doc.Count("//p:Node[d:Address='726']//d:Gateway[@gatewayType='']/d:DID"), 2);
    // DIDs are written under gateways, so an acronym without any gateway loses its DID. F111 is
    // accordingly missing from the requests checked at the end.
    EXPECT_EQ(doc.Count("//p:Node[d:Address='726']//d:ECUAcronym[@name='NOGW']//d:DID"), 0);
    EXPECT_EQ(doc.Str("//p:Node[d:Address='726']/d:DTC/@DTCValue"), "ab");
    EXPECT_EQ(doc.Str("(//p:Node[d:Address='XYZ']//d:Response)[1]"), "Blank");
    EXPECT_EQ(doc.Str("(//p:Node[d:Address='7A5']//d:Response)[1]"), "Blank");
    EXPECT_EQ(doc.Str("//p:Node[d:Address='726']/d:ODLNetwork/@d:DLCName"), "J1962");
    // Each DID of the present ECU asked once per gateway, of that ECU only.
    EXPECT_EQ(asked, (std::vector<DiagPeer::Key>{{0x26, 0xF141}, {0x26, 0xF188}, {0x26, 0xF141}, {0x26, 0xF188}}));
}

TEST_F(DilDocument, FailuresLeaveNoDocument) {
    EXPECT_EQ(TIRO_CreateDIL(nullptr), -2);
    EXPECT_TRUE(log.Contains("Dealer Interrogator Log not written and can't proceed with the Installation"));

    // No certificate: the document is written without KoraData.
    ASSERT_EQ(unlink(sandbox.Host(TIRO_DATABLOB_PROD_CERT).c_str()), 0);
    const ODLParseResult odl = ReferenceOdl(false, {});
    const Document doc = Written(odl);
    EXPECT_EQ(doc.Count("//d:KoraData"), 0);
    EXPECT_EQ(doc.Count("//d:InstallationLog"), 1);

    // A cache folder that cannot take the document.
    ASSERT_EQ(tiro_test::Shell("rm -rf " + ShellQuote(sandbox.Host("/fs/images/tiro_cache"))), 0);
    // Drops the messages of the two earlier attempts, so that the error found below must come from
    // the call that follows.
    log.Clear();
    EXPECT_EQ(TIRO_CreateDIL(const_cast<ODLParseResult*>(&odl)), -2);
    EXPECT_TRUE(log.Contains("DIL creation Error: Couldn't rename"));
    EXPECT_FALSE(sandbox.Exists(TIRO_DIL_XML_PATH));
}

TEST(DilDocumentText, XmlTextAndDidFormatConversion) {
    // An invalid byte becomes one '?', so the surrogate ED A0 80 gives three, while U+FFFE, a
    // well-formed sequence for a forbidden character, gives one. A sequence cut short does not
    // swallow what follows: E2 82 'A' keeps its 'A'. Markup characters pass unchanged. The literal
    // with \x1f is split so that the 'b' is not read as another hex digit.
    struct Case {
        std::string in, out;
    } const cases[] = {
        {"plain & <markup>", "plain & <markup>"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {std::string("a\x01\x1f" "b", 4), "a??b"},
        {"\xff\xfe", "??"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc3", "?"},                 // cut short
        {"\xc0\xaf", "??"},            // overlong
        {"\xed\xa0\x80", "???"},       // surrogate
        {"\xef\xbf\xbe", "?"},         // U+FFFE is no XML character
        {"\xe2\x82" "A", "??A"},
    };
    for (const Case& c : cases) EXPECT_EQ(TIRO_XmlText(c.in), c.out) << c.in;

    // In mode 0 the text is taken two characters at a time and each pair is read up to its first
    // non-hex character: "414" gives 0x41 and 0x04, "4G" gives 0x04, and "zz" gives a zero byte
    // that stays in the string. Mode 1 gives an empty result.
    struct Conv {
        std::string hex;
        uint32_t mode;
        std::string out;
    } const convs[] = {
        {"4142", 0, "AB"}, {"414", 0, "A\x04"}, {"4G", 0, "\x04"}, {"zz41", 0, std::string("\0A", 2)}, {"4142", 1, ""},
    };
    for (const Conv& c : convs) {
        std::string out;
        tiro_convert_didformat(c.hex, c.mode, out);
        EXPECT_EQ(out, c.out) << c.hex;
    }

    std::string value = "kept?";
    // The call replaces the caller's text with an empty string; the starting value is there to
    // show that it does not survive.
    tiro_get_IBdata(value, 7);
    EXPECT_EQ(value, "");
}

}  // namespace
