// What "InstallThread" sends to the update manager: one manager message by thread name, sender
// "InstallThread". A failed send is logged and never retried; the caller's step goes on.
#pragma once

#include <cstdint>

#include "platform/fwk_types.h"

// Sends message `msgId` with `length` bytes of `data` to "TiroMgrThread"; the send status.
eFwkStatus TIRO_InstallSendToManager(uint32_t msgId, uint32_t length = 0, const void* data = nullptr);
