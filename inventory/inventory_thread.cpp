#include "inventory/inventory_thread.h"

#include "common/not_built.h"
#include "common/tiro_messages.h"

void* TIRO_Handle_ReqstDil(void*) {
    TIRO_NotBuiltReceiveLoop(TIRO_DIL_THREAD_NAME, __FUNCTION__);
    return nullptr;
}
