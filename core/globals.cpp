// Process-wide globals of the daemon.
#include "core/globals.h"

char app_path[128] = {};
std::atomic<uint8_t> trigger_CU{0};
std::atomic<uint8_t> date_call_back{0};
std::string prov_file;
std::atomic<uint8_t> B_Wakeup{1};
char gact_part[128] = {};
char gpass_part[128] = {};
uint8_t provisioningflag = 0;
uint8_t* recvMsg_dil = nullptr;
pthread_t gthrdInterrogator{};
pthread_t gthrdBGWorker{};

std::string consumer_update_url;
std::string json_msg;
std::string error_msges;

CFwkVersion g_FwkVersion(1, 0, 1);
