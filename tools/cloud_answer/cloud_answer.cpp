/*
 * Turns texts, notices and status codes into KoraP frames and joins them, as base64 strings, into
 * one JSON answer. Odl, Manifest, Notice and Status each build a frame with MakeCloudFrame and
 * pass it to Frame, which encodes it and hands it to Text. Text alone adds to the builder's list,
 * so the order of calls is the order of the strings in the JSON. A refusal by the codec travels as
 * an empty vector up to Frame, which throws.
 */
#include "tools/cloud_answer/cloud_answer.h"

#include <cstdlib>
#include <stdexcept>

#include "channels/korap/korap_codec.h"
#include "common/base64.h"

namespace tiro_tools {

std::vector<uint8_t> MakeCloudFrame(uint8_t serviceType, uint8_t subCommand, uint8_t status,
                                    const std::vector<uint8_t>& payload, const CloudFrameOptions& options) {
    // The codec gets this copy, so the caller's payload stays as it is whatever happens to the
    // buffer.
    std::vector<uint8_t> plain(payload);
    korap_packet_info info{};
    // Only the low two bits count here, and the low three for the key index: a mode of 4 becomes 0
    // and an index of 8 becomes 0, without an error.
    info.security_mode = static_cast<uint16_t>(options.securityMode & 0x03);
    info.high_bandwidth = 1;
    info.response_req = 1;
    info.cpu = 1;
    info.cpu_key = static_cast<uint16_t>(options.keyIndex & 0x07);
    info.service_type = serviceType;
    info.cmd_ver_type = subCommand;
    info.payload_size = static_cast<uint32_t>(plain.size());
    info.payload_capacity = static_cast<uint32_t>(plain.size());
    info.msg_id_module = options.moduleId;
    info.msg_id_server = options.serverId;
    info.status = status;
    for (size_t i = 0; i < options.iv.size(); ++i) info.iv[i] = options.iv[i];
    // The codec wants a payload pointer also for an empty payload.
    uint8_t none = 0;
    info.payload = plain.empty() ? &none : plain.data();
    // Sized for the largest header and tag. The length goes in as the room available and comes
    // back as the bytes used, to which the frame is then cut.
    std::vector<uint8_t> frame(plain.size() + KORAP_HEADER_MAX + KORAP_TAG_MAX);
    uint32_t length = static_cast<uint32_t>(frame.size());
    if (korap_encode_packet(frame.data(), &length, &info, options.key.data()) != KORAP_OK) return {};
    frame.resize(length);
    return frame;
}

std::vector<uint8_t> CloudNoticePayload(const std::vector<CloudNoticeEntry>& entries) {
    // The count is a single byte, so a notice may have at most 255 entries.
    std::vector<uint8_t> payload{static_cast<uint8_t>(entries.size())};
    for (const CloudNoticeEntry& e : entries) {
        payload.push_back(e.serviceType);
        for (uint32_t id : {e.moduleId, e.serverId}) {
            // Highest byte first: 0x01020304 becomes 01 02 03 04. With the service type an entry
            // takes 9 bytes, so a notice with one entry has 10. The shift must be signed, or the
            // loop would never end.
            for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(id >> shift));
        }
    }
    return payload;
}

std::string CloudBase64(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return {};
    int length = 0;
    char* text = Base64Encoding(bytes.data(), static_cast<int>(bytes.size()), &length);
    // Copied by length, so the encoder's text needs no terminator; a null result becomes an empty
    // string.
    std::string result(text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string());
    // The encoder's buffer is released here once it has been copied; free accepts null.
    std::free(text);
    return result;
}

CloudAnswerBuilder& CloudAnswerBuilder::Odl(const std::string& text, const CloudFrameOptions& options) {
    return Frame(MakeCloudFrame(kCloudServiceContent, kCloudSubOdl, 0, std::vector<uint8_t>(text.begin(), text.end()),
                                options));
}

CloudAnswerBuilder& CloudAnswerBuilder::Manifest(const std::string& text, const CloudFrameOptions& options) {
    return Frame(MakeCloudFrame(kCloudServiceContent, kCloudSubManifest, 0,
                                std::vector<uint8_t>(text.begin(), text.end()), options));
}

CloudAnswerBuilder& CloudAnswerBuilder::Notice(const std::vector<CloudNoticeEntry>& entries,
                                               const CloudFrameOptions& options) {
    return Frame(MakeCloudFrame(kCloudServiceStatus, kCloudSubNotice, 0, CloudNoticePayload(entries), options));
}

CloudAnswerBuilder& CloudAnswerBuilder::Status(uint8_t code, const CloudFrameOptions& options) {
    // The code travels twice, in the header's status and as the only payload byte.
    return Frame(MakeCloudFrame(kCloudServiceStatus, kCloudSubStatus, code, {code}, options));
}

CloudAnswerBuilder& CloudAnswerBuilder::Frame(const std::vector<uint8_t>& frame) {
    // A frame the codec refused would otherwise pass for the empty packet, a case of its own.
    if (frame.empty()) throw std::invalid_argument("cloud answer: the codec refused the frame");
    return Text(CloudBase64(frame));
}

CloudAnswerBuilder& CloudAnswerBuilder::Text(const std::string& text) {
    m_strings.push_back(text);
    return *this;
}

std::string CloudAnswerBuilder::Json() const {
    std::string json = "{\"data\":[";
    for (size_t i = 0; i < m_strings.size(); ++i) {
        if (i > 0) json += ",";
        // Strings go in without escaping. Base64 needs none, but text given to Text directly must
        // contain no quote or backslash. No strings give {"data":[]}, one empty string gives
        // {"data":[""]}.
        json += "\"" + m_strings[i] + "\"";
    }
    return json + "]}";
}

}  // namespace tiro_tools
