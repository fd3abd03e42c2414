/*
 * Turns the cloud's answer to a posted inventory into stored files and calls on the worker. Run
 * cuts the JSON text into base64 strings and hands them one by one to Packet, which decodes the
 * frame header, reads the key that header names, decodes the payload and picks a handler by
 * service type and command. The handlers share the result and a few flags, so what one packet did
 * decides how a later one, or the end of the answer, is treated. Files are written under a second
 * name and renamed only when whole.
 */
#include "channels/cloud_answer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "channels/cu_worker.h"
#include "channels/korap/korap_ids.h"
#include "channels/korap/korap_module_frame.h"
#include "common/base64.h"
#include "common/file_utils.h"
#include "common/persist.h"
#include "common/security.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;
constexpr unsigned kZonePacket = 35;

constexpr char kDecodedFile[] = "/fs/images/tiro_cache/decoded";
constexpr char kToDecodeFile[] = "/fs/images/tiro_cache/todecode";

// Service types and sub-commands the module acts on.
constexpr uint8_t kServiceStatus = 1;   // status messages and sequence notices
constexpr uint8_t kServiceContent = 4;  // ODL and manifest
constexpr uint8_t kSubStatus = 0;
constexpr uint8_t kSubNotice = 2;
// One type byte, a four-byte module id and a four-byte server id: 1 + 4 + 4 = 9.
constexpr uint8_t kNoticeEntrySize = 9;

// Status codes of the cloud service.
constexpr uint8_t kStatusBusy = 2;
constexpr uint8_t kStatusDown = 3;
constexpr uint8_t kStatusInvalidSecurity = 4;
constexpr uint8_t kStatusError = 9;

// The texts that tell an ODL from a manifest, looked for inside the payload only.
constexpr char kOdlMark[] = "xml";
// Looked for only when the payload has no "xml" in it, so a payload that holds both marks is taken
// as an ODL.
constexpr char kManifestMark[] = "[KORAGen";

// The answer's strings: the array starts at the first "[" of the text, each string is the text
// between a pair of quotes, and the array ends at a "]" outside a string.
std::vector<std::string> ArrayStrings(const std::string& answer, size_t open) {
    // For ["QUJD","REVG"] this gives QUJD and REVG. An opening quote without a closing one ends
    // the scan and its text is dropped, while the strings before it are kept.
    std::vector<std::string> strings;
    size_t at = open + 1;
    for (;;) {
        const size_t next = answer.find_first_of("\"]", at);
        if (next == std::string::npos || answer[next] == ']') break;
        const size_t close = answer.find('"', next + 1);
        if (close == std::string::npos) break;
        strings.push_back(answer.substr(next + 1, close - next - 1));
        // Going on behind the closing quote keeps it from being taken as the next opening one, and
        // a "]" inside a string was already stepped over by the search for that quote.
        at = close + 1;
    }
    return strings;
}

// Position of `mark` within the payload's bytes, or npos.
size_t FindInPayload(const uint8_t* payload, uint32_t size, const char* mark) {
    const char* begin = reinterpret_cast<const char*>(payload);
    const char* end = begin + size;
    // The search is bounded by the size because the payload is raw bytes with no terminator;
    // strstr could run past its end or stop early at a zero byte.
    const char* found = std::search(begin, end, mark, mark + std::strlen(mark));
    return found == end ? std::string::npos : static_cast<size_t>(found - begin);
}

// Puts the bytes together by shifts, so neither the host's byte order nor the alignment of the
// address matters: 00 00 01 2C gives 1 * 256 + 44 = 300. Four bytes must be readable at the
// address.
uint32_t BigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

