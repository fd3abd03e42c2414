#include "inventory/background_worker.h"

#include "common/not_built.h"
#include "common/tiro_messages.h"

void* TIRO_background_worker(void*) {
    TIRO_NotBuiltReceiveLoop(TIRO_BGWORKER_THREAD_NAME, __FUNCTION__);
    return nullptr;
}
