/*
 * Creates no patrol thread, so a start request answers 1, not started.
 */
#include "inventory/write_patrol.h"

#include "common/not_built.h"

int StartWritePatrolThread() {
    TIRO_NOT_BUILT("no write patrol runs");
    return 1;
}

void StopWritePatrolThread() { TIRO_NOT_BUILT("no write patrol runs"); }
