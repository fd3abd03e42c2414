// Framework hooks of the main thread and the start-up helpers of the process.
#pragma once

#include <cstdint>

#include "platform/fwk.h"

#define TIRO_NTFY_AVAILABILITY "TIRO/Availability"

// Hands the lower layers what they call back into from the layers above them: the installed-
// version store's pruning step to the post-activation clean-up, the cloud installer media to
// the installation engine and the Wi-Fi provisioning entry to the diagnostic provisioning
// trigger. The process entry calls it first.
void TIRO_ConnectSubsystems();

// Stores the active and passive partitions from the partition library (both empty on failure).
void tiro_get_app_active_passive_partiotions();

// Creates and names the two plain threads "TiroDILReqHandlerThread" and "TiroBGWorkerThread";
// the status of the last thread call (logged only by the caller's contract).
int tiro_create_dil_thrd_bg_thrd();

// 1 when the flash device "/dev/hd0" has exactly 7,634,944 KiB, else 0.
uint8_t IsKora8GB();
