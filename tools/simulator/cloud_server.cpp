/*
 * Plays the cloud side of an update in the simulator: it takes inventories that the module posts
 * and answers them with signed or encrypted frames, and it offers packages and a manifest for
 * download. Start has to succeed first, since it puts packet keys in the raw store, opens the HTTP
 * server and installs the POST handler. MakePackages then fills the list that Manifest turns into
 * text. An inventory passes from Answer through DataStrings and OpenInventory to a scripted reply
 * built by AnswerInventory. That runs on the server's thread, so the script and the recorded posts
 * are shared under m_mutex.
 */
#include "tools/simulator/cloud_server.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "channels/korap/korap_codec.h"
#include "common/base64.h"
#include "common/xml_holders.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/linux/sandbox.h"
#include "tools/cloud_answer/cloud_answer.h"
#include "tools/simulator/peer_vehicle.h"
#include "tools/simulator/usb_update.h"
#include "tools/test_pki/usb_update.h"

namespace sim {
namespace {

// The ESN the sandbox's raw store carries unless it has one.
const char* const kSandboxEsn = "SIMU2718";
// Serves both as the request path and, appended to the cloud's folder, as the file name, so a
// plain GET finds the manifest.
const char* const kProvisioningPath = "/getswlist.aspx";

// Used to recognise a record that has not been filled yet.
bool AllZero(const uint8_t* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Random packet keys in the key records that have none, and the ESN when there is none: a raw
// store image of --module-files keeps its own.
bool FillRawStore() {
    // Records that already hold a key are left alone, so running this again keeps earlier keys. A
    // failure part way leaves the records filled before it as they are.
    for (uint32_t r = DPS_REC_KEY_FIRST; r <= DPS_REC_KEY_LAST; ++r) {
        uint8_t key[DPS_KEY_SIZE] = {};
        if (DPS_ReadRecord(r, key, sizeof key) != 0) return false;
        if (AllZero(key, sizeof key)) {
            if (RAND_bytes(key, sizeof key) != 1 || DPS_WriteRecord(r, key, sizeof key) != 0) return false;
        }
        // Wipes the local copy before the next record is read.
        std::memset(key, 0, sizeof key);
    }
    uint8_t esn[DPS_ESN_SIZE] = {};
    if (DPS_ReadRecord(DPS_REC_ESN, esn, sizeof esn) != 0) return false;
    if (AllZero(esn, sizeof esn)) {
        // Reads DPS_ESN_SIZE bytes straight from the literal, so kSandboxEsn must not be shorter
        // than that.
        return DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>(kSandboxEsn), DPS_ESN_SIZE) == 0;
    }
    return true;
}

// The packet key of a key index, as the module reads it.
bool PacketKey(uint32_t keyIndex, tiro_tools::CloudKey* key) {
    // Indexes count from 0 and records from 1: key index 2 is read from record 3.
    return DPS_ReadRecord(keyIndex + 1, key->data(), static_cast<uint32_t>(key->size())) == 0;
}

// The strings of the body's "data" array, as the module writes it ({"data":["...","..."]}).
std::vector<std::string> DataStrings(const std::string& body) {
    // A plain scan for quotes, not a JSON parser: escapes are not undone, which suits base64 text.
    // In {"data":["AA","BB"]} it takes AA, then BB, and stops when no further quote is found.
    std::vector<std::string> strings;
    size_t at = body.find('[');
    if (body.find("\"data\"") == std::string::npos || at == std::string::npos) return strings;
    for (;;) {
        const size_t open = body.find('"', at + 1);
        const size_t close = open == std::string::npos ? open : body.find('"', open + 1);
        const size_t end = body.find(']', at + 1);
        // A bracket before the next quote ends the array, so strings in later fields are not
        // collected. A string without its closing quote is dropped, and those before it are still
        // returned.
        if (close == std::string::npos || (end != std::string::npos && end < open)) return strings;
        strings.push_back(body.substr(open + 1, close - open - 1));
        at = close;
    }
}

// The <Node> elements under the inventory document's root.
size_t CountNodes(const std::string& xml) {
    xml::DocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "inventory.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Text that does not parse gives a count of 0, so a refused post can be counted as well.
    if (root == nullptr) return 0;
    size_t nodes = 0;
    // Looks at direct children alone; a Node nested deeper is not counted.
    for (xmlNode* c = root->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>("Node")) == 0) ++nodes;
    }
    return nodes;
}

