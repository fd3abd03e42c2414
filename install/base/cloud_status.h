// Cloud status messages: during a cloud update the engine tells the cloud server how far the
// update has come. Each status is one fixed JSON text, wrapped in a signed KoraP frame and handed
// to the installer medium. Used by the installation steps and by the version-record step below
// them.
#pragma once

#include "platform/fwk_types.h"

class TIRO_Installer;

// Sends the status line of `index` (0 to 7) through the installer medium: 0 when the medium
// accepted the file, -2 otherwise.
eFwkStatus SendStatusMsgToCloud(TIRO_Installer* installer, int index);
