// One daemon per module: an exclusive lock on a file of the module, held for the life of the
// process, so that a second start in the same module leaves the running one's files alone.
#pragma once

#include <sys/types.h>

namespace plat {

// Takes the exclusive instance lock on the file at `modulePath` (created, with its folder, when
// missing) and holds it until the process ends; the file then holds this process's id. Returns 0
// when this process holds the lock (also when it already did). Otherwise -1: errno EWOULDBLOCK
// when another process holds it, *holder then being the id that process wrote (0 when it could
// not be read); any other errno when the file cannot be opened or locked (*holder 0). A refused
// lock changes no file.
int AcquireInstanceLock(const char* modulePath, pid_t* holder);

}  // namespace plat