// The inventory: a signed content frame (service type 4) carrying the document.
std::string OpenInventory(const std::string& base64, CloudPost* post, std::string* xml) {
    // Returns an empty text on success, otherwise the reason. The module id and ESN are copied
    // before the checks, so a refused post still carries what its header said.
    korap_packet_info info{};
    const std::string why = OpenModuleFrame(base64, &info, xml);
    post->moduleId = info.msg_id_module;
    // The field may be filled to its end without a terminator, hence the bounded length.
    post->esn.assign(info.esn, strnlen(info.esn, sizeof info.esn));
    if (!why.empty()) return why;
    if (info.service_type != tiro_tools::kCloudServiceContent) return Format("service type %u", info.service_type);
    if (info.security_mode != KORAP_SECURITY_SIGNED) return Format("security mode %u", info.security_mode);
    return "";
}

const char* AnswerText(CloudAnswer answer) {
    switch (answer) {
        case CloudAnswer::kOdlAndManifest: return "an ODL (signed, mode 2) and the manifest (encrypted and signed, mode 3)";
        case CloudAnswer::kOdlOnly: return "an ODL only (signed, mode 2): no update";
        case CloudAnswer::kBusy: return "status 2, the service is busy";
        case CloudAnswer::kOutOfSequence: return "an out-of-sequence notice";
    }
    return "";
}

// "%41" and "+" undone; the text as it is where a sequence is not one.
std::string QueryDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so a "%4" at the end stays as it is. The casts
        // keep negative char values out of isxdigit, which is undefined for them.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            // Skips the two digits, so a decoded character is not looked at again: "%2B" yields a
            // plus sign and not a blank.
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The value of one query field ("" when absent).
std::string QueryValue(const std::string& target, const std::string& name) {
    const size_t q = target.find('?');
    if (q == std::string::npos) return "";
    const std::string query = target.substr(q + 1);
    for (size_t at = 0; at <= query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string field = query.substr(at, end - at);
        // The "=" is part of the comparison, so asking for "esn" does not match a field "esn2".
        // Decoding comes after the split, which lets a value contain an encoded "&". The first
        // matching field wins.
        if (field.compare(0, name.size() + 1, name + "=") == 0) return QueryDecode(field.substr(name.size() + 1));
        at = end + 1;
    }
    return "";
}

}  // namespace

std::string SandboxEsn() {
    // One byte longer than the record and zeroed, so an ESN that fills the record is still
    // terminated.
    char esn[DPS_ESN_SIZE + 1] = {};
    DPS_ReadRecord(DPS_REC_ESN, reinterpret_cast<uint8_t*>(esn), DPS_ESN_SIZE);
    return esn;
}

// Works in two steps: the header alone names the key and the payload size, then the frame is
// opened with that key into a buffer of that size. Returns an empty text on success. `payload` is
// written only then, while `header` may be filled even when the frame does not open.
std::string OpenModuleFrame(const std::string& base64, korap_packet_info* header, std::string* payload) {
    int length = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> frame(
        Base64Decoding(base64.data(), static_cast<int>(base64.size()), &length), std::free);
    if (!frame || length <= 0) return "no base64 text";
    *header = korap_packet_info{};
    if (korap_decode_header(frame.get(), static_cast<uint32_t>(length), header) != KORAP_OK) return "no KoraP header";
    tiro_tools::CloudKey key{};
    if (!PacketKey(header->cpu_key, &key)) return "no packet key in the raw store";
    // The spare byte gives even an empty payload a real buffer.
    std::vector<uint8_t> plain(header->payload_size + 1);
    header->payload = plain.data();
    header->payload_capacity = static_cast<uint32_t>(plain.size());
    const uint32_t status = korap_decode_packet(frame.get(), static_cast<uint32_t>(length), header, key.data());
    // Wiped before the status is looked at, so both outcomes clear the key.
    key.fill(0);
    // The buffer ends with this call, and the caller keeps the header; the pointer would dangle.
    header->payload = nullptr;
    if (status != KORAP_OK) return Format("the frame does not open (codec status %u)", static_cast<unsigned>(status));
    payload->assign(reinterpret_cast<const char*>(plain.data()), header->payload_size);
    return "";
}

