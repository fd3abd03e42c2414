// Plain threads with a name. The kernel of this target keeps the first 15 characters of a thread
// name; the system's queue names stay whole.
#pragma once

#include <pthread.h>

namespace plat {

// Names the thread (cut to what the kernel keeps). 0 or the error number.
int SetThreadName(pthread_t thread, const char* name);

// pthread_create with default attributes, then the name. 0, or the error number of the create
// (the name is best effort: a failure to name is logged, not returned).
int CreateNamedThread(pthread_t* thread, const char* name, void* (*body)(void*), void* arg);

}  // namespace plat
