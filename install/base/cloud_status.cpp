// Cloud status messages: the status line, its signed KoraP frame and the frame's base64 file.
#include "install/base/cloud_status.h"

#include <cstdio>
#include <string>

#include "channels/korap/korap_ids.h"
#include "channels/korap/korap_module_frame.h"
#include "common/base64.h"
#include "common/file_utils.h"
#include "common/prov_flags.h"
#include "common/vhm_notices.h"
#include "install/base/installer.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/nslog.h"

namespace {

constexpr unsigned kZoneTrace = 11;
constexpr unsigned kZoneInfo = 29;
constexpr unsigned kZoneError = 31;

constexpr char kCloudMsgPath[] = "/fs/images/tiro_cache/Tiro_cloud_msg.txt";
constexpr char kBase64MsgPath[] = "/fs/images/tiro_cache/Tiro_base64_cloud_msg.txt";
constexpr char kKorapMsgPath[] = "/fs/images/tiro_cache/Tiro_korap_cloud_msg.txt";

// The status texts by index. Index 2 carries the installation progress in place of its "40".
constexpr const char* kStatusTexts[] = {
    "{\"type\":1,\"id\":100}",            // the manifest failed to parse
    "{\"type\":0,\"id\":1,\"value\":20}",  // a package download starts
    "{\"type\":0,\"id\":3,\"value\":40}",  // a package installation starts
    "{\"type\":1,\"id\":104,\"value\":3}",
    "{\"type\":1,\"id\":110}",  // a version record cannot be extracted or verified
    "{\"type\":0,\"id\":2}",    // every package is in the cache
    "{\"type\":0,\"id\":4}",    // the whole section was installed
    "{\"type\":1,\"id\":105}",  // the installation failed
};
constexpr int kStatusCount = static_cast<int>(sizeof kStatusTexts / sizeof kStatusTexts[0]);
// Has to stay the index of the text whose value is "40"; a text inserted before that one shifts
// the table, and this constant must follow.
constexpr int kProgressStatus = 2;

constexpr uint8_t kStatusServiceType = 4;
constexpr uint8_t kStatusSubCommand = 6;
constexpr uint8_t kStatusFrameStatus = 1;

}  // namespace