// Returns null on any failure, already reported through ctx, so callers need no message of their
// own.
std::unique_ptr<tiro_tools::HttpServer> StartCloudServer(Context& ctx) {
    // Beside the module's own trees in the sandbox, never on the host's root.
    if (!ctx.Expect(!plat::ModuleRoot().empty(), "a sandbox module root for the cloud server's folder")) return nullptr;
    const std::string folder = plat::ModuleRoot() + "/.cloud";
    if (!ctx.Expect(plat::MakeHostDirs(folder), "the cloud server's folder " + folder)) return nullptr;
    std::unique_ptr<tiro_tools::HttpServer> server(new tiro_tools::HttpServer(folder));
    // Started without a port, so the system picks a free one and the URL is known only from here
    // on.
    if (!ctx.Expect(server->Start(), "the cloud HTTP server listens on 127.0.0.1")) return nullptr;
    Say("   cloud HTTP server at " + server->Url("/") + " serving " + folder);
    return server;
}

CloudServer::~CloudServer() {
    // The handler holds `this`, so the server's thread has to end before any member it uses is
    // destroyed.
    if (m_server) m_server->Stop();
}

bool CloudServer::Start(Context& ctx) {
    // Comes before the server, because opening a post and answering it both read their key from
    // the raw store.
    if (!ctx.Expect(FillRawStore(), "packet keys and an ESN in the sandbox's raw store")) return false;
    Say("   raw store: packet keys in records 1 to 8 (not shown), ESN " + SandboxEsn());
    m_server = StartCloudServer(ctx);
    if (!m_server) return false;
    // Must name the same folder as StartCloudServer does, or files written later would not be
    // served.
    m_folder = plat::ModuleRoot() + "/.cloud";
    m_server->SetPostHandler([this](const tiro_tools::HttpRequest& r) { return Answer(r); });
    return true;
}

// Needs a successful Start, as do the other methods that use m_server.
std::string CloudServer::Address() const { return "127.0.0.1:" + std::to_string(m_server->Port()); }

// Builds two packages inside the served folder, so a GET below /pkg/ delivers them without further
// setup. m_packages is not covered by m_mutex and the server's thread reads it through Manifest,
// so this has to finish before inventories arrive.
bool CloudServer::MakePackages(Context& ctx, const std::string& partPrefix, uint64_t voiceBytes) {
    const std::string root = plat::ModuleRoot();
    struct Made {
        const char* name;
        tiro_tools::SignedPackage package;
    };
    const std::vector<Made> made = {
        {"application.tar.gz",
         {partPrefix + "01-AB", "Application", "/fs/mp/", "", "", {},
          {{"apps.tar.gz", 1u << 20, ""}, {"QNX-IFS", 64 * 1024, ""}, {"MLO", 16 * 1024, ""}}}},
        {"voice.tar.gz", {partPrefix + "02-AB", "Voice", "/fs/images/", "", "", {}, {{"voice_new.img", voiceBytes, ""}}}},
    };
    // A second call replaces the list instead of adding to it.
    m_packages.clear();
    try {
        // A failed mkdir is thrown, so it ends in the same catch and the same failed check as an
        // error in building a package.
        if (!tiro_tools::RunTool("", {"mkdir", "-p", m_folder + "/pkg", root + "/.sim_work"}))
            throw std::runtime_error("cannot make " + m_folder + "/pkg");
        for (size_t i = 0; i < made.size(); ++i) {
            CloudPackage p;
            p.name = made[i].name;
            p.type = made[i].package.type;
            p.partNumber = made[i].package.partNumber;
            p.hostPath = m_folder + "/pkg/" + p.name;
            p.bytes = tiro_tools::MakeSignedPackage(made[i].package, root + "/.sim_work/cloud_stage", p.hostPath,
                                                    SandboxPki().prodSigner, static_cast<uint32_t>(31 * (i + 1)));
            m_packages.push_back(p);
        }
    } catch (const std::exception& e) {
        Say(std::string("!! cannot make the cloud's packages: ") + e.what());
        return ctx.Expect(false, "the cloud's packages are made");
    }
    std::string names;
    for (const CloudPackage& p : m_packages)
        names += (names.empty() ? "" : ", ") + p.name + Format(" (%s, %llu bytes)", p.type.c_str(),
                                                            static_cast<unsigned long long>(p.bytes));
    Say("   cloud packages under " + m_server->Url("/pkg/") + ": " + names + ", each with a signed Version.der");
    return true;
}

