// The vehicle diagnostic service peer and its partition-checksum requests.
#include "tools/simulator/peer_diag.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/tiro_messages.h"
#include "inventory/diag_client/diag_client.h"
#include "tools/simulator/peer_vehicle.h"

namespace sim {
namespace {

// Plays the diagnostic service's queue and drives requests to the daemon through it.
// DiagServicePeer decodes incoming messages into printed lines and passes outbound requests on to
// the simulated vehicle. On the scenario side, AskDiagService sends a zero-filled record, and
// AwaitAnswer takes records from the same peer until one carries the request's transaction id.
// PlayPartitionChecksums runs three such exchanges one after another. TakeDtcBits empties the peer
// of trouble-code messages, so bits taken by one step are gone for the next, and
// ExpectProvisioningBitsCleared checks the order of what it took.
const int kAnswerMs = 5000;
const uint32_t kInstallStatusId = 191;  // DID 419E, sent by the installation engine
const size_t kPartNumberField = 24;     // answers 149 and 150: 16 fields of 24 bytes
const size_t kShownBytes = 16;          // data shown in hexadecimal before "..."

// What an answer's data are, for its printed line.
enum class Carries { kNothing, kChecksum, kCrc, kText, kPartNumbers, kInstallState, kBytes };

// One row of the two answer tables below. Describe reads `what` only for rows of kIdAnswers, where
// it is joined to a std::string and so must not be null; rows of kOwnIdAnswers leave it null.
struct Answered {
    uint32_t id;
    Carries data;
    const char* what;  // for the ids answered under DIAG_ID_RESPONSE; the others are named by command
};

// Answered under their own id.
const Answered kOwnIdAnswers[] = {
    {TIRO_DIAG_READ_EOL_VERSION, Carries::kText, nullptr},
    {TIRO_DIAG_READ_IMAGE_VERSION, Carries::kText, nullptr},
    {TIRO_DIAG_PARTITION_CHECKSUM, Carries::kChecksum, nullptr},
    {TIRO_DIAG_GET_PROVISION_CRC, Carries::kCrc, nullptr},
    {TIRO_DIAG_SET_PROVISION_DATA, Carries::kNothing, nullptr},
    {TIRO_DIAG_PROVISIONING_EVENT1, Carries::kNothing, nullptr},
    {TIRO_DIAG_CONSUMER_PART_NUMBER_1, Carries::kPartNumbers, nullptr},
    {TIRO_DIAG_CONSUMER_PART_NUMBER_2, Carries::kPartNumbers, nullptr},
};

// Answered under DIAG_ID_RESPONSE, the id standing in the record.
const Answered kIdAnswers[] = {
    {TIRO_DIAG_OS_VERSION_DATA, Carries::kText, "DID FD02 operating-system version"},
    {TIRO_DIAG_CCPU_PART_NUMBER, Carries::kText, "DID 8033 application part number"},
    {TIRO_DIAG_APP_PARTITION_CHECKSUM, Carries::kChecksum, "active-partition checksum"},
    {kInstallStatusId, Carries::kInstallState, "DID 419E install status"},
    {TIRO_DIAG_ECU_SERIAL_NUMBER, Carries::kText, "DID F141 ECU serial number"},
};

// Deduces the table's size, so rows can be added without keeping a count. An unlisted id gives
// nullptr, which Describe turns into Carries::kBytes, a plain hexadecimal dump.
template <size_t N>
const Answered* Find(const Answered (&table)[N], uint32_t id) {
    for (const Answered& a : table)
        if (a.id == id) return &a;
    return nullptr;
}

// The trouble-code bits the module keeps with the service, and what sets them; all four are
// cleared once a USB provisioning has installed.
const struct {
    uint32_t bit;
    const char* use;
} kDtcBits[] = {
    {4, "USB provisioning: the installation failed on an unprovisioned module"},
    {5, "Wi-Fi provisioning: the BOM could not be downloaded"},
    {6, "USB provisioning: the packages could not be copied to the cache"},
    {7, "USB provisioning: no room in the cache; Wi-Fi provisioning: a package download failed"},
};

const char* InstallStateText(uint8_t state) {
    switch (state) {
        case 0: return "download started";
        case 1: return "first map part installed";
        case 2: return "second map part installed";
        case 3: return "map part failed";
        default: return "unknown state";
    }
}

// Copies instead of casting the pointer, because the bytes may not be aligned for a uint32_t. The
// value is read in the host's byte order: 4D 3C 2B 1A gives 0x1A2B3C4D on a little-endian machine.
// There is no length check here, so the caller must have four readable bytes.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Stops at the first zero byte or at `length`, whichever comes first, so a field that fills its
// whole space without a terminator is not read past its end.
std::string Text(const uint8_t* data, size_t length) {
    const char* s = reinterpret_cast<const char*>(data);
    return "\"" + std::string(s, strnlen(s, length)) + "\"";
}

std::string PartNumbers(const uint8_t* data, size_t length) {
    std::string out;
    // Only whole fields are read. With 50 bytes the loop takes the fields at 0 and 24 and stops at
    // 48, because 48 + 24 exceeds 50; the last two bytes are ignored.
    for (size_t at = 0; at + kPartNumberField <= length; at += kPartNumberField) {
        const char* s = reinterpret_cast<const char*>(data + at);
        const std::string part(s, strnlen(s, kPartNumberField));
        // Empty fields are skipped and the comma is added only once something stands in `out`, so
        // gaps between filled fields leave no stray separators.
        if (!part.empty()) out += (out.empty() ? "" : ", ") + part;
    }
    return out.empty() ? "no part numbers" : "part numbers " + out;
}

// "positive, transaction 0x31, 8 bytes: checksum 0x1A2B3C4D".
std::string DescribeAnswer(const DiagRoutineMessage& rec, Carries carries) {
    std::string status = rec.statusCode == TIRO_DIAG_STATUS_POSITIVE   ? "positive"
                         : rec.statusCode == TIRO_DIAG_STATUS_NEGATIVE ? "negative"
                                                                       : Format("status %u", rec.statusCode);
    // The length comes from the received record, so it is capped before it bounds a read of
    // messageBuffer. The printed line still shows the length as the record states it, which makes
    // an oversized claim visible.
    const size_t length = rec.messageLength <= TIRO_DIAG_DATA_MAX ? rec.messageLength : TIRO_DIAG_DATA_MAX;
    std::string line = status + Format(", transaction 0x%02X, %u byte%s", static_cast<unsigned>(rec.transactionId),
                                       static_cast<unsigned>(rec.messageLength), rec.messageLength == 1 ? "" : "s");
    if (length == 0) return line;
    const uint8_t* data = rec.messageBuffer;
    switch (carries) {
        case Carries::kChecksum:
            // An answer too short for a 32-bit value leaves the switch and is printed as
            // hexadecimal bytes below, so U32 does not read beyond the stated data.
            if (length >= 4) return line + Format(": checksum 0x%08X", static_cast<unsigned>(U32(data)));
            break;
        case Carries::kCrc:
            if (length >= 4) return line + Format(": CRC 0x%08X", static_cast<unsigned>(U32(data)));
            break;
        case Carries::kText:
            return line + ": " + Text(data, length);
        case Carries::kPartNumbers:
            return line + ": " + PartNumbers(data, length);
        case Carries::kInstallState:
            return line + Format(": state %u, ", static_cast<unsigned>(data[0])) + InstallStateText(data[0]);
        case Carries::kNothing:
        case Carries::kBytes:
            break;
    }
    return line + ": " + HexBytes(data, length, kShownBytes);
}

// Unlisted bits are still printed, with a note in place of their use. Values other than 0 and 1
// are shown as numbers, so bit 5 with value 0 reads "DTC bit 5 cleared (...)" and with value 2
// "DTC bit 5 given value 2 (...)".
std::string DescribeDtcBit(const DiagDtcBitMessage& msg) {
    const char* use = "not a bit this module uses";
    for (const auto& b : kDtcBits)
        if (b.bit == msg.bit) use = b.use;
    const std::string change = msg.value == 1   ? "set"
                               : msg.value == 0 ? "cleared"
                                                : Format("given value %u", static_cast<unsigned>(msg.value));
    return Format("DTC bit %u ", static_cast<unsigned>(msg.bit)) + change + " (" + use + ")";
}

std::string WrongSize(const Received& msg, size_t wanted) {
    return Format("%zu bytes, not the %zu-byte record", msg.payload.size(), wanted);
}

// Describe only builds text and is const; anything that acts on a message belongs in OnMessage.
// Describe must check a payload's size before it copies from it, since the payload is whatever the
// sender put on the queue.
class DiagServicePeer : public Peer {
public:
    DiagServicePeer() : Peer(TIRO_DIAG_SERVICE) {}
    ~DiagServicePeer() override { Close(); }  // no message reaches OnMessage once this object is going

protected:
    std::string Describe(const Received& msg) const override {
        const std::vector<uint8_t>& p = msg.payload;
        switch (msg.id) {
            case DIAG_DTC_BIT_REQ: {
                if (p.size() != sizeof(DiagDtcBitMessage)) return WrongSize(msg, sizeof(DiagDtcBitMessage));
                DiagDtcBitMessage bit;
                std::memcpy(&bit, p.data(), sizeof bit);
                return DescribeDtcBit(bit);
            }
            case DIAG_ID_REQ:
                if (p.size() != sizeof(uint32_t)) return WrongSize(msg, sizeof(uint32_t));
                return Format("diagnostic id %u", static_cast<unsigned>(U32(p.data())));
            case DIAG_OUTBOUND_REQ: {
                // The payload is two structures back to back, so the size must equal their sum
                // before DescribeOutboundRequest gets it.
                const size_t wanted = sizeof(VSOutboundDiagRequest) + sizeof(VSOutboundDiagContext);
                if (p.size() != wanted) return WrongSize(msg, wanted);
                return DescribeOutboundRequest(p);
            }
            default:
                break;
        }
        // Every other command is an answer: under DIAG_ID_RESPONSE or under the answered id.
        if (p.empty()) return Peer::Describe(msg);
        // This must stay ahead of the copy below, which reads sizeof(DiagRoutineMessage) bytes
        // from the payload whatever its real size.
        if (p.size() != TIRO_DIAG_MSG_SIZE) return WrongSize(msg, TIRO_DIAG_MSG_SIZE);
        std::unique_ptr<DiagRoutineMessage> rec(new DiagRoutineMessage());
        std::memcpy(rec.get(), p.data(), sizeof(DiagRoutineMessage));
        if (msg.id == DIAG_ID_RESPONSE) {
            const Answered* a = Find(kIdAnswers, rec->id);
            return Format("id %u, ", static_cast<unsigned>(rec->id)) + (a != nullptr ? a->what : "an id not answered here") +
                   ": " + DescribeAnswer(*rec, a != nullptr ? a->data : Carries::kBytes);
        }
        const Answered* a = Find(kOwnIdAnswers, msg.id);
        std::string line = DescribeAnswer(*rec, a != nullptr ? a->data : Carries::kBytes);
        // Under its own id, an answer names that id twice, as the message's command and inside the
        // record. A difference is added to the line, since the decoding above was chosen by the
        // command alone.
        if (rec->id != msg.id) line += Format(" [the record says id %u]", static_cast<unsigned>(rec->id));
        return line;
    }
    // The service carries an outbound request onto the vehicle network; the vehicle answers.
    void OnMessage(const Received& msg) override {
        if (msg.id == DIAG_OUTBOUND_REQ) AnswerOutboundRequest(msg.payload);
    }
};

const PeerRegistration kRegistration(TIRO_DIAG_SERVICE, [] { return std::unique_ptr<Peer>(new DiagServicePeer()); });

// The command an answer to `id` comes under and its exact length (-1: the id is not answered).
uint32_t AnswerCommand(uint32_t id) {
    // Request 179 lies in the range, so its answer is awaited under DIAG_ID_RESPONSE; request 31
    // lies outside it and is answered under 31. AnswerLength relies on the same split to pick its
    // table.
    return id >= TIRO_DIAG_ID_REQ_FIRST && id <= TIRO_DIAG_ID_REQ_LAST ? static_cast<uint32_t>(DIAG_ID_RESPONSE) : id;
}
int32_t AnswerLength(uint32_t id) {
    return AnswerCommand(id) == DIAG_ID_RESPONSE ? TIRO_DiagAnswerLength(DiagIdResponseLengthTable, id)
                                                 : TIRO_DiagAnswerLength(DiagResponseLengthTable, id);
}

// Waits for the answer with the request's transaction id; answers to other transactions that
// come first are taken and reported.
bool AwaitAnswer(Context& ctx, const DiagAsk& ask, DiagRoutineMessage* out) {
    const uint32_t command = AnswerCommand(ask.command);
    const std::string label = MessageLabel(TIRO_DIAG_SERVICE, command);
    Received msg;
    // Each pass asks for a new budget, so answers to other transactions can lengthen the total
    // wait beyond one kAnswerMs.
    while (ctx.peer(TIRO_DIAG_SERVICE).WaitFor(command, ctx.Budget(kAnswerMs), &msg)) {
        // A record of the wrong size ends the wait at once, before the copy that would read past a
        // shorter payload.
        if (!ctx.Expect(msg.payload.size() == TIRO_DIAG_MSG_SIZE, label + " as a 4073-byte record")) return false;
        // The caller's record is overwritten by each answer taken, including those for other
        // transactions. After a false return it may therefore hold someone else's answer and must
        // not be used.
        std::memcpy(out, msg.payload.data(), sizeof(DiagRoutineMessage));
        if (out->transactionId == ask.transaction) return true;
        // A late answer counts as a failed expectation but does not end the loop: if 0x31 arrives
        // while 0x32 is awaited, it is reported and the wait for 0x32 goes on.
        ctx.Expect(false, Format("no %s for transaction 0x%02X before the one for 0x%02X", label.c_str(),
                                 static_cast<unsigned>(out->transactionId), static_cast<unsigned>(ask.transaction)));
    }
    ctx.RequireTime(label + " for transaction " + Format("0x%02X", static_cast<unsigned>(ask.transaction)));
    return false;
}

// One partition-checksum request.
struct ChecksumRequest {
    uint32_t command;       // 31 or 179
    uint8_t transaction;
    uint8_t partitionType;  // first data byte of request 31; request 179 carries none
    const char* what;
};

}  // namespace

// A false return means that the request was not sent or no matching answer was taken. Once an
// answer is there, a wrong id, status or length is recorded through Expect and the result is still
// true, so callers must look at statusCode before they use the data.
bool AskDiagService(Context& ctx, const DiagAsk& ask, DiagRoutineMessage* answer) {
    std::unique_ptr<DiagRoutineMessage> rec(new DiagRoutineMessage());
    // The whole record is sent, not just the filled part, so everything after the request's data
    // has to be zero.
    std::memset(rec.get(), 0, sizeof(DiagRoutineMessage));
    rec->id = ask.command;
    rec->transactionId = ask.transaction;
    // Data longer than messageBuffer are cut to fit, and messageLength is set from the cut length,
    // so the two agree.
    const size_t length = std::min(ask.data.size(), sizeof(rec->messageBuffer));
    rec->messageLength = static_cast<uint16_t>(length);
    std::memcpy(rec->messageBuffer, ask.data.data(), length);
    std::string details = Format("transaction 0x%02X", static_cast<unsigned>(ask.transaction));
    // Details that open with a bracket follow after a space, others after a comma: "transaction
    // 0x33 (active application partition)" but "transaction 0x31, partition type 3 (application
    // partition)".
    if (!ask.details.empty()) details += (ask.details[0] == '(' ? " " : ", ") + ask.details;
    if (!ctx.Expect(ctx.peer(TIRO_DIAG_SERVICE)
                        .Send(TIRO_APP_NAME, ask.command, rec.get(), static_cast<uint32_t>(sizeof(DiagRoutineMessage)),
                              details),
                    Format("request %u sent to ZURIDIZ_ORA", static_cast<unsigned>(ask.command)))) {
        return false;
    }
    const std::string label = MessageLabel(TIRO_DIAG_SERVICE, AnswerCommand(ask.command));
    if (!ctx.Expect(AwaitAnswer(ctx, ask, answer),
                    Format("%s for transaction 0x%02X", label.c_str(), static_cast<unsigned>(ask.transaction)))) {
        return false;
    }
    const bool positive = answer->statusCode == TIRO_DIAG_STATUS_POSITIVE;
    ctx.Expect(answer->id == ask.command, Format("the answer names id %u", static_cast<unsigned>(ask.command)));
    ctx.Expect(positive || answer->statusCode == TIRO_DIAG_STATUS_NEGATIVE, "a positive or negative status");
    // For an id without an answer length this is -1, which no record length equals, so the check
    // below fails instead of passing unnoticed.
    const int32_t wanted = AnswerLength(ask.command);
    ctx.Expect(static_cast<int32_t>(answer->messageLength) == wanted,
               Format("%d bytes of answer data", static_cast<int>(wanted)));
    return true;
}

void PlayPartitionChecksums(Context& ctx) {
    // Each request has its own transaction id, which lets AwaitAnswer tell a late answer to one
    // from the answer to the next, even though the first two share command 31.
    const ChecksumRequest requests[] = {
        {TIRO_DIAG_PARTITION_CHECKSUM, 0x31, 3, "application partition"},
        {TIRO_DIAG_PARTITION_CHECKSUM, 0x32, 1, "boot loader"},
        {TIRO_DIAG_APP_PARTITION_CHECKSUM, 0x33, 0, "active application partition"},
    };
    ctx.Step("diagnostic service: partition checksums, computed by TiroBGWorkerThread and answered by the main thread");
    for (const ChecksumRequest& r : requests) {
        const bool typed = r.command == TIRO_DIAG_PARTITION_CHECKSUM;
        // Request 31 carries one raw data byte, the number 3 or 1 and not its digit; for request
        // 179 the data string is empty and messageLength becomes 0.
        const DiagAsk ask = {r.command, r.transaction, typed ? std::string(1, static_cast<char>(r.partitionType)) : "",
                             typed ? Format("partition type %u (%s)", static_cast<unsigned>(r.partitionType), r.what)
                                   : Format("(%s)", r.what)};
        std::unique_ptr<DiagRoutineMessage> answer(new DiagRoutineMessage());
        // A missing answer skips only this partition; the remaining requests are still played.
        if (!AskDiagService(ctx, ask, answer.get())) continue;
        if (answer->statusCode == TIRO_DIAG_STATUS_POSITIVE) {
            Say(Format("   %s: checksum 0x%08X", r.what, static_cast<unsigned>(U32(answer->messageBuffer))));
        } else {
            Say(Format("   %s: no checksum (negative answer)", r.what));
        }
    }
}

std::vector<DiagDtcBitMessage> TakeDtcBits(Context& ctx) {
    std::vector<DiagDtcBitMessage> bits;
    Received msg;
    // With a wait of 0 the loop takes what has already arrived and ends at the first miss. Call it
    // after the daemon has sent its bits, because later ones are left for the next call.
    while (ctx.peer(TIRO_DIAG_SERVICE).WaitFor(DIAG_DTC_BIT_REQ, 0, &msg)) {
        DiagDtcBitMessage bit{};
        // A message of the wrong size is taken from the peer but left out of the result.
        if (msg.payload.size() != sizeof bit) continue;
        std::memcpy(&bit, msg.payload.data(), sizeof bit);
        bits.push_back(bit);
    }
    return bits;
}

std::string DescribeDtcBits(const std::vector<DiagDtcBitMessage>& bits) {
    std::string shown;
    for (const DiagDtcBitMessage& b : bits) {
        const uint32_t bit = b.bit;
        const uint32_t value = b.value;
        // Any value other than 0 reads "set" here, whereas DescribeDtcBit shows values above 1 as
        // numbers.
        shown += Format("%s%u %s", shown.empty() ? "" : ", ", static_cast<unsigned>(bit), value ? "set" : "cleared");
    }
    return shown.empty() ? "none" : shown;
}

void ExpectProvisioningBitsCleared(Context& ctx) {
    // The provisioning end steps clear these bits, in this order.
    const uint32_t cleared[] = {5, 4, 7, 6};
    const size_t n = sizeof cleared / sizeof cleared[0];
    const std::vector<DiagDtcBitMessage> bits = TakeDtcBits(ctx);
    Say("   VS_DiagService got DTC bits: " + DescribeDtcBits(bits));
    bool inOrder = false;
    // Slides a window of four over the messages, so earlier traffic does not matter. For 5 set, 5
    // cleared, 4 cleared, 7 cleared, 6 cleared, start 0 fails on the value and start 1 matches.
    // Another message between the four breaks the run. With fewer than four messages the loop
    // never runs and the expectation fails.
    for (size_t start = 0; !inOrder && start + n <= bits.size(); ++start) {
        bool all = true;
        for (size_t k = 0; k < n && all; ++k) {
            const uint32_t bit = bits[start + k].bit;
            const uint32_t value = bits[start + k].value;
            all = bit == cleared[k] && value == 0;
        }
        inOrder = all;
    }
    ctx.Expect(inOrder, "DTC bits 5, 4, 7 and 6 cleared, in this order");
}

}  // namespace sim
