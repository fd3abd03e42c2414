#include "tools/simulator/cloud_server.h"

#include "platform/linux/sandbox.h"

namespace sim {

std::unique_ptr<tiro_tools::HttpServer> StartCloudServer(Context& ctx) {
    // Beside the module's own trees in the sandbox, never on the host's root.
    if (!ctx.Expect(!plat::ModuleRoot().empty(), "a sandbox module root for the cloud server's folder")) return nullptr;
    const std::string folder = plat::ModuleRoot() + "/.cloud";
    if (!ctx.Expect(plat::MakeHostDirs(folder), "the cloud server's folder " + folder)) return nullptr;
    std::unique_ptr<tiro_tools::HttpServer> server(new tiro_tools::HttpServer(folder));
    if (!ctx.Expect(server->Start(), "the cloud HTTP server listens on 127.0.0.1")) return nullptr;
    Say("   cloud HTTP server at " + server->Url("/") + " serving " + folder);
    return server;
}

}  // namespace sim