std::string CloudServer::Manifest() const {
    std::string list = "[KORAGen3.0_ALL]\n";
    for (size_t i = 0; i < m_packages.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        list += "Item" + n + " = " + m_packages[i].type + "\nOpen" + n + " = " + Url("/pkg/" + m_packages[i].name) + "\n";
    }
    return list;
}

void CloudServer::ScriptConsumerUpdate(const std::vector<CloudAnswer>& answers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries are picked by the number of posts recorded so far, not counted from this call: after
    // two recorded posts, the next one takes the third entry.
    m_script = answers;
}

std::vector<CloudPost> CloudServer::Posts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posts;
}

bool CloudServer::ServeProvisioningManifest(Context& ctx) {
    // Writes a snapshot of the manifest, so the packages have to exist first, and a later
    // MakePackages needs another call here.
    std::ofstream out(m_folder + kProvisioningPath, std::ios::binary | std::ios::trunc);
    out << Manifest();
    // Flushed before the check, since a write error may not show until the buffered text reaches
    // the file.
    const bool written = static_cast<bool>(out.flush());
    if (written) Say(std::string("   provisioning manifest served at ") + m_server->Url(kProvisioningPath));
    return ctx.Expect(written, "the provisioning manifest is in the cloud's folder");
}

// Runs on the server's thread.
tiro_tools::HttpResponse CloudServer::Answer(const tiro_tools::HttpRequest& request) {
    return AnswerInventory("POST " + request.path, request.body);
}

