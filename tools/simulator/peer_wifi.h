// The Wi-Fi service ("WIFI_MID") as the simulator plays it. It announces itself ("WifiSrv/
// Available") when it sees the daemon subscribe to its availability, since the framework replays
// nothing to a new subscriber; it answers the MAC request (770) with a 6-byte MAC (771), grants
// sessions, answers Wi-Fi on (32) with 33 and a connection request (18) with 19 (status 3 and the
// SSID asked for), then publishes "WifiSrv/Connected" with that SSID. The access-point record is
// printed decoded, its key only as "key: 64 digits". Its error replies (54, 56, 57) go out on cue.
#pragma once

#include <cstdint>
#include <string>

#include "tools/simulator/sim.h"

namespace sim {

// The update manager's resume of a Wi-Fi provisioning: sends TIRO_WIFI_PROV_RESUME_DOWNLOAD to
// the daemon's own queue as the manager does, then expects the subscription (and the service's
// announcement), the MAC request, the session request and Wi-Fi on; with a connecting service the
// access-point request follows at once. False when one did not come.
bool StartWifiProvisioning(Context& ctx, int timeoutMs);
// What follows a provisioning start, whatever started it: the subscription (and the service's
// announcement), the MAC request, the session request and Wi-Fi on.
bool AwaitWifiProvisioningStart(Context& ctx, int timeoutMs);
// Whether connection requests are answered and connected (the default) or left to time out.
void SetWifiConnects(Context& ctx, bool connects);
// Waits until the service has announced itself to a subscriber.
bool AwaitWifiAnnounced(Context& ctx, int timeoutMs);
// Sends an error reply (WIFI_SERVICE_CONN_TIMEOUT, WIFI_SERVICE_IP_TIMEOUT or
// WIFI_SERVICE_RX_ERROR_LIMIT) to the client of the last session granted.
bool CueWifiError(Context& ctx, uint32_t id);
// Publishes "WifiSrv/Connected" with that SSID, and "WifiSrv/Disconnected", as the service does
// when the module joins or leaves a network.
bool PublishWifiConnected(Context& ctx, const std::string& ssid);
bool PublishWifiDisconnected(Context& ctx);
// Expects, from the daemon's log, that "TiroMgrThread" took ETIRO_Manager_MediumConnected for
// Wi-Fi of that kind (1 provisioning, 2 update medium), and prints it as received. `count`: the
// log lines of that many such connections, earlier ones (of a daemon killed before) included.
bool ExpectWifiMediumConnected(Context& ctx, uint32_t kind, int timeoutMs, size_t count = 1);
// How many Wi-Fi connections the manager took so far (for `count` above).
size_t WifiMediumConnections(const Context& ctx, uint32_t kind);

}  // namespace sim
