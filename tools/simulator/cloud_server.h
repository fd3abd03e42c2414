// The cloud's side of the Wi-Fi scenarios: an HTTP server on 127.0.0.1 that serves a folder of
// the sandbox, started for the scenario and stopped with it.
#pragma once

#include <memory>

#include "tools/http_server/http_server.h"
#include "tools/simulator/sim.h"

namespace sim {

// Starts the server on a free port, serving "<sandbox root>/.cloud" (made when missing), and
// prints its address; null (an expectation failed) when it cannot be started.
std::unique_ptr<tiro_tools::HttpServer> StartCloudServer(Context& ctx);

}  // namespace sim