// Stores the text as the whole file through the checked buffer writer, which takes a heap copy:
// a write or close that did not land is a failure.
bool WriteWholeFile(const char* path, const std::string& text) {
    // The writer takes its length as an int, hence the upper bound. Empty text counts as a
    // failure, so an empty ODL or manifest never replaces a stored one.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return false;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(text.size()));
    if (copy == nullptr) return false;
    std::memcpy(copy, text.data(), text.size());
    // The copy belongs to the writer from here on; freeing it here as well would release it twice.
    return writeBufferToFile(copy, static_cast<int>(text.size()), path) == FWK_SUCCESS;
}

// One answer as it is worked through.
class AnswerDecoder {
public:
    // The worker is borrowed and must outlive the decoder. It is used without a null check, which
    // Base64_Decode_ODL makes before it builds one.
    explicit AnswerDecoder(ConsumerUpdate* worker) : m_worker(worker) {}

    int32_t Run(const char* answerPath);

private:
    // What a packet leaves behind: go on with the next packet, or end the answer.
    enum class Next { Continue, End };

    Next Packet(const std::string& text);
    void Notice(const uint8_t* payload, uint32_t size);
    Next Content(const uint8_t* payload, uint32_t size);
    Next Odl(const uint8_t* payload, uint32_t size, size_t at);
    void Status();
    void NoUpdate() { m_worker->TIRO_CU_Noupdate(nullptr); }

    ConsumerUpdate* const m_worker;
    korap_packet_info m_header{};  // from the frame header alone
    korap_packet_info m_packet{};  // from the full decode
    // Starts as a failure and turns to success through a notice, an ODL or a manifest. An answer
    // with nothing but status messages therefore returns FWK_FAILURE, even when each of them was
    // handled.
    int32_t m_result = FWK_FAILURE;
    // Set by an ODL and cleared by a manifest. Together with m_manifestStored it makes the order
    // of the two packets irrelevant to the check at the end of Run.
    bool m_onlyOdl = false;
    // Set by a "down" status and read by a later "busy" one. It lives as long as the decoder,
    // which is one answer.
    bool m_serviceDown = false;
    bool m_manifestStored = false;
};

// A missing file is not an early return: it still reaches the sync at the end, and as no header
// was decoded by then the service type is 0 and no "no update" is sent.
int32_t AnswerDecoder::Run(const char* answerPath) {
    if (answerPath == nullptr || !plat::Exists(answerPath)) {
        TIRO_LOG(kZoneError, "KORAP Packet downloaded is not found in the path %s\n",
                 answerPath != nullptr ? answerPath : "(null)");
    } else {
        TIRO_LOG(kZoneInfo, "KORAP Packet downloaded found in the path %s", answerPath);
        std::string answer;
        if (!plat::ReadStoredFile(answerPath, answer)) {
            TIRO_LOG(kZoneError, "Error reading file %s\n", answerPath);
            return FWK_FAILURE;
        }
        const size_t commas = static_cast<size_t>(std::count(answer.begin(), answer.end(), ','));
        TIRO_LOG(kZoneInfo, "Number of packets received in message from server is %d", static_cast<int>(commas + 1));
        const size_t open = answer.find('[');
        if (open == std::string::npos) return FWK_FAILURE;
        const std::vector<std::string> strings = ArrayStrings(answer, open);
        // The loop runs once more than there are commas, and an index past the strings gives an
        // empty packet. The answer [] has no comma and no string, so it makes one pass with an
        // empty packet, which reports "no update" and ends.
        for (size_t i = 0; i <= commas; ++i) {
            TIRO_LOG(kZoneInfo, "loop value = %d", static_cast<int>(i));
            // Ending here skips the sync and the ODL-only check below. The result of earlier
            // packets stands unless the ending packet set it: an ODL followed by an empty packet
            // still returns success.
            if (Packet(i < strings.size() ? strings[i] : std::string()) == Next::End) return m_result;
        }
    }
    TIRO_SyncFileSystems();
    // An answer that stored a manifest has an update, also when an ODL came after it.
    if (m_header.service_type == kServiceContent && m_onlyOdl && !m_manifestStored) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: Only ODL is available and there is no software update");
        NoUpdate();
    }
    return m_result;
}

