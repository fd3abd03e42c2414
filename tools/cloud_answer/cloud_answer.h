// Makes the cloud's answers to a posted inventory for the tests and the simulator's cloud: a JSON
// text {"data":[...]} whose strings are base64 KoraP frames carrying ODL texts, manifests,
// out-of-sequence notices and service status codes, or empty strings. Each frame is built with
// the module's own packet codec in a chosen security mode under a chosen key and key index, so a
// frame the cloud would sign with the module's key opens in the module.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tiro_tools {

using CloudKey = std::array<uint8_t, 16>;

// How one frame is protected and numbered.
struct CloudFrameOptions {
    uint8_t securityMode = 3;  // 0 none, 1 encrypted, 2 signed, 3 encrypted and signed
    uint8_t keyIndex = 0;      // 0 to 7: the module opens it with raw-store record keyIndex + 1
    CloudKey key{};
    uint32_t moduleId = 1;
    uint32_t serverId = 2;
    std::array<uint8_t, 16> iv{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
                                0xf0, 0x01}};
};

// One entry of an out-of-sequence notice.
struct CloudNoticeEntry {
    uint8_t serviceType;
    uint32_t moduleId;
    uint32_t serverId;
};

// Service types and sub-commands of the cloud's frames.
constexpr uint8_t kCloudServiceStatus = 1;
constexpr uint8_t kCloudServiceContent = 4;
constexpr uint8_t kCloudSubStatus = 0;
constexpr uint8_t kCloudSubOdl = 0;
constexpr uint8_t kCloudSubManifest = 2;
constexpr uint8_t kCloudSubNotice = 2;

// One frame with the 4-byte length and the id fields (no ESN): the payload behind its header,
// encrypted and tagged as the options say. Empty when the codec refuses the record.
std::vector<uint8_t> MakeCloudFrame(uint8_t serviceType, uint8_t subCommand, uint8_t status,
                                    const std::vector<uint8_t>& payload, const CloudFrameOptions& options);

// The payload of a notice: u8 count, then per entry u8 service type and the two ids big-endian.
std::vector<uint8_t> CloudNoticePayload(const std::vector<CloudNoticeEntry>& entries);

// An answer, string by string.
class CloudAnswerBuilder {
public:
    // An ODL text (service type 4, sub-command 0) or a manifest (sub-command 2).
    CloudAnswerBuilder& Odl(const std::string& text, const CloudFrameOptions& options);
    CloudAnswerBuilder& Manifest(const std::string& text, const CloudFrameOptions& options);
    // An out-of-sequence notice (service type 1, sub-command 2).
    CloudAnswerBuilder& Notice(const std::vector<CloudNoticeEntry>& entries, const CloudFrameOptions& options);
    // A status message of the service (service type 1, sub-command 0, `code` in the header's
    // status) with a one-byte payload.
    CloudAnswerBuilder& Status(uint8_t code, const CloudFrameOptions& options);
    // Any frame's bytes, base64-encoded.
    CloudAnswerBuilder& Frame(const std::vector<uint8_t>& frame);
    // A string as given (an empty string, or text that is no base64).
    CloudAnswerBuilder& Text(const std::string& text);

    // {"data":["...","..."]}, without spaces or a newline.
    std::string Json() const;

private:
    std::vector<std::string> m_strings;
};

// Base64 (standard alphabet, padding, no line breaks).
std::string CloudBase64(const std::vector<uint8_t>& bytes);

}  // namespace tiro_tools