// Works on one buffer from end to end: KorapReadFrameSource fills it from the file,
// KorapSealModuleFrame turns it into the frame in place, and only a finished frame is moved to the
// caller. The status text comes in through the file alone, so it has to be written and closed
// before the call.
eFwkStatus Encode_cloud_msg_to_koraP(TIRO_Installer* /*installer*/, std::unique_ptr<uint8_t[]>* frame,
                                     uint32_t* frameLength) {
    TIRO_LOG(kZoneTrace, "+");
    if (frame == nullptr || frameLength == nullptr) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t size = 0;
    // A short read is logged and the frame is made of what was read.
    const KorapSourceRead read = KorapReadFrameSource(kCloudMsgPath, &buffer, &size);
    if (read == KorapSourceRead::kNotOpened || read == KorapSourceRead::kNoBuffer) {
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // Touches buffer[size], so the buffer has to hold at least size + 1 bytes. The added zero is
    // not counted in the size passed to the sealing.
    buffer[size] = 0;

    // The pair is advanced from its own values under its lock, and the frame carries the pair
    // that was published.
    const TIRO_KoraPIDs ids = TIRO_Incrmnt_KoraP_ModID_SerVerID(1u);

    // The id pair is already advanced at this point, so a sealing that fails still uses up a pair
    // and the next call advances it again.
    const KorapSeal seal =
        KorapSealModuleFrame(buffer.get(), size, kStatusServiceType, kStatusSubCommand, ids, kStatusFrameStatus);
    if (seal.what == KorapSeal::kNoPayload) {
        TIRO_LOG(kZoneError, "Cacn't allocate memory to KoraP Payload");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    if (seal.what == KorapSeal::kNoKey) {
        TIRO_LOG(kZoneError, "Error in reading Security Key");
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "Security Key index used=%d", static_cast<int>(seal.keyRecord));
    const uint32_t status = seal.codecStatus;
    if (seal.what == KorapSeal::kEncodeFailed) {
        TIRO_LOG(kZoneError, "DOZOZO:: Failure in Korap Encoding for %s with status %d", kCloudMsgPath,
                 static_cast<int>(status));
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    // Each failure has returned by now, so the caller's two outputs are set together or not at
    // all.
    const uint32_t length = seal.length;
    TIRO_LOG(kZoneInfo, " DOZOZO:: Success in Korap Encoding for %s with status %d", kCloudMsgPath,
             static_cast<int>(status));
    *frame = std::move(buffer);
    *frameLength = length;
    TIRO_LOG(kZoneInfo, "Cloud message Encoded successfully to buffer=%p, with size=%d",
             static_cast<void*>(frame->get()), static_cast<int>(length));
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}

eFwkStatus Encode_cloud_msg_to_koraP(TIRO_Installer* installer, uint8_t** frame, uint32_t* frameLength) {
    // The inner call gets the address of the local holder, so its own check cannot notice a null
    // frame here; without this test the store on success would go through a null pointer.
    if (frame == nullptr || frameLength == nullptr) return FWK_FAILURE;
    std::unique_ptr<uint8_t[]> held;
    const eFwkStatus status = Encode_cloud_msg_to_koraP(installer, &held, frameLength);
    // Without release() the holder would free the array on return and leave the caller with a
    // dangling pointer.
    if (status == FWK_SUCCESS) *frame = held.release();
    return status;
}

eFwkStatus SendStatusMsgToCloud(TIRO_Installer* installer, int index) {
    TIRO_LOG(kZoneTrace, "+");
    // Tested before the file is opened, because opening with "w" already empties the previous
    // status line.
    if (index < 0 || index >= kStatusCount) {
        TIRO_LOG(kZoneError, "No status message with index %d", index);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    std::string text = kStatusTexts[index];
    plat::FilePtr file = plat::FOpen(kCloudMsgPath, "w");
    if (!file) {
        TIRO_LOG(kZoneError, "Unable to open %s", kCloudMsgPath);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }
    if (index == kProgressStatus) {
        // The first "40" in this text is its value, since type and id are 0 and 3. A
        // t_ConsCurrentStatus of 65 gives "value":65 and one of 7 gives "value":7, so the number
        // need not have two digits.
        const size_t at = text.find("40");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(static_cast<unsigned>(t_ConsCurrentStatus.load())));
    }
    // A line that did not land in full must not be signed and reported as sent.
    const bool written = std::fprintf(file.get(), "%s\n", text.c_str()) >= 0;
    // CloseFile stands first in the test so that the file is closed even when the print failed.
    // Buffered output may fail only when it is flushed at closing, and the encoder opens the file
    // again by its path, so closing has to come before encoding.
    if (plat::CloseFile(file) != 0 || !written) {
        TIRO_LOG(kZoneError, "Unable to write %s", kCloudMsgPath);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }

    std::unique_ptr<uint8_t[]> frame;
    uint32_t frameLength = 0;
    if (Encode_cloud_msg_to_koraP(installer, &frame, &frameLength) != FWK_SUCCESS || !frame || frameLength < 1) {
        TIRO_LOG(kZoneError, "Error in korap encoding of status message = %d, receivedBuff(%p), buffLength(%d)", index,
                 static_cast<void*>(frame.get()), static_cast<int>(frameLength));
        TIRO_LOG(kZoneTrace, "-");
        return FWK_FAILURE;
    }

    // Removed first so that a failed write below does not leave the base64 text of an earlier
    // status behind.
    TIRO_RemoveFile(kBase64MsgPath);
    int textLength = 0;
    char* encoded = Base64Encoding(frame.get(), static_cast<int>(frameLength), &textLength);
    if (writeBufferToFile(reinterpret_cast<uint8_t*>(encoded), textLength, kBase64MsgPath) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, " DOZOZO:: Success in in writing data to %s", kBase64MsgPath);
    } else {
        TIRO_LOG(kZoneError, " DOZOZO:: Failed writing data to %s", kBase64MsgPath);
    }

    // This answer alone decides the result: 0 is success, any other value a failure. The -2 sends
    // a missing installer down the failure path, while the base class answers 0 for a medium that
    // does not override the operation.
    const int sent = installer != nullptr ? installer->SendStatusFileToCloud(kKorapMsgPath) : -2;
    eFwkStatus result = FWK_FAILURE;
    if (sent == 0) {
        TIRO_LOG(kZoneInfo, "Success in sending status message %d to cloud", index);
        result = FWK_SUCCESS;
    } else {
        TIRO_LOG(kZoneError, "Error in sending status message %d to cloud", index);
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

void TIRO_ReportStatusToCloud(TIRO_Installer* installer, int index) {
    if (SendStatusMsgToCloud(installer, index) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Message sent to cloud successfully");
    } else {
        TIRO_LOG(kZoneError, "Message not sent to cloud successfully");
    }
}