// Decides what one inventory gets. Decoding works on local data and happens before the lock; from
// there on the lock is held to the end, so a post's place in the script and its entry in m_posts
// belong together.
tiro_tools::HttpResponse CloudServer::AnswerInventory(const std::string& via, const std::string& body) {
    CloudPost post;
    std::string xml;
    const std::vector<std::string> strings = DataStrings(body);
    // Only the first string of the array is opened.
    const std::string why = strings.empty() ? "no {\"data\":[...]} body" : OpenInventory(strings[0], &post, &xml);
    tiro_tools::HttpResponse response;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ends up as the id of the latest post that opened, or 0 if there was none. With ids 7, 9, 9
    // the third is out of sequence, since it has to be greater. This is recorded and printed but
    // does not change the answer.
    uint32_t previous = 0;
    for (const CloudPost& p : m_posts)
        if (p.opened) previous = p.moduleId;
    post.opened = why.empty();
    post.inSequence = post.opened && post.moduleId > previous;
    post.xmlBytes = xml.size();
    post.ecus = CountNodes(xml);
    // Past its end the script repeats its last entry: with two entries, posts one to three get the
    // first, the second and the second again.
    post.answer = m_script.empty() ? CloudAnswer::kOdlOnly : m_script[std::min(m_posts.size(), m_script.size() - 1)];
    if (!post.opened) {
        Say(Format("!! cloud <- %s: %zu bytes it cannot take as an inventory: ", via.c_str(), body.size()) + why);
        // A refused post is recorded too, and so uses up an entry of the script.
        m_posts.push_back(post);
        response.status = 400;
        response.body = "not an inventory\n";
        return response;
    }
    // The strings made by Format live until the whole statement ends, so their c_str() pointers
    // hold during the call.
    Say(Format("cloud <- %s: inventory of ESN %s, module id %u%s, %zu bytes of XML, %zu ECUs (tag checked)",
               via.c_str(), post.esn.c_str(), static_cast<unsigned>(post.moduleId),
               previous == 0 ? "" : post.inSequence ? Format(" (after %u)", static_cast<unsigned>(previous)).c_str()
                                                    : Format(" (NOT after %u)", static_cast<unsigned>(previous)).c_str(),
               post.xmlBytes, post.ecus));
    tiro_tools::CloudFrameOptions options;
    // The answer's key follows from the module id: id 10 gives index 2, which PacketKey reads from
    // record 3.
    options.keyIndex = static_cast<uint8_t>(post.moduleId % 8);
    options.moduleId = post.moduleId;
    // Advances for each post that opened, so two answers do not share a server id.
    options.serverId = m_serverId++;
    if (!PacketKey(options.keyIndex, &options.key)) {
        Say("!! cloud: no packet key in the raw store to answer with");
        response.status = 500;
        return response;
    }
    // Copied after the key and ids are set, so the two kinds of frame differ in their security
    // mode alone.
    tiro_tools::CloudFrameOptions signedOnly = options;
    signedOnly.securityMode = KORAP_SECURITY_SIGNED;
    tiro_tools::CloudAnswerBuilder answer;
    switch (post.answer) {
        case CloudAnswer::kOdlAndManifest:
            answer.Odl(DefaultVehicleOdl(), signedOnly).Manifest(Manifest(), options);
            break;
        case CloudAnswer::kOdlOnly:
            answer.Odl(DefaultVehicleOdl(), signedOnly);
            break;
        case CloudAnswer::kBusy:
            answer.Status(2, options);
            break;
        case CloudAnswer::kOutOfSequence:
            // Reports an id 5 ahead of the one posted: a post with id 10 is answered with 15.
            answer.Notice({{tiro_tools::kCloudServiceContent, post.moduleId + 5, options.serverId}}, options);
            break;
    }
    // signedOnly took its own copy of the key, so both have to be wiped.
    options.key.fill(0);
    signedOnly.key.fill(0);
    m_posts.push_back(post);
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = answer.Json();
    Say(Format("cloud -> answer to module id %u: ", static_cast<unsigned>(post.moduleId)) + AnswerText(post.answer));
    return response;
}

// Prints what came in since the last call and returns how many lines that made. m_printed is an
// index into the server's request list, so clearing that list would make this skip new requests
// until it has grown past the index again.
size_t CloudServer::PrintNewRequests() {
    const std::vector<tiro_tools::HttpRequest> requests = m_server->Requests();
    size_t printed = 0;
    for (; m_printed < requests.size(); ++m_printed) {
        const tiro_tools::HttpRequest& r = requests[m_printed];
        if (r.method == "POST") continue;  // the handler printed it
        std::string line = "cloud <- " + r.method + " " + r.path;
        if (r.path == kProvisioningPath) {
            // Reads the full target, because the path has lost its query.
            line += ": VIN " + QueryValue(r.target, "vin") + ", ESN " + QueryValue(r.target, "esn");
        } else if (r.HasHeader("Range")) {
            line += ", Range: " + r.Header("Range");
        }
        Say(line);
        ++printed;
    }
    return printed;
}

// Counts requests below /pkg/ whatever their method or outcome, so a download resumed with a
// second range counts twice.
size_t CloudServer::PackageRequests() const {
    size_t n = 0;
    for (const tiro_tools::HttpRequest& r : m_server->Requests())
        if (r.path.compare(0, 5, "/pkg/") == 0) ++n;
    return n;
}

}  // namespace sim
