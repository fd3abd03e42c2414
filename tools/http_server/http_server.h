// A small HTTP/1.1 server on 127.0.0.1 that plays the cloud's servers for the tests, the
// benchmarks and the simulator. It serves the files of one host folder (GET with a single byte
// range, HEAD), hands POSTs to a handler, records every request it parsed, and can misbehave on
// chosen paths: answer a fixed status, leave out Content-Length, drop the connection part way
// through the body or send it slowly.
//
// One accept thread serves one connection at a time and closes every connection after its
// answer ("Connection: close"), so a client that keeps an idle connection never holds up the next
// one. Header blocks and POST bodies are bounded; a request the server cannot parse gets a 400
// and the connection is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/holders.h"

namespace tiro_tools {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;   // as sent ("/pkg/a.tar.gz?x=1")
    std::string path;     // the target without its query
    HttpHeaders headers;  // in the order received
    std::string body;
    // Value of the first header of that name (letter case ignored); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;  // besides Content-Length and Connection, which the server adds
    std::string body;
};

// Misbehaviour on one path. Fields left at their defaults change nothing.
struct HttpFault {
    int status = 0;                // answer this status with a short page instead
    bool noContentLength = false;  // a 200 with the whole file, ended by closing the connection
    int64_t dropAfter = -1;        // close the connection after this many body bytes
    int64_t bytesPerSecond = 0;    // send the body at about this rate
    int times = -1;                // requests it applies to before it lapses; -1 every request
};

class HttpServer {
public:
    // Serves the files below `folder` (a host path).
    explicit HttpServer(std::string folder);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free one) and starts the accept thread; false when the
    // socket cannot be set up.
    bool Start(uint16_t port = 0);
    // Ends the connection in work and the accept thread; returns once the thread has ended.
    void Stop();

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;

    void SetFault(const std::string& path, const HttpFault& fault);
    void ClearFaults();

    // Answers every POST; without one a POST gets 405.
    using PostHandler = std::function<HttpResponse(const HttpRequest&)>;
    void SetPostHandler(PostHandler handler);

    // The requests parsed so far, oldest first.
    std::vector<HttpRequest> Requests() const;
    void ClearRequests();

private:
    void AcceptLoop();
    void Serve(plat::Fd conn);
    bool TakeFault(const std::string& path, HttpFault& fault);

    const std::string m_folder;
    plat::Fd m_listen;
    plat::Pipe m_wake;  // written by Stop: every wait of the thread also watches its read end
    uint16_t m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::map<std::string, HttpFault> m_faults;
    PostHandler m_postHandler;
    std::vector<HttpRequest> m_requests;
};

}  // namespace tiro_tools
