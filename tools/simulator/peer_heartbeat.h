// The heartbeat service ("HeartBeat") as the simulator plays it: it grants the session a
// supervised module asks for and sends heartbeat requests on it.
#pragma once

#include <string>

#include "tools/simulator/sim.h"

namespace sim {

// Publishes "HeartBeat/Available" and waits until the daemon asked for a session and was given
// one. The daemon's queue name goes into *client.
bool OfferHeartBeat(Context& ctx, int timeoutMs, std::string* client);
// Sends `beats` heartbeat requests (225) to the client, one every intervalMs, and counts the
// answers (224).
int Beat(Context& ctx, const std::string& client, int beats, int intervalMs);

}  // namespace sim
