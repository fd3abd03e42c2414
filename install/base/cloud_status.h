// Cloud status messages: during a cloud update the engine tells the cloud server how far the
// update has come. Each status is one fixed JSON text, written to "Tiro_cloud_msg.txt" in the
// download cache, wrapped in a signed KoraP frame with the module's status-message ids, stored
// base64-encoded in "Tiro_base64_cloud_msg.txt" and handed to the installer medium. Used by the
// installation steps and by the version-record step below them; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/fwk_types.h"

class TIRO_Installer;

// Sends the status line of `index` (0 to 7) through the installer medium: 0 when the medium
// accepted the file, -2 otherwise (also for an index outside 0 to 7, which writes nothing).
eFwkStatus SendStatusMsgToCloud(TIRO_Installer* installer, int index);
// SendStatusMsgToCloud as the installation steps call it: the outcome is logged ("Message sent to
// cloud successfully" or "Message not sent to cloud successfully") and changes nothing else.
void TIRO_ReportStatusToCloud(TIRO_Installer* installer, int index);

// Frames the current "Tiro_cloud_msg.txt" as a signed KoraP status frame: advances the status
// id pair, signs with the raw-store key of a random key index and, on 0, hands out the frame in
// *frame with its length in *frameLength. -2 on any failure (the outputs untouched).
eFwkStatus Encode_cloud_msg_to_koraP(TIRO_Installer* installer, std::unique_ptr<uint8_t[]>* frame,
                                     uint32_t* frameLength);
// The same for callers that hold the frame themselves: on 0 *frame is an array the caller
// releases with delete[].
eFwkStatus Encode_cloud_msg_to_koraP(TIRO_Installer* installer, uint8_t** frame, uint32_t* frameLength);
