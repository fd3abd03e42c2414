// Partition checksums asked for by the vehicle diagnostic service (requests 31 and 179): the
// main thread hands the job to "TiroBGWorkerThread" and answers the service when the worker's
// result comes back on the own queue. The job and result records are the worker's.
#pragma once

#include "inventory/background_worker.h"
#include "platform/fwk_types.h"

// "VS_DiagService" 31 and 179: builds the job and posts it to the background worker; the answer
// to the service follows from the responder. The read status when the request cannot be read,
// else 0.
eFwkStatus TIRO_PartitionChecksumCB(HFWKAPP hApp);
// Own queue 1041: answers the diagnostic service (positive with the checksum, negative when the
// worker failed); a requester other than "VS_DiagService" is not answered. 0; -2 when the
// result cannot be read whole.
eFwkStatus TIRO_PartitionChecksumResponder(HFWKAPP hApp);
