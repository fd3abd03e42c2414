// The vehicle: the ECUs behind "VS_DiagService" and their answers from "VS_OutBoundDiagService".
#include "tools/simulator/peer_vehicle.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/security.h"
#include "common/tiro_messages.h"
#include "inventory/odl_document.h"
#include "inventory/outbound_requests.h"
#include "platform/linux/module_root.h"
#include "tools/simulator/usb_update.h"

namespace sim {
namespace {

const size_t kShownBytes = 12;  // data shown in hexadecimal before "..."

const char* const kDefaultVehicle =
    "# The vehicle the simulator plays (see tools/simulator/peer_vehicle.h for the format).\n"
    "# The head unit: present, one trouble code, its four data-blob DIDs.\n"
    "ecu 7D0 present\n"
    "dtc 7D0 9A0113 08\n"
    "did 7D0 F111 ascii SIMU-14C028-AA\n"
    "did 7D0 F113 ascii SIMU-14C026-AB\n"
    "did 7D0 F188 ascii SIMU-14C030-AC\n"
    "did 7D0 D704 hex 1A2B3C4D\n"
    "did 7D0 F18C ascii SIMUHU00012345\n"
    "# A body controller: present, no trouble code, two DIDs and one it refuses.\n"
    "ecu 726 present\n"
    "did 726 F188 ascii SIMU-14C184-BA\n"
    "did 726 F111 ascii SIMU-14C183-BB\n"
    "did 726 F124 negative 22\n"
    "# A powertrain controller that does not answer on the network.\n"
    "ecu 7E0 absent\n";

// The three node addresses are those of the default vehicle table, but the DIDs differ on purpose
// of coverage: 8033, F1D0 and F1D1 of 7D0 have no table entry and get the 0x31 refusal, F124 of
// 726 gets the table's own code 22, and both DIDs of 7E0 end in "no answer". A change to either
// text shifts which of these cases a run goes through.
const char* const kOdl =
    "<?xml version=\"1.0\"?>\n"
    "<OTAOptimizedDIDList>\n"
    " <Network DLCName=\"SAE J1962\" NetworkDataRate=\"500\" NetworkName=\"HS-CAN\" NetworkProtocol=\"CAN\""
    " Pins=\"6,14\">\n"
    "  <SpecificationCategory type=\"RDSX\">\n"
    "   <Node Address=\"7D0\" NetworkDataRate=\"500\" NetworkName=\"HS-CAN\" NetworkProtocol=\"CAN\">\n"
    "    <ECUAcronym Acronym=\"KHUM\"><Gateway><GatewayType>NONE</GatewayType></Gateway>\n"
    "     <OptimizedDID><DID>8033</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "     <OptimizedDID><DID>F188</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "     <OptimizedDID><DID>F18C</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "     <OptimizedDID><DID>F1D0</DID><DIDFormat>HEX</DIDFormat></OptimizedDID>\n"
    "     <OptimizedDID><DID>F1D1</DID><DIDFormat>HEX</DIDFormat></OptimizedDID>\n"
    "    </ECUAcronym>\n"
    "   </Node>\n"
    "   <Node Address=\"726\" NetworkDataRate=\"500\" NetworkName=\"HS-CAN\" NetworkProtocol=\"CAN\">\n"
    "    <ECUAcronym Acronym=\"BCM\"><Gateway><GatewayType>NONE</GatewayType></Gateway>\n"
    "     <OptimizedDID><DID>F188</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "     <OptimizedDID><DID>F111</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "     <OptimizedDID><DID>F124</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "    </ECUAcronym>\n"
    "   </Node>\n"
    "   <Node Address=\"7E0\" NetworkDataRate=\"500\" NetworkName=\"HS-CAN\" NetworkProtocol=\"CAN\">\n"
    "    <ECUAcronym Acronym=\"PCM\"><Gateway><GatewayType>NONE</GatewayType></Gateway>\n"
    "     <OptimizedDID><DID>F188</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "     <OptimizedDID><DID>F111</DID><DIDFormat>ASCII</DIDFormat></OptimizedDID>\n"
    "    </ECUAcronym>\n"
    "   </Node>\n"
    "  </SpecificationCategory>\n"
    " </Network>\n"
    "</OTAOptimizedDIDList>\n";

// kAbsent still produces a message, with a status and no data, while kSilent produces none, so the
// requester is left waiting.
enum class Presence { kPresent, kAbsent, kSilent };

// The codes lie end to end without separators, so their number is size() / 4 and each insertion
// must add exactly 4 bytes. A DID may be in both maps after two table lines; the value then wins,
// because AnswerOutboundRequest looks in dids first.
struct Ecu {
    Presence presence = Presence::kPresent;
    std::vector<uint8_t> codes;                          // 4 bytes per trouble code
    std::map<uint16_t, std::vector<uint8_t>> dids;       // positive answers' values
    std::map<uint16_t, uint8_t> refused;                 // negative answers' codes
};

// The vehicle, by the low byte of the ECU address (the request's target).
using Vehicle = std::map<uint8_t, Ecu>;

// Appends to `out` without clearing it, and on failure the pairs read before the bad one stay
// there, so callers pass a fresh vector and use it only on true. Empty text is a success that adds
// nothing.
bool Hex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // strtoul stops at the first character that is no hexadecimal digit: "4G" leaves `end` on
        // the G, and the pair is refused.
        if (*end != '\0') return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Builds the whole vehicle anew from the file. A bad line is reported with its number and the
// reading goes on, so one typing error does not lose the other entries. For a repeated "ecu" or
// "did" line the later one replaces the earlier, while "dtc" lines add up. If the file cannot be
// opened the map stays empty, and every target then counts as not answering.
Vehicle ReadVehicle() {
    Vehicle vehicle;
    std::ifstream in(VehicleTablePath());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string kind, address;
        // Skipped lines are counted all the same, since the loop header advances the number. Only
        // a '#' that begins the first word makes a comment; one further on in an "ascii" line is
        // part of the value.
        if (!(words >> kind) || kind[0] == '#') continue;
        uint32_t ecuId = 0;
        if (!(words >> address) || !TIRO_ODL_EcuId(address.c_str(), &ecuId)) {
            Say(Format("!! vehicle table line %d: no ECU address", number));
            continue;
        }
        // Only the low byte is the key, because a request carries a one-byte target: 7D0 becomes
        // D0 and 726 becomes 26. Addresses with the same low byte therefore share one entry. The
        // lookup also creates the entry, so an ECU with only "did" or "dtc" lines exists and is
        // present by default.
        Ecu& ecu = vehicle[static_cast<uint8_t>(ecuId & 0xFF)];
        bool ok = true;
        if (kind == "ecu") {
            std::string state;
            words >> state;
            // A missing or unknown state word leaves the ECU present; the check below then reports
            // the line.
            ecu.presence = state == "absent" ? Presence::kAbsent : state == "silent" ? Presence::kSilent : Presence::kPresent;
            ok = state == "present" || state == "absent" || state == "silent";
        } else if (kind == "dtc") {
            std::string code, status;
            words >> code >> status;
            std::vector<uint8_t> bytes;
            // Six digits of code and two of status give exactly the 4 bytes an entry needs:
            // "9A0113" and "08" become 9A 01 13 08. They are gathered in a separate vector so that
            // a half-read code never reaches the ECU's list.
            ok = code.size() == 6 && status.size() == 2 && Hex(code + status, bytes);
            if (ok) ecu.codes.insert(ecu.codes.end(), bytes.begin(), bytes.end());
        } else if (kind == "did") {
            std::string did, how, rest;
            // Skipping the blanks here lets getline take the value from its first character and
            // keep the spaces inside it, as a text value may need. With nothing after the keyword,
            // `rest` stays empty and "ascii" or "hex" stores an empty value.
            words >> did >> how >> std::ws;
            std::getline(words, rest);
            std::vector<uint8_t> didBytes, value;
            ok = did.size() == 4 && Hex(did, didBytes);
            // High byte first: "F188" is read as F1 and 88 and gives 0xF188. The 0 for a bad DID
            // is never stored, as each branch below tests `ok` first.
            const uint16_t number16 = ok ? static_cast<uint16_t>(didBytes[0] << 8 | didBytes[1]) : 0;
            if (ok && how == "ascii") {
                ecu.dids[number16].assign(rest.begin(), rest.end());
            } else if (ok && how == "hex" && Hex(rest, value)) {
                ecu.dids[number16] = value;
            } else if (ok && how == "negative" && rest.size() == 2 && Hex(rest, value)) {
                ecu.refused[number16] = value[0];
            } else {
                ok = false;
            }
        } else {
            ok = false;
        }
        if (!ok) Say(Format("!! vehicle table line %d not understood: %s", number, line.c_str()));
    }
    return vehicle;
}

const char* ServiceName(uint8_t service) {
    switch (service) {
        case TIRO_UDS_READ_DID: return "ReadDataByIdentifier";
        case TIRO_UDS_READ_DTC: return "ReadDTCInformation";
        default: return "service";
    }
}

// The answers' sender: the queue "VS_OutBoundDiagService", which the daemon hears answers from.
class OutboundServicePeer : public Peer {
public:
    // The table is written before the instance is set, so a request that finds a peer also finds a
    // table. Truncating the file puts the default vehicle back whenever a peer is created,
    // whatever an earlier run changed in it.
    OutboundServicePeer() : Peer(TIRO_OUTBOUND_DIAG_SERVICE) {
        std::ofstream out(VehicleTablePath(), std::ios::trunc);
        out << kDefaultVehicle;
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        g_instance = this;
    }
    ~OutboundServicePeer() override {
        // An answer being sent through this peer ends before the peer goes.
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        // This runs before the base class is torn down, so an answer that held the lock until now
        // still had a complete Peer to send through. Later requests find nullptr and are dropped.
        g_instance = nullptr;
    }
    // Requests arrive through another peer, so nothing else ties their handling to this object's
    // lifetime. AnswerOutboundRequest holds this lock from looking up the instance to the end of
    // its Send.
    static std::mutex g_instanceMutex;
    static OutboundServicePeer* g_instance;  // under g_instanceMutex
};
std::mutex OutboundServicePeer::g_instanceMutex;
OutboundServicePeer* OutboundServicePeer::g_instance = nullptr;

const PeerRegistration kRegistration(TIRO_OUTBOUND_DIAG_SERVICE,
                                     [] { return std::unique_ptr<Peer>(new OutboundServicePeer()); });

struct Request {
    VSOutboundDiagRequest request{};
    VSOutboundDiagContext context{};
    std::string ReplyQueue() const {
        // The name may fill its field without a terminator, so the length is bounded by the
        // field's size.
        return std::string(context.ReplyQueueName, strnlen(context.ReplyQueueName, sizeof context.ReplyQueueName));
    }
};

// The payload is the request followed directly by the context. Only the exact sum of both sizes is
// accepted, so neither copy can read past the end; anything else gives nullptr. Copying, rather
// than casting the pointer, avoids relying on the alignment of the received bytes.
std::unique_ptr<Request> Decode(const std::vector<uint8_t>& p) {
    if (p.size() != sizeof(VSOutboundDiagRequest) + sizeof(VSOutboundDiagContext)) return nullptr;
    std::unique_ptr<Request> r(new Request());
    std::memcpy(&r->request, p.data(), sizeof r->request);
    std::memcpy(&r->context, p.data() + sizeof r->request, sizeof r->context);
    return r;
}

}  // namespace

