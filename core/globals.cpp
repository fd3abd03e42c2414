// Process-wide globals of the daemon.
#include "core/globals.h"

// Gives the shared flags, thread handles and framework version their single definition and start
// values.
std::atomic<uint8_t> trigger_CU{0};
std::atomic<uint8_t> date_call_back{0};
uint8_t provisioningflag = 0;
uint8_t* recvMsg_dil = nullptr;
pthread_t gthrdInterrogator{};
pthread_t gthrdBGWorker{};

CFwkVersion g_FwkVersion(1, 0, 1);
