// The background worker "TiroBGWorkerThread": partition-checksum jobs from the queue of its own
// name, one at a time, answered to "ZURIDIZ_ORA".
#pragma once

// Thread body (no argument).
void* TIRO_background_worker(void* arg);
