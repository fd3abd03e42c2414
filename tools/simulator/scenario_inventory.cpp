// The scenario "inventory": the utility service asks for a vehicle inventory. The inventory
// thread reads the sandbox's ODL (the three ECUs of the default vehicle), the vehicle answers
// every presence, trouble-code, data-blob and DID request from its table, and the simulator
// prints the document's summary (nodes, DIDs, trouble codes, the field names of the decrypted data
// blob, never a key) and the utility service's answer. A second request is answered from the
// cache without asking the vehicle again.
//
// The data blob is enveloped for the production module-encryption certificate, which comes from
// the sandbox's throwaway PKI; the simulator keeps its key to open the blob.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/pem.h>

#include "common/base64.h"
#include "common/security.h"
#include "common/ssl_holders.h"
#include "common/tiro_messages.h"
#include "common/xml_holders.h"
#include "inventory/diag_client/diag_client.h"
#include "inventory/dil_encoding.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/peer_power.h"
#include "tools/simulator/peer_util.h"
#include "tools/simulator/peer_vehicle.h"
#include "tools/simulator/usb_update.h"
#include "tools/test_pki/test_pki.h"

namespace sim {
namespace {

// One limit serves both inventory requests in Run, the one that goes out to the vehicle and the
// one met from the cache, because AwaitUtilityAnswer is shared by them.
const int kInventoryMs = 60000;
const int kAnswerMs = 5000;
// A path as the module sees it. Run writes the ODL here before the first request goes out, so that
// the inventory thread has its list of ECUs when it starts.
const char* const kCloudOdl = "/fs/images/tiro_cache/Decoded_ODL.xml";

// The lines of the data blob, in order; keys are named, never shown.
struct BlobLine {
    // Only a label for the output. What ties an entry to its line of the blob is its position in
    // kBlobLines.
    const char* name;
    // When true, SayBlob prints how many digits the line has instead of its content.
    bool secret;
};
// Entry i describes line i of the plaintext, counted from 0, so a field added to or removed from
// the blob has to change here at the same position. The keys sit at indexes 10 to 17; if the table
// slips by one, a key is printed under the label of its neighbour. The 29 entries also give the
// line count that SayBlob expects.
const BlobLine kBlobLines[] = {
    {"ESN", false},          {"VIN", false},           {"DID F111", false},      {"DID F113", false},
    {"Bluetooth MAC", false}, {"Wi-Fi MAC", false},    {"3-byte text", false},   {"10-byte text", false},
    {"application part number", false}, {"DID F188", false}, {"key 1", true},    {"key 2", true},
    {"key 3", true},         {"key 4", true},          {"key 5", true},          {"key 6", true},
    {"key 7", true},         {"key 8", true},          {"placeholder 1", false}, {"placeholder 2", false},
    {"placeholder 3", false}, {"placeholder 4", false}, {"placeholder 5", false}, {"placeholder 6", false},
    {"placeholder 7", false}, {"placeholder 8", false}, {"provisioning-block CRC", false}, {"DID D704", false},
    {"last field", false},
};

// xmlGetProp hands over an allocated copy that the holder frees on return, after the std::string
// has been built from it. A missing attribute and an empty one both come back as "".
std::string Attr(xmlNode* node, const char* name) {
    xml::StringPtr value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}
// xmlNodeGetContent joins the text of all descendants, so this is meant for leaf elements such as
// Address or Response.
std::string Text(xmlNode* node) {
    xml::StringPtr value(xmlNodeGetContent(node));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}
// The type is tested first because the child list of an element also holds text nodes, such as the
// line breaks between tags.
bool Named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}
// Visits direct children only, in document order; nested calls therefore spell out the path to an
// element. The next pointer is read after fn returns, so fn must not unlink or free the node it is
// given.
template <class Fn>
void ForChildren(xmlNode* parent, const char* name, Fn fn) {
    for (xmlNode* c = parent->children; c != nullptr; c = c->next)
        if (Named(c, name)) fn(c);
}

// The plaintext of the blob: base64, then the DER envelope opened with the PKI's key.
bool OpenBlob(const std::string& base64, const tiro_tools::PkiIdentity& recipient, std::string* plain) {
    // The decoded length comes back separately because the envelope is binary and may contain zero
    // bytes.
    int length = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> der(Base64Decoding(base64.data(), static_cast<int>(base64.size()), &length),
                                                  free);
    if (!der || length <= 0) return false;
    // d2i_PKCS7 moves the pointer it is given past the bytes it has read. It gets this copy, so
    // that der still holds the start of the buffer when free is called on it.
    const uint8_t* p = der.get();
    ssl::Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, length));
    ssl::BioPtr keyBio(BIO_new_file(recipient.key.c_str(), "r"));
    ssl::BioPtr certBio(BIO_new_file(recipient.cert.c_str(), "r"));
    // All three holders are tested before the PEM readers below use the two file BIOs. A missing
    // key file thus ends in false, like a blob that cannot be parsed.
    if (!p7 || !keyBio || !certBio) return false;
    ssl::PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    ssl::X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    ssl::BioPtr out(BIO_new(BIO_s_mem()));
    // PKCS7_decrypt uses the certificate to find the recipient entry that belongs to the key. The
    // flags are 0, so the content is written to the memory BIO as it stands, without stripping a
    // MIME header.
    if (!key || !cert || !out || PKCS7_decrypt(p7.get(), key.get(), cert.get(), out.get(), 0) != 1) return false;
    // BIO_get_mem_data returns a pointer into the BIO's own memory, which goes away with the
    // holder. The bytes are copied out with their length before the function returns.
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    plain->assign(data, static_cast<size_t>(n));
    return true;
}

