// The cloud's side of the Wi-Fi scenarios: an HTTP server on 127.0.0.1 that serves a folder of
// the sandbox, started for the scenario and stopped with it.
//
// For the cloud roads it plays both servers of the cloud:
// - the consumer-update server: a POST of the module's inventory ({"data":["<base64 KoraP
//   frame>"]}), or the same file delivered by the phone app (tools/simulator/peer_tether.h), is opened with the module's own codec under the sandbox's packet keys, its tag and
//   module id checked (each inventory carries a higher module id than the one before), and the
//   inventory printed (ESN, module id, size, ECU count); the answer is the next one of a script:
//   an ODL (signed, mode 2) and a manifest (encrypted and signed, mode 3), an ODL only, the
//   service's busy status, or an out-of-sequence notice;
// - the provisioning server: "/getswlist.aspx" answers the provisioning manifest whatever the
//   query; every request is printed with the VIN and ESN it asked for.
// The manifests list signed packages made by the package maker of the USB road
// (tools/test_pki/usb_update.h), served from "/pkg/" of the same server.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/korap/korap_codec.h"
#include "tools/http_server/http_server.h"
#include "tools/simulator/sim.h"

namespace sim {

// Starts the server on a free port, serving "<sandbox root>/.cloud" (made when missing), and
// prints its address; null (an expectation failed) when it cannot be started.
std::unique_ptr<tiro_tools::HttpServer> StartCloudServer(Context& ctx);

// The module's ESN as the raw store holds it.
std::string SandboxEsn();

// Opens a frame the module signed (its base64 text) with the sandbox's packet key of the frame's
// key index, tag checked: "" with the header and the payload, or why it does not open.
std::string OpenModuleFrame(const std::string& base64, korap_packet_info* header, std::string* payload);

// What the consumer-update server answers to one inventory.
enum class CloudAnswer { kOdlAndManifest, kOdlOnly, kBusy, kOutOfSequence };

// One inventory the consumer-update server received, as it opened it.
struct CloudPost {
    bool opened = false;    // base64, frame and tag all good
    bool inSequence = false;  // its module id is above the one before
    uint32_t moduleId = 0;
    std::string esn;
    size_t xmlBytes = 0;
    size_t ecus = 0;       // <Node> elements of the inventory document
    CloudAnswer answer = CloudAnswer::kOdlOnly;
};

// A package the cloud serves.
struct CloudPackage {
    std::string name;        // file name, served as "/pkg/<name>"
    std::string type;        // the manifest's Item
    std::string partNumber;  // of its Version.inf record
    std::string hostPath;    // the served file
    uint64_t bytes = 0;
};

class CloudServer {
public:
    CloudServer() = default;
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;
    ~CloudServer();

    // Writes the sandbox's packet keys and ESN into the raw store (the module's frames are signed
    // and the cloud's opened with them), starts the server and prints its address. False (an
    // expectation failed) when a step fails.
    bool Start(Context& ctx);
    tiro_tools::HttpServer& http() { return *m_server; }
    // "127.0.0.1:<port>"
    std::string Address() const;
    // "http://127.0.0.1:<port><path>": where the server serves `path` (a package's is its Open).
    std::string Url(const std::string& path) const { return m_server->Url(path); }

    // Makes the update's packages with the package maker, signed by the sandbox's signer, served
    // under "/pkg/": an application ("Application": "apps.tar.gz", "QNX-IFS", "MLO") and a voice
    // image ("Voice": "voice_new.img" of `voiceBytes` random bytes); part numbers begin with
    // `partPrefix`. False (printed) when one cannot be made.
    bool MakePackages(Context& ctx, const std::string& partPrefix, uint64_t voiceBytes);
    const std::vector<CloudPackage>& packages() const { return m_packages; }
    // The manifest of those packages: one section for every module, the packages' URLs as Opens.
    std::string Manifest() const;

    // An inventory as the consumer-update server takes it, whichever way it came (`via` is
    // printed: "POST /cu", or the phone app that carried it): the body the module wrote
    // ({"data":["<base64 KoraP frame>"]}) opened, checked and recorded, and the scripted answer
    // (status 200 and the JSON answer, or 400/500 with why). Any thread.
    tiro_tools::HttpResponse AnswerInventory(const std::string& via, const std::string& body);
    // Answers the inventories with these answers in order; the last one repeats.
    void ScriptConsumerUpdate(const std::vector<CloudAnswer>& answers);
    // The inventories received so far.
    std::vector<CloudPost> Posts() const;
    // Serves the manifest at "/getswlist.aspx".
    bool ServeProvisioningManifest(Context& ctx);

    // Prints every GET and HEAD the server got since the last call (the provisioning GET with
    // its VIN and ESN, a package GET with its Range). The number printed.
    size_t PrintNewRequests();
    // The HEADs and GETs of "/pkg/" the server got so far.
    size_t PackageRequests() const;

private:
    tiro_tools::HttpResponse Answer(const tiro_tools::HttpRequest& request);

    std::unique_ptr<tiro_tools::HttpServer> m_server;
    std::string m_folder;  // host path of the served folder
    std::vector<CloudPackage> m_packages;
    size_t m_printed = 0;  // requests printed so far (the scenario's thread only)

    mutable std::mutex m_mutex;  // the script and the posts: the server's thread answers
    std::vector<CloudAnswer> m_script;
    std::vector<CloudPost> m_posts;
    uint32_t m_serverId = 100;
};

}  // namespace sim