const char* DefaultVehicleOdl() { return kOdl; }

bool InstallDataBlobCertificate(Context& ctx) {
    std::error_code ec;
    // With the error code argument a failed copy is reported through `ec` instead of an exception,
    // and an existing certificate is replaced, so the call can be repeated.
    std::filesystem::copy_file(SandboxPki().encryption.cert, plat::HostPath(TIRO_DATABLOB_PROD_CERT),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (!ctx.Expect(!ec, "the production data-blob certificate is in place")) return false;
    Say(std::string("production data-blob certificate ") + TIRO_DATABLOB_PROD_CERT + " from the sandbox's PKI");
    return true;
}

std::string VehicleTablePath() { return plat::ModuleRoot() + "/vehicle.txt"; }

std::string DescribeOutboundRequest(const std::vector<uint8_t>& payload) {
    const std::unique_ptr<Request> r = Decode(payload);
    if (!r) return Format("%zu bytes, not the 4207-byte request", payload.size());
    const VSOutboundDiagRequest& q = r->request;
    std::string what = Format("target 0x%02X, ", static_cast<unsigned>(q.TargetAddress));
    // The length is checked before the DID's two bytes are read, and the same holds for the
    // sub-function and mask below. Requests of any other length are shown as plain bytes.
    if (q.ADataBufferLength == 3 && q.ADataBuffer[0] == TIRO_UDS_READ_DID) {
        what += Format("%s DID %02X%02X", ServiceName(q.ADataBuffer[0]), q.ADataBuffer[1], q.ADataBuffer[2]);
    } else if (q.ADataBufferLength == 3 && q.ADataBuffer[0] == TIRO_UDS_READ_DTC) {
        what += Format("%s sub-function %02X mask %02X", ServiceName(q.ADataBuffer[0]), q.ADataBuffer[1],
                       q.ADataBuffer[2]);
    } else {
        // A length field larger than the buffer shows no bytes at all, rather than reading beyond
        // the array.
        const size_t n = q.ADataBufferLength <= TIRO_OUTBOUND_DATA_MAX ? q.ADataBufferLength : 0;
        what += "UDS " + HexBytes(q.ADataBuffer, n, kShownBytes);
    }
    return what + Format(", AppID 0x%X, source 0x%02X, reply to ", static_cast<unsigned>(r->context.AppID),
                         static_cast<unsigned>(q.SourceAddress)) + r->ReplyQueue();
}

// Decodes the request, looks its target up in a freshly read table, and sends one answer to the
// queue named in the request's context. Nothing is sent when there is no peer, when the payload
// has the wrong size, or when the ECU is silent.
void AnswerOutboundRequest(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(OutboundServicePeer::g_instanceMutex);
    OutboundServicePeer* peer = OutboundServicePeer::g_instance;
    const std::unique_ptr<Request> r = Decode(payload);
    if (peer == nullptr || !r) return;
    const VSOutboundDiagRequest& q = r->request;

    const Vehicle vehicle = ReadVehicle();
    const auto found = vehicle.find(q.TargetAddress);
    // Value-initialised, so the fields left alone are 0: an answer without data has length 0, and
    // no stray bytes go out with the structure, which is sent at full size.
    std::unique_ptr<VSOutboundDiagResponsetoApp> a(new VSOutboundDiagResponsetoApp());
    a->AppID = r->context.AppID;
    // Source and target change places, since the ECU is now the sender. The AppID returns
    // unchanged.
    a->SourceAddress = q.TargetAddress;
    a->TargetAddress = q.SourceAddress;
    std::vector<uint8_t> data;
    std::string meaning;
    if (found == vehicle.end() || found->second.presence == Presence::kAbsent) {
        a->Status = TIRO_OUTBOUND_STATUS_NO_ANSWER;
        meaning = "no answer from the ECU";
    } else if (found->second.presence == Presence::kSilent) {
        Say(Format("   vehicle: ECU at 0x%02X stays silent", static_cast<unsigned>(q.TargetAddress)));
        return;
    } else {
        const Ecu& ecu = found->second;
        const uint8_t service = q.ADataBuffer[0];
        const uint16_t did = static_cast<uint16_t>(q.ADataBuffer[1] << 8 | q.ADataBuffer[2]);
        // Tested before the table's DIDs, so a "did" line for the presence DID has no effect on a
        // present ECU.
        if (service == TIRO_UDS_READ_DID && did == TIRO_PRESENCE_DID) {
            data = {TIRO_UDS_READ_DID_POSITIVE, q.ADataBuffer[1], q.ADataBuffer[2], 0x01};
            meaning = "present";
        } else if (service == TIRO_UDS_READ_DTC) {
            // The sub-function is echoed, then come FF and all the table's codes, whatever status
            // mask was asked for. The default head unit answers 19 02 08 with 59 02 FF 9A 01 13
            // 08.
            data = {TIRO_UDS_READ_DTC_POSITIVE, q.ADataBuffer[1], 0xFF};
            data.insert(data.end(), ecu.codes.begin(), ecu.codes.end());
            meaning = Format("%zu trouble code%s", ecu.codes.size() / 4, ecu.codes.size() == 4 ? "" : "s");
        } else if (service == TIRO_UDS_READ_DID && ecu.dids.count(did) != 0) {
            // The DID is repeated before its value: F188 of the default head unit gives 62 F1 88
            // and 14 characters, 17 bytes in all.
            data = {TIRO_UDS_READ_DID_POSITIVE, q.ADataBuffer[1], q.ADataBuffer[2]};
            const std::vector<uint8_t>& value = ecu.dids.at(did);
            data.insert(data.end(), value.begin(), value.end());
            meaning = Format("DID %04X value", did);
        } else if (service == TIRO_UDS_READ_DID) {
            const auto refused = ecu.refused.find(did);
            // The code from a "negative" line if there is one, else 0x31: the default body
            // controller refuses F124 with 7F 22 22.
            data = {TIRO_UDS_NEGATIVE, service, refused != ecu.refused.end() ? refused->second : uint8_t{0x31}};
            meaning = Format("DID %04X refused", did);
        } else {
            data = {TIRO_UDS_NEGATIVE, service, 0x11};
            meaning = "service not supported";
        }
        // A long table value is cut here so that the copy below stays inside the answer's fixed
        // buffer.
        if (data.size() > TIRO_OUTBOUND_DATA_MAX) data.resize(TIRO_OUTBOUND_DATA_MAX);
        // A refusal also has this status, because the ECU did answer; the 7F in the data tells the
        // two apart.
        a->Status = TIRO_OUTBOUND_STATUS_OK;
        a->ADataBufferLength = static_cast<uint16_t>(data.size());
        std::memcpy(a->ADataBuffer, data.data(), data.size());
    }
    const std::string details =
        Format("status %u, AppID 0x%X, %u byte%s", static_cast<unsigned>(a->Status), static_cast<unsigned>(a->AppID),
               static_cast<unsigned>(a->ADataBufferLength), a->ADataBufferLength == 1 ? "" : "s") +
        (data.empty() ? "" : " " + HexBytes(data.data(), data.size(), kShownBytes)) + " (" + meaning + ")";
    peer->Send(r->ReplyQueue(), DIAG_OUTBOUND_RESP, a.get(), static_cast<uint32_t>(sizeof *a), details);
}

}  // namespace sim