void SayBlob(Context& ctx, const std::string& base64, const tiro_tools::PkiIdentity& recipient) {
    std::string plain;
    // Without a plaintext there is nothing to list, so a blob that does not open ends here with
    // one failed expectation.
    if (!ctx.Expect(OpenBlob(base64, recipient, &plain), "the data blob opens with the PKI's key")) return;
    std::vector<std::string> lines;
    std::istringstream in(plain);
    // getline drops the line feed and gives no empty extra line for a final one: "a\nb\n" yields
    // two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const size_t fields = sizeof kBlobLines / sizeof kBlobLines[0];
    Say(Format("   data blob: %zu bytes decrypted, %zu lines", plain.size(), lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
        // Indexes 0 to 28 take their label from the table. In a blob of the expected 30 lines,
        // only index 29 reaches the other branch, the digest.
        if (i < fields) {
            Say(Format("     %-24s ", kBlobLines[i].name) +
                (kBlobLines[i].secret ? Format("(%zu hexadecimal digits, not shown)", lines[i].size()) : lines[i]));
        } else {
            Say(Format("     %-24s %s", "SHA-1 of the lines", lines[i].c_str()));
        }
    }
    // The count is compared after the printing, so that a blob with too many or too few lines has
    // been listed by the time the expectation fails.
    ctx.Expect(lines.size() == fields + 1, "29 fields and their SHA-1 in the data blob");
}

// Nodes with their acronyms, DIDs and trouble codes; the head unit's additional attributes.
void SayDocument(Context& ctx, const tiro_tools::PkiIdentity& recipient) {
    // XML_PARSE_NONET keeps the parser from fetching anything over the network. A file that cannot
    // be read gives null just as malformed XML does, and fails the same expectation.
    xml::DocPtr doc(xmlReadFile(plat::HostPath(TIRO_DIL_XML_PATH).c_str(), nullptr, XML_PARSE_NONET));
    if (!ctx.Expect(doc != nullptr, "Interrogator_Log.xml is well-formed XML")) return;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    Say(Format("   %s version %s", reinterpret_cast<const char*>(root->name), Attr(root, "version").c_str()));
    // Starts as false, so a document without a node 7E0 fails the last expectation of this method.
    bool absentIsBlank = false;
    ForChildren(root, "BroadcastDTCType", [&](xmlNode* b) {
        ForChildren(b, "DTC", [&](xmlNode* d) { Say("   broadcast trouble code " + Attr(d, "DTCValue")); });
    });
    ForChildren(root, "Node", [&](xmlNode* node) {
        // Each acronym and code is appended with a space in front, which is why the format string
        // below has none after its colons.
        std::string address, acronyms, codes;
        std::vector<std::string> dids;
        for (xmlNode* c = node->children; c != nullptr; c = c->next) {
            if (Named(c, "Address")) address = Text(c);
            if (Named(c, "DTC")) codes += " " + Attr(c, "DTCValue");
            // Address and DTC are direct children of Node, while the DIDs lie deeper, under
            // ECUAcronym, State, Gateway. The other children are skipped here.
            if (!Named(c, "ECUAcronym")) continue;
            acronyms += " " + Attr(c, "name");
            ForChildren(c, "State", [&](xmlNode* s) {
                ForChildren(s, "Gateway", [&](xmlNode* g) {
                    ForChildren(g, "DID", [&](xmlNode* d) {
                        // Stays empty when the DID has no Response element; with several, the last
                        // one is kept.
                        std::string response;
                        ForChildren(d, "Response", [&](xmlNode* r) { response = Text(r); });
                        dids.push_back(Attr(d, "didValue") + " = " + response);
                    });
                });
            });
        }
        Say(Format("   node %s:%s, %zu DIDs, trouble codes:%s", address.c_str(), acronyms.c_str(), dids.size(),
                   codes.empty() ? " none" : codes.c_str()));
        // A node without DIDs counts as not blank, otherwise an empty node would satisfy the check
        // on 7E0.
        bool allBlank = !dids.empty();
        for (const std::string& d : dids) {
            Say("     DID " + d);
            // Each entry has the form "F188 = Blank": 12 characters, compared from position 7. The
            // size test keeps the unsigned subtraction from wrapping.
            allBlank = allBlank && d.size() >= 5 && d.compare(d.size() - 5, 5, "Blank") == 0;
        }
        if (address == "7E0") absentIsBlank = allBlank;
        ForChildren(node, "AdditionalAttributes", [&](xmlNode* a) {
            Say("   head unit: RAM " + Attr(a, "RAM") + ", log generated " + Attr(a, "logGeneratedDateTime"));
            ForChildren(a, "PartitionHealth", [&](xmlNode* p) {
                Say("     partition " + Attr(p, "type") + ": total " + Attr(p, "total") + ", available " +
                    Attr(p, "available"));
            });
            // ForChildren does not report whether it found anything, so the callback sets this
            // flag and a missing KoraData becomes a failed expectation.
            bool blob = false;
            ForChildren(a, "KoraData", [&](xmlNode* k) {
                blob = true;
                SayBlob(ctx, Text(k), recipient);
            });
            ctx.Expect(blob, "the head unit's node carries the data blob (KoraData)");
        });
    });
    ctx.Expect(absentIsBlank, "the absent ECU 7E0 shows \"Blank\" for every DID");
}

// The utility answer to one request, printed by the peer.
bool AwaitUtilityAnswer(Context& ctx, Received* answer) {
    // The answer is written to the caller's object, whose first payload byte Run inspects
    // afterwards.
    const bool came = ctx.peer("UTIL_MID").WaitFor(UTIL_CMD_DIL_RESULT, ctx.Budget(kInventoryMs), answer);
    if (!came) ctx.RequireTime("the utility service's answer");
    return ctx.Expect(came, "UTIL_CMD_DIL_RESULT (4) to UTIL_MID");
}

void Run(Context& ctx) {
    const tiro_tools::PkiIdentities& pki = SandboxPki();
    // The certificate is put in place before the daemon is started, and the scenario ends here if
    // that fails, since SayBlob could not open a blob made for another recipient.
    if (!InstallDataBlobCertificate(ctx)) return;

    if (!StartAndWake(ctx)) return;
    ctx.Step("the Bluetooth service comes up and gives its MAC");
    ctx.Publish("BTSrv/Available", nullptr, 0, "the Bluetooth service is up");
    // The result is not acted on: a missing request is reported, and the scenario still goes on to
    // the inventory.
    ctx.Expect(ctx.peer("BT_MID").WaitFor(BT_SERVICE_MAC_REQ, ctx.Budget(kAnswerMs)), "BT_SERVICE_MAC_REQ (768)");

    ctx.Step("the utility service asks for an inventory; the vehicle answers every request");
    if (!ctx.Expect(WriteModuleFile(kCloudOdl, DefaultVehicleOdl()), "the ODL of the default vehicle in the cache"))
        return;
    Peer& diag = ctx.peer(TIRO_DIAG_SERVICE);
    if (!ctx.Expect(AskUtilityInventory(ctx), "UTIL_CMD_GEN_DIL sent")) return;
    Received answer;
    if (!AwaitUtilityAnswer(ctx, &answer)) return;
    // The emptiness test comes first, so that an answer without payload fails the expectation
    // instead of being read past its end.
    ctx.Expect(!answer.payload.empty() && answer.payload[0] == 1, "the utility answer names Interrogator_Log.xml");
    ctx.Step("the inventory document");
    SayDocument(ctx, pki.encryption);
    ctx.Expect(!std::filesystem::exists(plat::HostPath("/fs/images/tiro_cache/data_blob.txt")),
               "no plaintext data blob in the cache");

    ctx.Step("a second request is answered from the cache without asking the vehicle");
    // Counted after the first answer has come, so the total holds every request of the first
    // inventory. If it is 40 here, it must still be 40 after the second answer; one more means
    // that the vehicle was asked again.
    const size_t asked = diag.Count(DIAG_OUTBOUND_REQ);
    if (!ctx.Expect(AskUtilityInventory(ctx), "UTIL_CMD_GEN_DIL sent")) return;
    if (!AwaitUtilityAnswer(ctx, &answer)) return;
    ctx.Expect(!answer.payload.empty() && answer.payload[0] == 1, "the utility answer names Interrogator_Log.xml");
    ctx.Expect(ctx.DaemonLogContains("Already Encoded[Base64] DIL is present, using the same"),
               "the encoded inventory of the cache is reused");
    // Compared only after the second answer, when requests made for it would already have been
    // counted.
    ctx.Expect(diag.Count(DIAG_OUTBOUND_REQ) == asked, "no request to the vehicle");
}

const ScenarioRegistration kRegistration(
    "inventory",
    "the utility service asks for a vehicle inventory: the vehicle's answers, the document, its data blob; "
    "a second request from the cache",
    Run);

}  // namespace
}  // namespace sim