// Takes one base64 string through all stages: bytes, header, key, payload, handler. Each stage
// relies on the one before it, since the header gives both the payload's size and the number of
// the key that the full decode needs.
AnswerDecoder::Next AnswerDecoder::Packet(const std::string& text) {
    if (text.empty()) {
        TIRO_LOG(kZoneInfo, "DOZOZO:: KoraP empty packet is received");
        TIRO_Incrmnt_KoraP_ModID_SerVerID(0u);
        NoUpdate();
        return Next::End;
    }
    std::vector<uint8_t> frame;
    {
        int length = 0;
        // The decoder hands back a C heap buffer, so it is released with free and not delete. The
        // block ends its life as soon as the bytes are in the vector, so both copies are not held
        // during the decode.
        std::unique_ptr<uint8_t, decltype(&std::free)> bytes(
            Base64Decoding(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)), &length),
            &std::free);
        if (!bytes || length <= 0) {
            TIRO_LOG(kZoneError, " DOZOZO:: Failed writing data to %s", kDecodedFile);
            // Overrides a success from an earlier packet, unlike the other early ends in this
            // method, which leave the result as it was.
            m_result = FWK_FAILURE;
            return Next::End;
        }
        frame.assign(bytes.get(), bytes.get() + length);
    }
    // The decoded frame stays in memory; the line still marks the packet as taken.
    TIRO_LOG(kZoneInfo, " DOZOZO:: Success in in writing data to %s", kDecodedFile);
    TIRO_LOG(kZoneInfo, "Size of %s = %lld", kDecodedFile, static_cast<long long>(frame.size()));
    const uint32_t frameLength = static_cast<uint32_t>(std::min<size_t>(frame.size(), UINT32_MAX));

    // A header that does not decode releases the frame; of service types 1 and 4 it has also
    // called "no update" and ends the answer, any other goes on with the next packet.
    if (m_worker->tiro_decode_header(frame, frameLength, 0, &m_header) != FWK_SUCCESS) {
        return m_header.service_type == kServiceStatus || m_header.service_type == kServiceContent ? Next::End
                                                                                                  : Next::Continue;
    }
    tiro_print_KoraPinfo(m_worker, &m_header);

    // The decoded header's length fits inside the frame, so the payload buffer is never larger
    // than the bytes received.
    if (m_header.payload_size == 0) {
        TIRO_LOG(kZoneError, "Korap payload size = %d", static_cast<int>(m_header.payload_size));
        NoUpdate();
        return Next::End;
    }
    TIRO_LOG(kZoneInfo, "pktkorap.payload_alloc_size = %d", static_cast<int>(m_header.payload_size));
    // The nothrow form gives null instead of an exception, which the test below turns into "no
    // update". The trailing parentheses zero the buffer, so bytes the decode does not fill read as
    // 0.
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[m_header.payload_size]());
    if (!payload) {
        TIRO_LOG(kZoneError, "Can't allocate memory for Korap Payload");
        NoUpdate();
        return Next::End;
    }

    KorapPacketKey key;
    // The key is chosen by the number in the frame's own header. Without it the answer ends with
    // the result as it stands and without a "no update" call.
    if (!KorapReadPacketKey(m_header.cpu_key, &key)) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in reading Security Key from DPS");
        return Next::End;
    }
    TIRO_LOG(kZoneInfo, "CCPU Key @offset %d from DPS = %d", static_cast<int>(m_header.cpu_key),
             static_cast<int>(KorapKeyRecord(m_header.cpu_key)));

    // The record only borrows the buffer, which goes when this method returns. Pointer and
    // capacity must therefore be set again for each packet before the decode.
    m_packet.payload = payload.get();
    m_packet.payload_capacity = m_header.payload_size;
    const uint32_t status = korap_decode_packet(frame.data(), frameLength, &m_packet, key.bytes);
    TIRO_LOG(kZonePacket, "korap_decode_packet: Error value %x", static_cast<unsigned>(status));
    const uint8_t service = m_header.service_type;
    // For other service types a failed decode goes on, but none of the handlers below is entered
    // for them, so their payload is not acted on.
    if (status != KORAP_OK && (service == kServiceStatus || service == kServiceContent)) {
        TIRO_LOG(kZoneError, "DOZOZO: Error in decoding Korap Packet [error code %d]", static_cast<int>(status));
        NoUpdate();
        return Next::End;
    }
    TIRO_LOG(kZonePacket, " KORAP HEADER INFORMATION [after decoding packet] ");
    tiro_print_KoraPinfo(m_worker, &m_packet);
    // Swapping with an empty vector gives the memory back at once; clear() would keep the capacity
    // while the handlers run.
    std::vector<uint8_t>().swap(frame);
    // The buffer was sized from the header record, while the full decode fills in a size of its
    // own. The smaller of the two keeps the handlers inside the buffer.
    const uint32_t size = std::min(m_packet.payload_size, m_header.payload_size);
    const uint8_t command = m_header.cmd_ver_type;

    if (service == kServiceStatus) {
        // The cloud may send these unsigned: every mode is taken, and told.
        TIRO_LOG(kZoneInfo, "DOZOZO:: Security type = %x", static_cast<unsigned>(m_header.security_mode));
    }
    Next next = Next::Continue;
    if (service == kServiceStatus && command == kSubNotice) {
        Notice(payload.get(), size);
    } else if (service == kServiceContent && (command == 0 || command == 2)) {
        next = Content(payload.get(), size);
    } else if (service == kServiceStatus && command == kSubStatus && m_header.high_bandwidth) {
        Status();
    }
    return next;
}

