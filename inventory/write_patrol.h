// The write patrol: a plain thread "TIROWritePatrol" that copies the active application partition
// onto the passive one in paced steps, within a monthly and a lifetime write budget. Started once
// per process life from the first clock notification; stopped before every copy or download into
// the cache.
#pragma once

// Creates and names the patrol thread: 0 started, 1 not started.
int StartWritePatrolThread();

// Asks the patrol to stop and waits until its thread has ended; returns at once when no patrol
// runs.
void StopWritePatrolThread();
