// The HMI's package status of a USB update: before each package of a section that is not silent,
// the HMI hears which package of how many is in work.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

// Sends TIRO_MSG_UPDATE_STATUS (202 bytes: package number counted from 1, package count) to
// "HMI_MID" for the package at `index`; the send status.
eFwkStatus TIRO_SendUpdateStatus(int32_t index, int32_t count);
