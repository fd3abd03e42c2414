/*
 * Serves one connection at a time over non-blocking sockets on the loopback interface, with a
 * thread that sleeps in poll between events. AcceptLoop hands each accepted socket to Serve, which
 * reads and parses the head, reads the body, records the request, takes a fault if one is set for
 * the path, and then builds and sends one answer. Connection does the socket work, and its longer
 * waits also watch the read end of the wake pipe, so Stop can break them. Faults, the POST handler
 * and the request list are shared with the caller's threads under m_mutex; sockets stay with the
 * accept thread once it runs.
 */
#include "tools/http_server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace tiro_tools {
namespace {

constexpr size_t kMaxHead = 16 * 1024;           // request line and headers
constexpr size_t kMaxBody = 16 * 1024 * 1024;    // POST body
constexpr int kIdleMs = 10000;                   // a peer silent this long loses its connection
constexpr int kRateTickMs = 50;                  // a slow body goes out in slices this far apart
// The most a single sendfile call is asked to move; SendAll calls again for the rest.
constexpr size_t kSendSlice = 256 * 1024;
constexpr size_t kMaxDrain = 1024 * 1024;        // what a peer may still send after the answer
constexpr int kDrainMs = 1000;

const char* Reason(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // A fault or a POST handler can set a status that has no entry above, and the status line
    // still needs some phrase.
    default: return "Status";
    }
}