// Corrects the message ids from the server's list. The payload is a count byte followed by that
// many entries of kNoticeEntrySize bytes, and an empty payload counts as zero entries. The result
// becomes success in any case, also when no entry was usable.
void AnswerDecoder::Notice(const uint8_t* payload, uint32_t size) {
    TIRO_LOG(kZoneInfo, "DOZOZO:: Service Type = %0x and Command Type = %0x", static_cast<unsigned>(kServiceStatus),
             static_cast<unsigned>(kSubNotice));
    TIRO_LOG(kZoneInfo, "Replay attack detected\n");
    TIRO_LOG(kZoneInfo, "Out of Sequence packet details ==============\n");
    const unsigned count = size > 0 ? payload[0] : 0;
    TIRO_LOG(kZoneInfo, "no. of service IDs = %d", static_cast<int>(count));
    // Entries are read only as far as the payload holds them.
    for (unsigned k = 0; k < count && 1u + (k + 1u) * kNoticeEntrySize <= size; ++k) {
        const uint8_t* entry = payload + 1 + k * kNoticeEntrySize;
        const uint8_t type = entry[0];
        const uint32_t moduleId = BigEndian32(entry + 1);
        const uint32_t serverId = BigEndian32(entry + 5);
        // Skips the entry, not the list. Type 7 passes and is logged, but neither branch below
        // acts on it.
        if (type != 1 && type != 4 && type != 7) continue;
        TIRO_LOG(kZoneInfo, "Message out of order - Service type[%d]: Mod_ID = %d Server ID =%d\n",
                 static_cast<int>(type), static_cast<int>(moduleId), static_cast<int>(serverId));
        if (type == kServiceContent) {
            // The ids must be corrected before the re-post, because tiro_cu_repost_inventory
            // encodes the inventory anew and takes them as they stand then. Type 1 entries get
            // their ids corrected without a re-post.
            TIRO_Incrmnt_KoraP_ModID_SerVerID(moduleId, serverId, 0u);
            m_worker->TIRO_Kora_RepostDIL2Cloud(nullptr);
        } else if (type == kServiceStatus) {
            TIRO_Incrmnt_KoraP_ModID_SerVerID(moduleId, serverId, 1u);
        }
    }
    TIRO_LOG(kZoneInfo, "Out of Sequence packet details ==============\n");
    m_result = FWK_SUCCESS;
}

