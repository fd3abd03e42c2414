// The stand-in HTTP server where the transfer tests do not reach it: what it answers to requests
// a client of ours never sends (garbage, an endless header block, a path out of its folder,
// other range forms), and that it stops while a peer holds a connection open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/holders.h"
#include "tests/support/sandbox.h"
#include "tools/http_server/http_server.h"

namespace {

// Gives back an empty holder when the connection fails, so callers must test it before use. A
// failed socket call ends the same way, because connect then fails on the invalid descriptor.
plat::Fd Connect(uint16_t port) {
    plat::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
    return fd;
}

// Sends the bytes, says that no more come, and reads until the server closes (at most 5 s).
std::string Exchange(uint16_t port, const std::string& request) {
    plat::Fd fd = Connect(port);
    if (!fd) return "";
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return; otherwise SIGPIPE would end the whole test process. A short or failed send yields an
    // empty answer, which matches no expected status line.
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return "";
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string out;
    char buf[4096];
    // The 5000 ms start anew with each poll, so they limit the wait for the next bytes and not the
    // whole exchange. A time-out, a close or an error ends the loop, and whatever has arrived by
    // then is returned.
    for (;;) {
        struct pollfd p = {fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Without a line end, find gives npos and the whole text comes back, so an empty answer stays
// empty.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string Body(const std::string& answer) {
    // The first blank line ends the headers; the 4 skips its "\r\n\r\n". An answer without one
    // counts as having no body.
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 20 bytes are what the range cases calculate with: each byte's offset can be read off
        // the text. The secret lies right beside the served folder, where "/../secret" would lead.
        sandbox.WriteFile("/srv/file", "0123456789abcdefghij");
        sandbox.WriteFile("/secret", "outside the folder");
        ASSERT_TRUE(server.Start());
    }
    // Every header passed in must bring its own "\r\n", because the one added last is the blank
    // line that ends the block.
    std::string Get(const std::string& target, const std::string& headers = "") {
        return Exchange(server.Port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    }

    tiro_test::SandboxRoot sandbox;
    // Has to stay below sandbox: members are built in order of declaration, so the folder's path
    // is available here, and destroyed in reverse, so the server goes before its files.
    tiro_tools::HttpServer server{sandbox.Host("/srv")};
};

TEST_F(HttpServerTest, RefusesWhatItCannotParseAndServesOn) {
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    // Holds a zero byte after the first three, so the string is built with an explicit length;
    // from a plain pointer it would end there. The "- 1" drops only the literal's own terminator.
    const char binary[] = "\x01\x02\xff\x00 / HTTP/1.1\r\n\r\n";
    const Case cases[] = {
        {"no version", "GET /file\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"binary", std::string(binary, sizeof binary - 1), "HTTP/1.1 400 Bad Request"},
        {"header without colon", "GET /file HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"folded header", "GET /file HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"bad length", "POST /p HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"endless headers", "GET /file HTTP/1.1\r\n" + std::string(20000, 'a') + ": b\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"chunked body", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"post without handler", "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 405 Method Not Allowed"},
        {"other method", "DELETE /file HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"out of the folder", "GET /../secret HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
    };
    // All cases go to the same server, each over a new connection, so a refusal that broke the
    // server would show up in the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusLine(Exchange(server.Port(), c.request)), c.status);
    }
    // A peer that leaves in the middle of its request.
    Exchange(server.Port(), "GET /fi");
    // The ordinary request at the end shows that neither the refusals nor the peer that left early
    // keep the server from serving.
    EXPECT_EQ(Body(Get("/file")), "0123456789abcdefghij");
}

TEST_F(HttpServerTest, RangeForms) {
    struct Case {
        const char* range;
        const char* status;
        const char* body;
        const char* contentRange;
    };
    // With 20 bytes the last offset is 19: "15-40" is cut to 15-19, "-3" means the last three,
    // 17-19, and "20-" starts just past the end, hence 416. Several ranges, a reversed range and
    // an unknown unit are ignored, and the whole file comes with 200. A nullptr means that the
    // field is not checked.
    const Case cases[] = {
        {"bytes=5-9", "HTTP/1.1 206 Partial Content", "56789", "bytes 5-9/20"},
        {"bytes=15-40", "HTTP/1.1 206 Partial Content", "fghij", "bytes 15-19/20"},
        {"bytes=-3", "HTTP/1.1 206 Partial Content", "hij", "bytes 17-19/20"},
        {"bytes=20-", "HTTP/1.1 416 Range Not Satisfiable", nullptr, "bytes */20"},
        {"bytes=0-1,4-5", "HTTP/1.1 200 OK", "0123456789abcdefghij", nullptr},
        {"bytes=9-3", "HTTP/1.1 200 OK", "0123456789abcdefghij", nullptr},
        {"lines=1-2", "HTTP/1.1 200 OK", "0123456789abcdefghij", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const std::string answer = Get("/file", std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(StatusLine(answer), c.status);
        if (c.body) {
            EXPECT_EQ(Body(answer), c.body);
        }
        if (c.contentRange) {
            // The line end is part of the search, so a longer total such as "/200" could not pass
            // for "/20".
            EXPECT_NE(answer.find(std::string("Content-Range: ") + c.contentRange + "\r\n"), std::string::npos);
        }
    }
}

TEST_F(HttpServerTest, StopsWhileAPeerHoldsAConnection) {
    plat::Fd idle = Connect(server.Port());
    ASSERT_TRUE(idle);
    // The request line is exactly 20 bytes long. Without the blank line the header block stays
    // open, which leaves the server waiting for more.
    ASSERT_EQ(::send(idle.get(), "GET /file HTTP/1.1\r\n", 20, MSG_NOSIGNAL), 20);  // and nothing more
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server takes it and waits
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    // The idle socket is still open here, so Stop cannot have relied on the peer to close it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // A request whose headers never ended must not be recorded.
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