// Compares sizes first, so a header name that is merely a prefix of the other does not match and
// strncasecmp stays within both strings.
bool IEquals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A decimal number made of digits only, within int64_t.
bool ParseCount(const std::string& text, int64_t& value) {
    // Eighteen digits give at most 999999999999999999, which fits int64_t, so the loop below
    // cannot overflow. Signs, blanks and an empty text are refused, and `value` may be half built
    // after a false return.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    // This search cannot fail, since the one above already found a character that is not blank.
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The part of a file an answer carries.
struct Span {
    int64_t offset = 0;
    int64_t length = 0;
};

enum class RangeResult { Whole, Part, Unsatisfiable };

// A single "bytes=" range against a file of `size` bytes. A header that is not one valid range
// is ignored, as HTTP asks: the whole file goes out.
RangeResult ParseRange(const std::string& header, int64_t size, Span& span) {
    // The whole file is the preset result, so the early Whole returns leave a usable span. For a
    // file of 1000 bytes, "bytes=900-2000" gives offset 900 and length 100, "bytes=-200" gives
    // offset 800 and length 200, and "bytes=1000-" is unsatisfiable.
    span = Span{0, size};
    if (header.compare(0, 6, "bytes=") != 0) return RangeResult::Whole;
    const std::string spec = Trim(header.substr(6));
    const size_t dash = spec.find('-');
    // A list such as "0-9,20-29" would need a multipart answer, so it counts as no range and the
    // whole file goes out.
    if (dash == std::string::npos || spec.find(',') != std::string::npos) return RangeResult::Whole;
    const std::string first = spec.substr(0, dash), last = spec.substr(dash + 1);
    int64_t a = 0, b = 0;
    if (first.empty()) {  // the last N bytes
        if (!ParseCount(last, b)) return RangeResult::Whole;
        if (b == 0) return RangeResult::Unsatisfiable;
        // A suffix longer than the file means all of it: 5000 against 1000 bytes becomes 1000,
        // which keeps the offset from going negative.
        b = std::min(b, size);
        span = Span{size - b, b};
        return RangeResult::Part;
    }
    if (!ParseCount(first, a)) return RangeResult::Whole;
    if (last.empty()) {
        // An open end runs to the last byte. The b < a test is skipped on this branch, so a start
        // past the end reaches the unsatisfiable check instead of being ignored.
        b = size - 1;
    } else if (!ParseCount(last, b) || b < a) {
        return RangeResult::Whole;
    }
    if (a >= size) return RangeResult::Unsatisfiable;
    // Ends are inclusive, so the last valid one is size - 1 and the length below needs the + 1.
    b = std::min(b, size - 1);
    span = Span{a, b - a + 1};
    return RangeResult::Part;
}

// What one answer sends as its body: text, or a part of an open file.
struct Body {
    std::string text;
    plat::Fd file;
    Span span;
    bool fromFile = false;
    // For a file this is the chosen span and not the file size, so a partial answer announces the
    // length of its part.
    int64_t Length() const { return fromFile ? span.length : static_cast<int64_t>(text.size()); }
};

class Connection {
public:
    Connection(plat::Fd fd, int wakeFd) : m_fd(std::move(fd)), m_wake(wakeFd) {}

    // Waits until the socket is ready for `events`; false on stop, time-out or error.
    bool WaitFor(short events, int timeoutMs = kIdleMs) {
        for (;;) {
            struct pollfd p[2] = {{m_fd.get(), events, 0}, {m_wake, POLLIN, 0}};
            const int n = ::poll(p, 2, timeoutMs);
            // The wait starts over with the full time-out after a signal.
            if (n < 0 && errno == EINTR) continue;
            // The wake pipe is looked at before the socket, so a stop wins even when the peer has
            // data ready.
            if (n <= 0 || (p[1].revents & POLLIN)) return false;
            // Hang-up and error count as ready: the recv or send that follows then reports the
            // actual condition to its caller.
            return (p[0].revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }
    // Sleeps, or returns false at once when the server stops.
    bool Pause(int ms) {
        struct pollfd p = {m_wake, POLLIN, 0};
        // Zero means the whole time passed without the wake pipe becoming readable; other results
        // end the sleep as a failure.
        return ::poll(&p, 1, ms) == 0;
    }

    // Reads until the blank line that ends the header block. false when the peer closed, went
    // silent or sent more than kMaxHead (tooLong set) first.
    bool ReadHead(std::string& head, bool& tooLong) {
        tooLong = false;
        for (;;) {
            const size_t end = m_in.find("\r\n\r\n");
            if (end != std::string::npos) {
                if (end + 4 > kMaxHead) return tooLong = true, false;
                // Keeps the line end of the last header line, so ParseHead can expect one after
                // every line. Bytes behind the blank line stay in m_in as the start of the body.
                head = m_in.substr(0, end + 2);
                m_in.erase(0, end + 4);
                return true;
            }
            if (m_in.size() >= kMaxHead) return tooLong = true, false;
            // Asks for no more than the room left under the limit, so a peer cannot grow m_in past
            // kMaxHead while the head is read.
            if (!Receive(kMaxHead - m_in.size())) return false;
        }
    }
    // Uses what ReadHead left in m_in before reading more. A length of 0 returns an empty body
    // without touching the socket, and the caller has to bound the length beforehand.
    bool ReadBody(size_t length, std::string& body) {
        while (m_in.size() < length) {
            if (!Receive(std::min<size_t>(length - m_in.size(), 64 * 1024))) return false;
        }
        body = m_in.substr(0, length);
        m_in.erase(0, length);
        return true;
    }
    // True when the peer has already sent bytes beyond the head.
    bool BufferedInput() const { return !m_in.empty(); }

    bool SendText(const char* data, size_t size) {
        // The lambda moves `data` forward by what each send took, while SendAll counts down what
        // is left, so a short send resumes at the right byte.
        return SendAll(size, [&](size_t left) {
            const ssize_t n = ::send(m_fd.get(), data, left, MSG_NOSIGNAL);
            if (n > 0) data += n;
            return n;
        });
    }
    bool SendText(const std::string& s) { return SendText(s.data(), s.size()); }

    bool SendFile(int file, int64_t offset, size_t size) {
        off_t off = static_cast<off_t>(offset);
        // sendfile advances `off` itself, so repeated calls continue where the last one ended. At
        // the end of the file it returns 0, which SendAll treats as failure rather than looping
        // forever on a file that became shorter.
        return SendAll(size, [&](size_t left) { return ::sendfile(m_fd.get(), file, &off, std::min(left, kSendSlice)); });
    }

    // Sends `count` bytes of the body from `at` on, at `rate` bytes per second when it is set.
    bool SendBody(const Body& body, int64_t count, int64_t rate) {
        // At 1000 bytes per second a slice is 1000 * 50 / 1000 = 50 bytes. Below 20 per second the
        // division gives 0, and the minimum of 1 keeps the loop moving, at about 20 bytes per
        // second. Without a rate the body is one slice.
        const int64_t slice = rate > 0 ? std::max<int64_t>(1, rate * kRateTickMs / 1000) : count;
        for (int64_t sent = 0; sent < count;) {
            const int64_t n = std::min(slice, count - sent);
            const bool ok = body.fromFile ? SendFile(body.file.get(), body.span.offset + sent, static_cast<size_t>(n))
                                          : SendText(body.text.data() + sent, static_cast<size_t>(n));
            if (!ok) return false;
            sent += n;
            // No pause follows the last slice, so a body that fits in one slice is not delayed.
            if (rate > 0 && sent < count && !Pause(kRateTickMs)) return false;
        }
        return true;
    }

    // Tells the peer that nothing more comes, then reads what it still sends until it closes:
    // closing with unread bytes would reset the connection and could cost the peer the answer.
    void Finish() {
        ::shutdown(m_fd.get(), SHUT_WR);
        char buf[16 * 1024];
        // The time limit applies to each wait, not to the whole drain; the byte limit is what ends
        // the drain for a peer that keeps sending.
        for (size_t drained = 0; drained < kMaxDrain && WaitFor(POLLIN, kDrainMs);) {
            const ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
            if (n > 0) drained += static_cast<size_t>(n);
        }
    }

private:
    // Repeats `step` (one send of at most the bytes left: the count sent, or -1 with errno) until
    // `size` bytes went out, waiting while the socket is full; false when the peer left, the file
    // shrank or the server stops.
    template <class Step>
    bool SendAll(size_t size, Step step) {
        while (size > 0) {
            const ssize_t n = step(size);
            if (n > 0) {
                size -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                if (!WaitFor(POLLOUT)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Appends one successful read of at most `max` bytes, capped by the local buffer, and may
    // deliver fewer, so callers loop. False covers a closed peer, an error, a time-out and a stop
    // alike.
    bool Receive(size_t max) {
        char buf[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(m_fd.get(), buf, std::min(max, sizeof buf), 0);
            if (n > 0) {
                m_in.append(buf, static_cast<size_t>(n));
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            // Waits only after recv found nothing, which spares a poll when data is already there.
            if (errno != EAGAIN || !WaitFor(POLLIN)) return false;
        }
    }

    plat::Fd m_fd;
    // Borrowed from the server's wake pipe, which has to outlive the connection.
    const int m_wake;
    // Bytes received but not yet consumed; ReadHead and ReadBody both take from its front.
    std::string m_in;
};

// Request line and headers; false for anything that is not a well-formed HTTP/1.x request.
bool ParseHead(const std::string& head, HttpRequest& req) {
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    // Needs two spaces with a non-empty method and target between them, so reading target[0]
    // further down is valid. In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10.
    if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0 || sp2 == sp1 + 1) return false;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Everything after the second space is the version, so a target with a raw space in it fails
    // the comparison below.
    const std::string version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    for (char c : req.method) {
        if (c < 'A' || c > 'Z') return false;
    }
    if (req.target[0] != '/') return false;
    req.path = req.target.substr(0, req.target.find('?'));
    // Starts behind the request line. A head without header lines ends right there and is
    // accepted.
    for (pos += 2; pos < head.size();) {
        const size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos) return false;
        const std::string h = head.substr(pos, eol - pos);
        pos = eol + 2;
        // Splits at the first colon, so a value such as a host with a port keeps its own colons.
        const size_t colon = h.find(':');
        if (colon == 0 || colon == std::string::npos) return false;
        const std::string name = h.substr(0, colon);
        for (char c : name) {
            if (c <= ' ' || c >= 127) return false;  // no blanks, controls or folded lines
        }
        for (char c : h) {
            if (c == '\0' || c == '\r' || c == '\n') return false;
        }
        req.headers.emplace_back(name, Trim(h.substr(colon + 1)));
    }
    return true;
}

// The folder's file for a request path; empty for a path that leaves the folder.
bool FilePathFor(const std::string& folder, const std::string& path, std::string& out) {
    // Checks the path piece by piece, starting behind its leading slash, which ParseHead has
    // ensured. "/pkg/../x" is refused, while a name such as "a..b" passes. Percent sequences are
    // not decoded, so "%2e%2e" is just an odd file name.
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
        start = slash + 1;
    }
    // stat and open would stop at a NUL and so look at a different path from the one checked here.
    if (path.find('\0') != std::string::npos) return false;
    out = folder + path;
    return true;
}

std::string StatusLine(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
}

std::string Page(int status) {
    return "<html><body>" + std::to_string(status) + " " + Reason(status) + "</body></html>\n";
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& h : headers) {
        if (IEquals(h.first, name)) return h.second;
    }
    return "";
}

// Tells an absent header from one with an empty value, which Header cannot do.
bool HttpRequest::HasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (IEquals(h.first, name)) return true;
    }
    return false;
}

HttpServer::HttpServer(std::string folder) : m_folder(std::move(folder)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(uint16_t port) {
    // Refuses while an earlier thread has not been joined, since assigning over a joinable
    // std::thread would terminate the process.
    if (m_thread.joinable() || !m_wake.Open()) return false;
    // Non-blocking, so that accept4 cannot hang when a peer vanishes between poll and accept.
    m_listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_listen) return false;
    const int on = 1;
    ::setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname fills in the port the system picked when `port` is 0.
    if (::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen.get(), 16) != 0 ||
        ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        m_listen.reset();
        return false;
    }
    // Set before the thread starts, so Port and Url are valid once Start returns. Clients may
    // connect at once, because listen already queues them.
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpServer::Stop() {
    // Makes a second call, or one without a successful Start, do nothing. The POST handler must
    // not call Stop: it runs on the thread joined here.
    if (!m_thread.joinable()) return;
    const char byte = 1;
    // The byte stays in the pipe: every wait of the thread sees it from now on.
    if (::write(m_wake.writeEnd.get(), &byte, 1) != 1) {
        ::shutdown(m_listen.get(), SHUT_RDWR);
    }
    m_thread.join();
    // Closed after the join, because the thread polls this descriptor until it ends.
    m_listen.reset();
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpServer::SetFault(const std::string& path, const HttpFault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces an earlier fault for the path together with its remaining count. The key is
    // compared with the path without its query.
    m_faults[path] = fault;
}

void HttpServer::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void HttpServer::SetPostHandler(PostHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_postHandler = std::move(handler);
}

std::vector<HttpRequest> HttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void HttpServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

bool HttpServer::TakeFault(const std::string& path, HttpFault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_faults.find(path);
    if (it == m_faults.end()) return false;
    fault = it->second;
    // The copy is made before the count drops, so times = 2 serves two requests and is erased on
    // the second. Zero or a negative count is not decremented, so such a fault stays until cleared
    // or replaced.
    if (it->second.times > 0 && --it->second.times == 0) m_faults.erase(it);
    return true;
}

void HttpServer::AcceptLoop() {
    // A peer that leaves while its body goes out must not end the process: the send calls say
    // MSG_NOSIGNAL, and sendfile has no such flag.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        struct pollfd p[2] = {{m_listen.get(), POLLIN, 0}, {m_wake.readEnd.get(), POLLIN, 0}};
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // A stop is checked before accepting, so connections still queued at that moment are not
        // served.
        if (n < 0 || (p[1].revents & POLLIN) || (p[0].revents & (POLLERR | POLLNVAL))) return;
        plat::Fd conn(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // Runs to the end before the next accept; later clients wait in the listen queue. A failed
        // accept just returns to poll.
        if (conn) Serve(std::move(conn));
    }
}

void HttpServer::Serve(plat::Fd fd) {
    Connection conn(std::move(fd), m_wake.readEnd.get());
    // Refuses a request before it is recorded or matched with a fault. Finish matters here, since
    // the peer may still be sending a body that nobody will read.
    auto simple = [&conn](int status, const std::string& extra = "") {
        const std::string page = Page(status);
        conn.SendText(StatusLine(status) + extra + "Content-Length: " + std::to_string(page.size()) +
                      "\r\nConnection: close\r\n\r\n" + page);
        conn.Finish();
    };

    std::string head;
    bool tooLong = false;
    if (!conn.ReadHead(head, tooLong)) {
        if (tooLong) simple(431);
        return;
    }
    HttpRequest req;
    if (!ParseHead(head, req)) return simple(400);
    // A body's length is taken from Content-Length alone, so a chunked body could not be
    // delimited.
    if (req.HasHeader("Transfer-Encoding")) return simple(501);
    int64_t contentLength = 0;
    if (req.HasHeader("Content-Length") && !ParseCount(req.Header("Content-Length"), contentLength)) {
        return simple(400);
    }
    // Judged from the announced length, before any of the body is read into memory.
    if (static_cast<uint64_t>(contentLength) > kMaxBody) return simple(413);
    // Such a peer holds its body back until told to go on. If body bytes have already arrived it
    // is not waiting, and the interim answer is left out.
    if (contentLength > 0 && IEquals(req.Header("Expect"), "100-continue") && !conn.BufferedInput()) {
        if (!conn.SendText(StatusLine(100) + "\r\n")) return;
    }
    if (!conn.ReadBody(static_cast<size_t>(contentLength), req.body)) return;

    PostHandler handler;
    {
        // Recorded before the answer goes out, so a client that has its answer will find its
        // request in Requests. The handler is copied to run without the lock, which lets it call
        // the server's own locking methods.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(req);
        handler = m_postHandler;
    }
    HttpFault fault;
    // Uses up one of the fault's times for any recorded request on the path, HEAD and POST
    // included.
    const bool faulty = TakeFault(req.path, fault);
    const bool head_only = req.method == "HEAD";

    // Status, headers and body of the answer.
    int status = 200;
    HttpHeaders headers;
    Body body;
    std::string file;
    struct stat st = {};
    const bool haveFile = FilePathFor(m_folder, req.path, file) && ::stat(file.c_str(), &st) == 0 &&
                          S_ISREG(st.st_mode);
    // A fault's status outranks the method, so the POST handler is not called and no file is
    // opened.
    if (faulty && fault.status != 0) {
        status = fault.status;
        body.text = Page(status);
        if (status == 416 && haveFile) headers.emplace_back("Content-Range", "bytes */" + std::to_string(st.st_size));
        if (status >= 300 && status < 400) headers.emplace_back("Location", req.path + ".moved");
    } else if (req.method == "POST") {
        if (!handler) {
            status = 405;
            body.text = Page(status);
        } else {
            // Runs on the accept thread, so a slow handler holds up every later connection.
            HttpResponse answer = handler(req);
            status = answer.status;
            headers = std::move(answer.headers);
            body.text = std::move(answer.body);
        }
    } else if (req.method == "GET" || head_only) {
        if (haveFile) body.file.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        // Covers a refused path, a missing file, something other than a regular file, and a file
        // that cannot be opened.
        if (!body.file) {
            status = 404;
            body.text = Page(status);
        } else {
            body.fromFile = true;
            const int64_t size = st.st_size;
            const RangeResult range = faulty && fault.noContentLength
                                          ? RangeResult::Whole
                                          : ParseRange(req.Header("Range"), size, body.span);
            if (range == RangeResult::Unsatisfiable) {
                status = 416;
                // Drops the file and clears fromFile, so the short page is sent and Accept-Ranges
                // is not added.
                body = Body();
                body.text = Page(status);
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            } else if (range == RangeResult::Part) {
                status = 206;
                // The last position is inclusive: offset 900 and length 100 of 1000 bytes give
                // "bytes 900-999/1000".
                headers.emplace_back("Content-Range", "bytes " + std::to_string(body.span.offset) + "-" +
                                                          std::to_string(body.span.offset + body.span.length - 1) +
                                                          "/" + std::to_string(size));
            } else {
                // Needed when the fault skipped ParseRange, which would otherwise have set the
                // span.
                body.span = Span{0, size};
            }
            if (body.fromFile) headers.emplace_back("Accept-Ranges", "bytes");
        }
    } else {
        status = 405;
        body.text = Page(status);
    }

    std::string out = StatusLine(status);
    for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
    const bool withLength = !(faulty && fault.noContentLength);
    // Announces the full length even for HEAD, which sends no body, and for a dropped one: with
    // 5000 bytes and dropAfter 1000 the client is promised 5000 and receives 1000.
    if (withLength) out += "Content-Length: " + std::to_string(body.Length()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!conn.SendText(out)) return;
    if (!head_only) {
        int64_t count = body.Length();
        // Zero is a real value here, headers without any body, which is why the default is
        // negative.
        if (faulty && fault.dropAfter >= 0) count = std::min(count, fault.dropAfter);
        if (!conn.SendBody(body, count, faulty ? fault.bytesPerSecond : 0)) return;
    }
    conn.Finish();
}

}  // namespace tiro_tools