// Tells ODL from manifest by the payload's text, since the command does not decide it, and checks
// the security mode before anything is stored. A payload with neither mark is only logged and
// leaves the result unchanged.
AnswerDecoder::Next AnswerDecoder::Content(const uint8_t* payload, uint32_t size) {
    TIRO_LOG(kZoneInfo, "DOZOZO:: Service Type = %0x and Command Type = %0x", static_cast<unsigned>(kServiceContent),
             static_cast<unsigned>(m_header.cmd_ver_type));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Message with BOM/ODL detected\n");
    const unsigned mode = m_header.security_mode;
    const size_t odlAt = FindInPayload(payload, size, kOdlMark);
    if (odlAt != std::string::npos) {
        // An ODL may be signed with or without encryption. The manifest below has the stricter
        // rule and is taken only when it is both encrypted and signed.
        if (mode != KORAP_SECURITY_SIGNED && mode != KORAP_SECURITY_ENCRYPTED_SIGNED) {
            TIRO_LOG(kZoneError, "DOZOZO:: Security type = %x", mode);
            TIRO_LOG(kZoneError, "DOZOZO:: KoraP packet [ODL] doesn't follow the security criteria. Can't proceed with CU");
            NoUpdate();
            return Next::End;
        }
        if (Odl(payload, size, odlAt) == Next::End) return Next::End;
    } else {
        const size_t bomAt = FindInPayload(payload, size, kManifestMark);
        if (bomAt != std::string::npos) {
            if (mode != KORAP_SECURITY_ENCRYPTED_SIGNED) {
                TIRO_LOG(kZoneError, "DOZOZO:: Security type = %x", mode);
                TIRO_LOG(kZoneError,
                         "DOZOZO:: KoraP packet [ODL/BOM] doesn't follow the security criteria. Can't proceed with CU");
                NoUpdate();
                return Next::End;
            }
            TIRO_LOG(kZoneInfo, "Service Type=0x04: Manifest decoded successfully\n");
            const std::string text(reinterpret_cast<const char*>(payload) + bomAt, size - bomAt);
            // A manifest that could not be stored ends the answer before the flags change, so
            // m_manifestStored is true only when the file is in place.
            if (TIRO_Write_BOM(m_worker, text) != FWK_SUCCESS) return Next::End;
            m_result = FWK_SUCCESS;
            m_onlyOdl = false;
            m_manifestStored = true;
        } else {
            tiro_print_KoraPinfo(m_worker, &m_packet);
        }
    }
    TIRO_Remove_Files(kToDecodeFile);
    TIRO_Remove_Files(kDecodedFile);
    return Next::Continue;
}

