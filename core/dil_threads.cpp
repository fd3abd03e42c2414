// The two plain threads of the inventory subsystem, started by the framework initialisation:
// "TiroDILReqHandlerThread" (inventory requests and ECU answers) and "TiroBGWorkerThread"
// (partition-checksum jobs), each on the queue of its own name.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "common/tiro_messages.h"
#include "core/app_init.h"
#include "core/globals.h"
#include "inventory/background_worker.h"
#include "inventory/inventory_thread.h"
#include "platform/nslog.h"
#include "platform/thread.h"

namespace {
const unsigned kZoneError = 31;

int StartNamedThread(pthread_t* thread, const char* name, void* (*body)(void*), void* arg) {
    const int rc = plat::CreateNamedThread(thread, name, body, arg);
    if (rc != 0) {
        TIRO_LOG(kZoneError, "Can't create %s - Error[%s]", name, strerror(rc));
        return rc;
    }
    pthread_detach(*thread);
    return 0;
}
}  // namespace

int tiro_create_dil_thrd_bg_thrd() {
    recvMsg_dil = static_cast<uint8_t*>(calloc(1, 8));
    StartNamedThread(&gthrdInterrogator, TIRO_DIL_THREAD_NAME, TIRO_Handle_ReqstDil, recvMsg_dil);
    return StartNamedThread(&gthrdBGWorker, TIRO_BGWORKER_THREAD_NAME, TIRO_background_worker, nullptr);
}
