// The phone-link service "TetherService" as the simulator plays it: a phone app connected to the
// head unit, carrying the module's traffic to the cloud and back.
// - It connects with its AppID (184) and leaves by publishing "TetherSrv/OnAppUnregistered"
//   (104 bytes, the AppID first).
// - A file to deliver to the cloud (164 {AppID; path}) is read from the module and handed to the
//   simulator's cloud (CloudServer::AnswerInventory, which prints and answers it as the script
//   says); the cloud's answer is written into a file of the module and announced (185 {AppID;
//   path}). The module's acknowledgement (144) is printed.
// - A download request (143, 624 bytes) is printed decoded (total, offset, remaining, location);
//   the app then takes the package of that location from the cloud's package store and writes it
//   into the module's cache ("/fs/images/tiro_cache/" + the location's last component) from the
//   requested offset, in chunks on a thread of its own, announcing each (186 {length; offset;
//   total; name}). It stops when a chunk cannot be announced (the module is gone).
// - A pause request (162) is answered as scripted: positive (the app stops writing and answers
//   163 {AppID; 1}), negative (163 {AppID; 0}, it goes on) or not at all (it goes on).
// Every record the module sends is checked against its layout; one that is not is printed so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulator/sim.h"

namespace sim {

class CloudServer;

// The AppID the simulator's app connects with.
extern const uint32_t kPhoneAppId;

enum class PauseAnswer { kPositive, kNegative, kNone };

// A download request (143) as the app read it.
struct AppDownloadRequest {
    bool wellFormed = false;  // 624 bytes, the app's own AppID, both texts terminated
    uint32_t total = 0;
    uint32_t remaining = 0;
    uint32_t offset = 0;
    uint32_t appId = 0;
    std::string name;
    std::string location;
    long long fileBytes = -1;  // the size of the package file in the cache when the request came
};

// A file the module asked the app to deliver (164).
struct AppDelivery {
    bool wellFormed = false;  // 260 bytes, the app's own AppID, the path NUL-padded to 256
    std::string path;
};

// The app's peer: what the module sent it, to wait for.
Peer& PhoneApp(Context& ctx);

// The cloud the app carries the module's files to and takes the packages from; set before the
// module's first request.
void UsePhoneAppCloud(Context& ctx, CloudServer& cloud);
// How the app answers a pause request (positive until set otherwise).
void SetPhoneAppPauseAnswer(Context& ctx, PauseAnswer answer);
// The size of a chunk and the time between two (128 KiB, 20 ms until set otherwise).
void SetPhoneAppPace(Context& ctx, uint32_t chunkBytes, int gapMs);

// 184 {kPhoneAppId} to the daemon.
bool ConnectPhoneApp(Context& ctx);
// The app leaves: its download stops and "TetherSrv/OnAppUnregistered" is published.
bool UnregisterPhoneApp(Context& ctx);
// The module went away under the app (a power loss): the app stops its download at once.
void StopPhoneAppDownload(Context& ctx);

// What the app got so far.
std::vector<AppDownloadRequest> PhoneAppRequests(Context& ctx);
std::vector<AppDelivery> PhoneAppDeliveries(Context& ctx);

}  // namespace sim