AnswerDecoder::Next AnswerDecoder::Odl(const uint8_t* payload, uint32_t size, size_t at) {
    TIRO_LOG(kZoneInfo, "Service Type=0x04: ODL decoded successfully\n");
    // From the XML declaration on, whatever came before it.
    const std::string text = "<?" + std::string(reinterpret_cast<const char*>(payload) + at, size - at);
    if (!WriteWholeFile(TIRO_DECODED_ODL_BK_FILE, text)) {
        TIRO_LOG(kZoneError, "Unable to open file %s for writing..returning error !!!!\n", TIRO_DECODED_ODL_FILE);
        // A partial copy is never compared or renamed into place.
        if (plat::Exists(TIRO_DECODED_ODL_BK_FILE)) TIRO_RemoveFile(TIRO_DECODED_ODL_BK_FILE);
        return Next::End;
    }
    TIRO_LOG(kZoneInfo, " readstr.size() = %d and pkt_header.payload_size = %d\n", static_cast<int>(text.size()),
             static_cast<int>(m_header.payload_size));
    // Flushes the new copy before it is compared and, if taken, renamed, so the final name does
    // not come to stand for data not yet on the medium.
    TIRO_SyncFileSystems();
    // More than a test: on 0 it has already removed the new copy, and on 1 it has removed the
    // current ODL and its inventory. It must run once per stored copy, and only after that copy
    // was written.
    if (CheckIsNewODL(m_worker) == 0) {
        TIRO_LOG(kZoneInfo, "ODL is same, so using the earlier ODL");
    } else if (TIRO_RenameFile(TIRO_DECODED_ODL_BK_FILE, TIRO_DECODED_ODL_FILE) == FWK_SUCCESS) {
        TIRO_SyncFileSystems();
        TIRO_LOG(kZoneInfo, "ODL Creation Success: renamed %s as %s", TIRO_DECODED_ODL_BK_FILE, TIRO_DECODED_ODL_FILE);
    } else {
        TIRO_LOG(kZoneError, "ODL Error: Couldn't rename %s as %s", TIRO_DECODED_ODL_BK_FILE, TIRO_DECODED_ODL_FILE);
    }
    // The encoded inventory goes whether or not the ODL changed.
    TIRO_Remove_Files(TIRO_ENCODED_DIL_FILE);
    m_onlyOdl = true;
    m_result = FWK_SUCCESS;
    return Next::Continue;
}

void AnswerDecoder::Status() {
    TIRO_LOG(kZoneInfo, "DOZOZO:: Service Type = %0x and Command Type = %0x", static_cast<unsigned>(kServiceStatus),
             static_cast<unsigned>(kSubStatus));
    TIRO_LOG(kZoneInfo, "DOZOZO:: Status code = %x", static_cast<unsigned>(m_header.status));
    switch (m_header.status) {
        case kStatusBusy:
            TIRO_LOG(kZoneInfo, "DOZOZO:: Service Busy message is received, re-trying");
            TIRO_Incrmnt_KoraP_ModID_SerVerID(0u);
            // A "down" earlier in the same answer makes "busy" give up: status 3 then 2 ends in
            // "no update", while 2 alone posts the inventory again. The ids are moved on first
            // because the re-post encodes with them.
            if (m_serviceDown) {
                NoUpdate();
            } else {
                m_worker->TIRO_Kora_RepostDIL2Cloud(nullptr);
            }
            break;
        case kStatusDown:
            TIRO_Incrmnt_KoraP_ModID_SerVerID(0u);
            TIRO_LOG(kZoneInfo, "DOZOZO:: Service Down message is received");
            m_serviceDown = true;
            break;
        case kStatusInvalidSecurity:
            TIRO_LOG(kZoneInfo, "DOZOZO:: Invalid Security Type message is received");
            break;
        case kStatusError:
            TIRO_LOG(kZoneInfo, "DOZOZO:: Service Error message is received");
            break;
        default:
            TIRO_LOG(kZoneInfo, "DOZOZO:: Other Status is received");
            break;
    }
}

}  // namespace

