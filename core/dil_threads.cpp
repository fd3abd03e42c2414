// The two plain threads of the inventory subsystem: "TiroDILReqHandlerThread" takes inventory
// requests and ECU answers, "TiroBGWorkerThread" partition-checksum jobs, each from the queue
// of its own name. Their message handling lands with the inventory subsystem; until then each
// loop logs what it receives.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/tiro_messages.h"
#include "core/app_init.h"
#include "core/globals.h"
#include "platform/mc.h"
#include "platform/nslog.h"

namespace {
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const size_t kKernelThreadNameMax = 15;  // the kernel keeps at most 15 characters

void ReceiveLoop(const char* queueName) {
    HMCRECEIVER receiver = McOpenReceiver(queueName);
    if (receiver == nullptr) {
        TIRO_LOG(kZoneError, "Unable to open the receiver of %s", queueName);
        return;
    }
    for (;;) {
        char src[FWK_NAME_MAX] = {};
        uint32_t msgId = 0;
        if (McReceive(receiver, src, sizeof(src), &msgId, nullptr, 0) != FWK_SUCCESS) {
            TIRO_LOG(kZoneError, "%s: receive failed, leaving", queueName);
            break;
        }
        TIRO_LOG(kZoneInfo, "%s received msg (%u) from %s, %u bytes", queueName,
                 static_cast<unsigned>(msgId), src, static_cast<unsigned>(McGetLength(receiver)));
    }
    McCloseReceiver(receiver);
}

void* DilRequestThread(void*) {
    ReceiveLoop(TIRO_DIL_THREAD_NAME);
    return nullptr;
}

void* BackgroundWorkerThread(void*) {
    ReceiveLoop(TIRO_BGWORKER_THREAD_NAME);
    return nullptr;
}

int StartNamedThread(pthread_t* thread, const char* name, void* (*body)(void*), void* arg) {
    int rc = pthread_create(thread, nullptr, body, arg);
    if (rc != 0) {
        TIRO_LOG(kZoneError, "Can't create %s - Error[%s]", name, strerror(rc));
        return rc;
    }
    pthread_detach(*thread);
    const std::string kernelName = std::string(name).substr(0, kKernelThreadNameMax);
    rc = pthread_setname_np(*thread, kernelName.c_str());
    if (rc != 0) TIRO_LOG(kZoneError, "Can't set thread name for %s - Error[%s]", name, strerror(rc));
    return rc;
}
}  // namespace

int tiro_create_dil_thrd_bg_thrd() {
    recvMsg_dil = static_cast<uint8_t*>(calloc(1, 8));
    StartNamedThread(&gthrdInterrogator, TIRO_DIL_THREAD_NAME, DilRequestThread, recvMsg_dil);
    return StartNamedThread(&gthrdBGWorker, TIRO_BGWORKER_THREAD_NAME, BackgroundWorkerThread,
                            nullptr);
}
