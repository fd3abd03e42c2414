// Process-wide globals of the daemon, set by the process entry before the dispatcher starts
// (or inside the framework initialisation). Globals owned by the common services (configuration
// and persisted records, ignition count, current date) are declared in their own headers and
// re-exported here.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/config.h"
#include "common/module_state.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "platform/fwk.h"

extern std::atomic<uint8_t> trigger_CU;    // a consumer-update trigger is pending
extern std::atomic<uint8_t> date_call_back;  // the system date has arrived once since start
extern uint8_t provisioningflag;           // 0: module not provisioned
extern uint8_t* recvMsg_dil;               // start argument of the inventory thread (8 bytes)
extern pthread_t gthrdInterrogator;        // "TiroDILReqHandlerThread"
extern pthread_t gthrdBGWorker;            // "TiroBGWorkerThread"

extern CFwkVersion g_FwkVersion;