int32_t Base64_Decode_ODL(ConsumerUpdate* worker, const char* answerPath) {
    TIRO_LOG(kZoneTrace, "+");
    if (worker == nullptr) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // A new decoder for each call, so no flag or header of one answer reaches the next.
    AnswerDecoder decoder(worker);
    const int32_t result = decoder.Run(answerPath);
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// Compares by digest and clears away the losing side, so the caller only has to rename on 1 and do
// nothing on 0.
uint32_t CheckIsNewODL(ConsumerUpdate* /*worker*/) {
    if (!plat::Exists(TIRO_DECODED_ODL_FILE)) {
        TIRO_LOG(kZoneInfo, "Earlier ODL from Nimbo is not present");
        TIRO_Remove_Files(TIRO_DIL_FILE);
        return 1;
    }
    const std::string current = TIRO_Calculate_Hash_Value(TIRO_DECODED_ODL_FILE);
    const std::string received = TIRO_Calculate_Hash_Value(TIRO_DECODED_ODL_BK_FILE);
    // A digest that could not be made (empty) never counts as equal: the new ODL is taken.
    if (current.empty() || received.empty() ||
        TIRO_Compare_Hash_Value(current.c_str(), received.c_str()) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Old & New ODL are different");
        TIRO_Remove_Files(TIRO_DECODED_ODL_FILE);
        // The inventory was made for the ODL that is being replaced, so it goes along with it.
        TIRO_Remove_Files(TIRO_DIL_FILE);
        return 1;
    }
    TIRO_LOG(kZoneInfo, "Old & New ODL are same");
    TIRO_Remove_Files(TIRO_DECODED_ODL_BK_FILE);
    return 0;
}

eFwkStatus TIRO_Write_BOM(ConsumerUpdate* /*worker*/, const std::string& text) {
    TIRO_LOG(kZoneTrace, "+");
    // The old manifest goes first, so a failure further down does not leave it behind to be taken
    // for the new one.
    TIRO_Remove_Files(TIRO_CU_BOM_FILE);
    // A manifest that did not land whole is never renamed into place.
    if (!WriteWholeFile(TIRO_CU_BOM_TMP_FILE, text)) {
        TIRO_LOG(kZoneError, "File %s couldn't be open for writing", TIRO_CU_BOM_TMP_FILE);
        if (plat::Exists(TIRO_CU_BOM_TMP_FILE)) TIRO_RemoveFile(TIRO_CU_BOM_TMP_FILE);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "File %s opened successfully for writing", TIRO_CU_BOM_TMP_FILE);
    TIRO_LOG(kZoneInfo, " data.size() = %d", static_cast<int>(text.size()));
    TIRO_SyncFileSystems();  // the data lands before the name
    if (TIRO_RenameFile(TIRO_CU_BOM_TMP_FILE, TIRO_CU_BOM_FILE) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "BOM Error: Couldn't rename %s as %s", TIRO_CU_BOM_TMP_FILE, TIRO_CU_BOM_FILE);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneInfo, "BOM Creation Success: renamed %s as %s", TIRO_CU_BOM_TMP_FILE, TIRO_CU_BOM_FILE);
    // Reached only after the rename and its sync; on either failure above the not-complete mark
    // stays as it was.
    tiro_clear_cu_notcomplete();
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

void tiro_print_KoraPinfo(ConsumerUpdate* /*worker*/, const korap_packet_info* info) {
    if (info == nullptr) return;
    TIRO_LOG(kZonePacket, "KORAP HEADER INFORMATION ==============");
    TIRO_LOG(kZonePacket, "protocol_version = %d", static_cast<int>(info->protocol_version));
    TIRO_LOG(kZonePacket, "response_req     = %d", static_cast<int>(info->response_req));
    TIRO_LOG(kZonePacket, "security_mode    = %d", static_cast<int>(info->security_mode));
    TIRO_LOG(kZonePacket, "high_bandwidth   = %d", static_cast<int>(info->high_bandwidth));
    TIRO_LOG(kZonePacket, "esn_req     \t = %d", static_cast<int>(info->esn_req));
    TIRO_LOG(kZonePacket, "cpu_key\t\t     = %d", static_cast<int>(info->cpu_key));
    TIRO_LOG(kZonePacket, "msg_id_module    = %d", static_cast<int>(info->msg_id_module));
    TIRO_LOG(kZonePacket, "payload_size     = %d", static_cast<int>(info->payload_size));
    TIRO_LOG(kZonePacket, "cmd_ver_type     = %d", static_cast<int>(info->cmd_ver_type));
    TIRO_LOG(kZonePacket, "service_type     = %d", static_cast<int>(info->service_type));
    // Logged only with the flag set, as Status is entered only then.
    if (info->high_bandwidth) TIRO_LOG(kZonePacket, "Message status code     = %d", static_cast<int>(info->status));
    TIRO_LOG(kZonePacket, "KORAP HEADER INFORMATION ==============");
}
