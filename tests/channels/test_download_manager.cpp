// The HTTP transfers against the stand-in server on 127.0.0.1, into files of a temporary module
// root: resume, the complete file, error statuses, broken and stopped transfers, the retry
// count, an unreachable server, the consumer-update answer and the posts' headers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channels/download_control.h"
#include "channels/download_manager.h"
#include "common/config.h"
#include "common/module_state.h"
#include "common/vhm_notices.h"
#include "platform/holders.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"
#include "tools/http_server/http_server.h"

namespace {

using tiro_tools::HttpFault;
using tiro_tools::HttpRequest;
using tiro_tools::HttpResponse;

// A path as the module sees it. Calls that go straight to the system, such as unlink and stat,
// need sandbox.Host to turn it into the real one.
const char kDest[] = "/fs/images/tiro_cache/pkg.tar.gz";

// Bytes that differ from one offset to the next, so a duplicated or missing run shows.
std::string Source(size_t size, uint32_t seed = 7) {
    std::string out(size, '\0');
    for (char& c : out) {
        // The same seed gives the same bytes, so a test can build the expected content again. The
        // product wraps at 32 bits, which is defined for unsigned values, and the byte is taken
        // from bit 16 up because the low bits of such a generator repeat after short runs.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

HttpFault Status(int status) {
    HttpFault f;
    f.status = status;
    return f;
}

// The count of bytes starts anew with each answer, not at the start of the file: with 3000, an
// answer that resumes at 3000 breaks off at 6000. The default of -1 keeps the fault in force until
// it is cleared or replaced.
HttpFault Drop(int64_t after, int times = -1) {
    HttpFault f;
    f.dropAfter = after;
    f.times = times;
    return f;
}

HttpFault Slow(int64_t bytesPerSecond) {
    HttpFault f;
    f.bytesPerSecond = bytesPerSecond;
    return f;
}

HttpFault NoContentLength() {
    HttpFault f;
    f.noContentLength = true;
    return f;
}

// Each test gets its own module root, server and configuration. The configuration pointer, the
// stop flag and the pause hook belong to the process, so SetUp and TearDown have to put them back.
class DownloadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TIRO_HttpGlobalInit();
        // Released first so that a new object is made: values a test changes, such as
        // max_num_retry, do not reach the next one.
        TIRO_ReleaseConfig();
        ASSERT_NE(TIRO_CreateConfig(), nullptr);
        // The hook notes the seconds asked for and returns at once, so tests can check the pauses
        // of 40 seconds without waiting for them.
        TIRO_SetPauseHook([this](unsigned seconds) { pauses.push_back(seconds); });
        bStopDownload = 0;
        sandbox.MakeDir("/srv");
        sandbox.MakeDir("/fs/images/tiro_cache");
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        server.Stop();
        // The hook holds a pointer to this fixture and must be gone before the fixture is
        // destroyed. The server is stopped before it.
        TIRO_SetPauseHook(nullptr);
        TIRO_ReleaseConfig();
        // Leaves a new configuration behind instead of none, without the changes this test made.
        TIRO_CreateConfig();
        bStopDownload = 0;
    }

    // Loads the pointer at each call, so the reference belongs to the present object. Valid only
    // once SetUp has created it.
    TiroConfig& Config() { return *Obj_tiro_koraconfig.load(); }
    // The server's root is /srv of the sandbox, so "/pkg" is stored as /srv/pkg and fetched as
    // Url("/pkg"). A fault is set separately, under the same path.
    void Serve(const std::string& path, const std::string& content) { sandbox.WriteFile("/srv" + path, content); }
    std::string Url(const std::string& path) const { return server.Url(path); }
    std::string Dest() const { return sandbox.ReadFile(kDest); }
    int32_t Download(const std::string& path) {
        // A new manager for each call: a later download can know of an earlier one only through
        // the file on disk and the static members.
        Kora3DownLoadManager m;
        return m.Kora3DMFileDownLoad(Url(path).c_str(), kDest);
    }
    // One entry for each request since the last ClearRequests, in order. A request without a Range
    // header leaves the space at the end, hence "GET " and "HEAD " in the expected lists.
    std::vector<std::string> Ranges() const {
        std::vector<std::string> out;
        for (const HttpRequest& r : server.Requests()) out.push_back(r.method + " " + r.Header("Range"));
        return out;
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    // Declared after the sandbox because its initializer asks the sandbox for the path; members
    // are built in the order of declaration.
    tiro_tools::HttpServer server{sandbox.Host("/srv")};
    std::vector<unsigned> pauses;
};

TEST_F(DownloadManagerTest, ResumesFromTheBytesTheFileHolds) {
    const std::string src = Source(10000);
    Serve("/pkg", src);
    sandbox.WriteFile(kDest, src.substr(0, 4096));

    EXPECT_EQ(Download("/pkg"), 0);
    // Offsets count from 0, so a file of 4096 bytes lacks the one at 4096 first, and the range
    // starts at the size of the file.
    EXPECT_EQ(Ranges(), std::vector<std::string>{"GET bytes=4096-"});
    EXPECT_EQ(Dest(), src);
}

// A file that already holds as many bytes as the server has is answered 416 and checked against
// the server's size; one that holds more is not taken as complete.
TEST_F(DownloadManagerTest, FileAtOrBeyondTheServerSize) {
    const std::string src = Source(10000);
    Serve("/pkg", src);
    struct Case {
        const char* name;
        std::string held;
        int32_t result;
    };
    // With 10000 bytes held the range starts at 10000, the GET brings nothing, and the HEAD
    // reports 10000: equal, so the result is 0. With 10500 held the HEAD still reports 10000 and
    // the result is -1. Neither case changes the file.
    for (const Case& c : {Case{"complete", src, 0}, Case{"longer", src + Source(500, 3), -1}}) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        sandbox.WriteFile(kDest, c.held);
        EXPECT_EQ(Download("/pkg"), c.result);
        EXPECT_EQ(Ranges(), (std::vector<std::string>{"GET bytes=" + std::to_string(c.held.size()) + "-", "HEAD "}));
        EXPECT_EQ(Dest(), c.held);
    }
}

// No error page reaches the package file, and none is taken as the package.
TEST_F(DownloadManagerTest, ErrorStatusesStoreNothing) {
    const std::string src = Source(10000);
    Serve("/pkg", src);
    struct Case {
        const char* name;
        int status;
        bool partialHeld;
    };
    for (const Case& c : {Case{"fresh 404", 404, false}, Case{"fresh 500", 500, false},
                          Case{"resumed 500", 500, true}, Case{"fresh 302", 302, false},
                          Case{"fresh 503", 503, false}}) {
        SCOPED_TRACE(c.name);
        ::unlink(sandbox.Host(kDest).c_str());
        if (c.partialHeld) sandbox.WriteFile(kDest, src.substr(0, 4096));
        server.SetFault("/pkg", Status(c.status));
        EXPECT_EQ(Download("/pkg"), -1);
        if (c.partialHeld) {
            EXPECT_EQ(Dest(), src.substr(0, 4096));
        } else {
            // The file is not even created empty, so a later download starts without a range.
            EXPECT_FALSE(sandbox.Exists(kDest));
        }
    }
}

// Each attempt resumes from what the file holds after the one before broke off.
TEST_F(DownloadManagerTest, BrokenTransfersResumeWithoutDuplicatedBytes) {
    const std::string src = Source(10000);
    Serve("/pkg", src);
    // Three attempts are just enough: 3000 bytes, 3000 more, then the remaining 4000 once the
    // fault has been used up twice.
    Config().max_num_retry = 3;
    server.SetFault("/pkg", Drop(3000, 2));

    EXPECT_EQ(Download("/pkg"), 0);
    EXPECT_EQ(Ranges(), (std::vector<std::string>{"GET ", "GET bytes=3000-", "GET bytes=6000-"}));
    EXPECT_EQ(Dest(), src);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(DownloadManagerTest, AllAttemptsBrokenKeepWhatArrivedForTheNextDownload) {
    const std::string src = Source(10000);
    Serve("/pkg", src);
    server.SetFault("/pkg", Drop(3000));

    EXPECT_EQ(Download("/pkg"), -1);
    // The new configuration allows two attempts, and each adds 3000 bytes before it breaks off.
    // The download after it needs only the last 4000.
    EXPECT_EQ(Dest(), src.substr(0, 6000));
    server.ClearFaults();
    EXPECT_EQ(Download("/pkg"), 0);
    EXPECT_EQ(Dest(), src);
}

TEST_F(DownloadManagerTest, StopRequestKeepsThePartialFileForALaterResume) {
    const std::string src = Source(200000);
    Serve("/pkg", src);
    // At 40000 bytes a second the 200000 bytes take about five seconds, which leaves time to stop
    // in the middle.
    server.SetFault("/pkg", Slow(40000));
    const std::string host = sandbox.Host(kDest);

    // Starts at a value that is neither success (0) nor failure (-1). It is read only after the
    // join, so the two threads do not touch it at the same time.
    int32_t result = 1;
    std::thread transfer([&] { result = Download("/pkg"); });
    // Waits until some bytes are in the file, so the stop meets a running transfer and there is
    // something to resume from.
    const bool started = tiro_test::WaitUntil([&] {
        struct stat st;
        return ::stat(host.c_str(), &st) == 0 && st.st_size > 0;
    });
    StopDownload();
    // The join comes before the check of started: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    transfer.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(server.Requests().size(), 1u);  // a stop is not retried
    const std::string partial = Dest();
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), src.size());
    EXPECT_EQ(partial, src.substr(0, partial.size()));

    // The flag is reset by hand here, before the next download.
    bStopDownload = 0;
    server.ClearFaults();
    server.ClearRequests();
    EXPECT_EQ(Download("/pkg"), 0);
    EXPECT_EQ(Ranges(), std::vector<std::string>{"GET bytes=" + std::to_string(partial.size()) + "-"});
    EXPECT_EQ(Dest(), src);
}

TEST_F(DownloadManagerTest, RetryCountBelowOneMakesNoRequest) {
    Serve("/pkg", Source(100));
    // The inventory post and the consumer update send this stored message. With it set, the lack
    // of a message cannot be the reason for their failure.
    TIRO_SetJsonMsg("{}");
    for (int32_t count : {0, -1}) {
        SCOPED_TRACE(count);
        Config().max_num_retry = count;
        Kora3DownLoadManager m;
        EXPECT_EQ(m.Kora3DMFileDownLoad(Url("/pkg").c_str(), kDest), -1);
        // With no attempt made there is no transfer result to pass on; the posts then return
        // CURLE_FAILED_INIT, the download -1 and the size query 0.
        EXPECT_EQ(m.Kora3DM_Post_Messages_to_cloud(Url("/msg").c_str(), "{}"), CURLE_FAILED_INIT);
        EXPECT_EQ(m.Kora3DM_Post_DIL(Url("/dil").c_str()), CURLE_FAILED_INIT);
        EXPECT_EQ(m.Kora3DM_WiFi_Consumer_Update(Url("/cu").c_str(), "/fs/images/tiro_cache/answer"), CURLE_FAILED_INIT);
        EXPECT_EQ(m.Kora3DMFileGetFileSize(Url("/pkg").c_str()), 0);
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(sandbox.Exists(kDest));
    EXPECT_FALSE(sandbox.Exists("/fs/images/tiro_cache/answer"));
}

// A post or size query pauses after every failed attempt, the last one included; a download
// retries at once.
TEST_F(DownloadManagerTest, UnreachableServer) {
    // Bound but not listening: a connection is refused at once.
    plat::Fd idle(::socket(AF_INET, SOCK_STREAM, 0));
    // The port stays 0, so the system picks a free one, and getsockname reads it back below. The
    // socket stays open to the end of the test, which keeps another program from taking the port.
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(idle.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(idle.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    Kora3DownLoadManager m;
    EXPECT_EQ(m.Kora3DMFileDownLoad((base + "/pkg").c_str(), kDest), -1);
    // One line for each attempt, so the download did try twice although it never paused.
    EXPECT_EQ(log.Count("DOZOZO:: Couldn't connect to "), 2u);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(m.Kora3DM_Post_Messages_to_cloud((base + "/msg").c_str(), "{}"), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(pauses, (std::vector<unsigned>{40, 40}));
    // Cleared so that the size query's two pauses are not added to those of the post.
    pauses.clear();
    EXPECT_EQ(m.Kora3DMFileGetFileSize((base + "/pkg").c_str()), 0);
    EXPECT_EQ(pauses, (std::vector<unsigned>{40, 40}));
    EXPECT_EQ(m.Kora3DM_WiFiProv_BOM((base + "/bom").c_str(), "/fs/images/tiro_cache/bom"), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(pauses, (std::vector<unsigned>{40, 40}));  // the manifest makes one attempt, no pause
    EXPECT_FALSE(sandbox.Exists(kDest));
}

// A destination the write callback cannot open ends the download at its first attempt: a write
// error is not retried.
TEST_F(DownloadManagerTest, UnopenableDestinationEndsTheDownloadAtOnce) {
    Serve("/pkg", Source(1000));
    Kora3DownLoadManager m;
    EXPECT_EQ(m.Kora3DMFileDownLoad(Url("/pkg").c_str(), "/fs/images/no_such_folder/pkg.tar.gz"), -1);
    // Two attempts would be allowed, so the single GET shows that the retry was given up and not
    // used up.
    EXPECT_EQ(Ranges(), std::vector<std::string>{"GET "});
}

// Without a Content-Length the download cannot be judged complete, whatever the transfer
// before it announced.
TEST_F(DownloadManagerTest, AnswerWithoutContentLengthAfterOneWithIt) {
    Serve("/a", Source(5000, 1));
    Serve("/b", Source(8000, 2));
    server.SetFault("/b", NoContentLength());

    EXPECT_EQ(Download("/a"), 0);
    // The total is a static member and outlives the manager that set it. The next download uses
    // another manager, yet would still find 5000 here if the value were not reset.
    EXPECT_EQ(Kora3DownLoadManager::m_sTotal_download_file_size.load(), 5000);
    ::unlink(sandbox.Host(kDest).c_str());
    EXPECT_EQ(Download("/b"), -1);
    EXPECT_EQ(Kora3DownLoadManager::m_sTotal_download_file_size.load(), 0);
}

TEST_F(DownloadManagerTest, LowSpeedEndsTheAttempt) {
    Serve("/pkg", Source(100000));
    Config().max_num_retry = 1;
    // The server sends 5000 bytes a second, a tenth of this limit, so libcurl gives up after about
    // one second instead of taking 20 for the whole body. With a single attempt the test ends
    // there.
    Config().net_download_low_speed_limit = 50000;
    Config().net_download_low_speed_time = 1;
    server.SetFault("/pkg", Slow(5000));

    EXPECT_EQ(Download("/pkg"), -1);
    EXPECT_TRUE(log.Contains("DOZOZO:: Operation time out in connecting to "));
}

TEST_F(DownloadManagerTest, SizeQueryStoresNothing) {
    Serve("/pkg", Source(10000));
    server.SetFault("/nolength", NoContentLength());
    Serve("/nolength", Source(10));
    struct Case {
        const char* path;
        double size;
    };
    // 0 stands for a size that is not known, be it a missing file or an answer without a length.
    // The sizes are whole numbers, which a double holds exactly, so comparing with EQ is sound.
    for (const Case& c : {Case{"/pkg", 10000}, Case{"/missing", 0}, Case{"/nolength", 0}}) {
        SCOPED_TRACE(c.path);
        Kora3DownLoadManager m;
        EXPECT_EQ(m.Kora3DMFileGetFileSize(Url(c.path).c_str()), c.size);
        EXPECT_EQ(server.Requests().back().method, "HEAD");
    }
    std::vector<std::string> files = sandbox.ListFiles();
    // Only the two served files exist: no answer was written to the cache folder or elsewhere in
    // the root.
    EXPECT_EQ(files, (std::vector<std::string>{"/srv/nolength", "/srv/pkg"}));
}

// One manager used for a size query and then the download: the download makes its own attempt,
// as a GET, and its file holds the body alone.
TEST_F(DownloadManagerTest, DownloadAfterASizeQueryOnTheSameManager) {
    const std::string src = Source(10000);
    Serve("/pkg", src);
    Kora3DownLoadManager m;
    ASSERT_EQ(m.Kora3DMFileGetFileSize(Url("/pkg").c_str()), 10000);
    EXPECT_EQ(m.Kora3DMFileDownLoad(Url("/pkg").c_str(), kDest), 0);
    // The GET has no range because the size query left no file behind to resume from.
    EXPECT_EQ(Ranges(), (std::vector<std::string>{"HEAD ", "GET "}));
    EXPECT_EQ(Dest(), src);
}

TEST_F(DownloadManagerTest, ManifestIsStoredOnlyFromA2xxAnswer) {
    const std::string bom = "[manifest]\n" + Source(3000);
    Serve("/bom", bom);
    const char* out = "/fs/images/tiro_cache/CU_BOM.lst";
    struct Case {
        int status;  // 0: no fault
        int32_t result;
    };
    // The 302 matters most here: libcurl's own fail-on-error option acts only from 400 up, so the
    // redirect has to be turned into the same error by a separate check.
    for (const Case& c : {Case{0, 0}, Case{404, CURLE_HTTP_RETURNED_ERROR}, Case{302, CURLE_HTTP_RETURNED_ERROR},
                          Case{500, CURLE_HTTP_RETURNED_ERROR}}) {
        SCOPED_TRACE(c.status);
        ::unlink(sandbox.Host(out).c_str());
        server.ClearFaults();
        if (c.status != 0) server.SetFault("/bom", Status(c.status));
        Kora3DownLoadManager m;
        EXPECT_EQ(m.Kora3DM_WiFiProv_BOM(Url("/bom").c_str(), out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(sandbox.ReadFile(out), bom);
        } else {
            EXPECT_FALSE(sandbox.Exists(out));
        }
    }
    // The list of requests is not cleared between the cases, so four cases with one attempt each
    // give four.
    EXPECT_EQ(server.Requests().size(), 4u);  // one attempt each
}

// "Invalid URL\n" once per transfer that met a 505; the message post and the size query do not
// look at the status.
TEST_F(DownloadManagerTest, Status505IsNotedOncePerTransfer) {
    Serve("/x", Source(100));
    server.SetFault("/x", Status(505));
    TIRO_SetJsonMsg("{\"dil\":1}");
    const std::string url = Url("/x");
    struct Case {
        const char* name;
        std::function<void(Kora3DownLoadManager&)> run;
        size_t notes;
    };
    const std::vector<Case> cases = {
        {"download", [&](Kora3DownLoadManager& m) { EXPECT_EQ(m.Kora3DMFileDownLoad(url.c_str(), kDest), -1); }, 1},
        {"manifest", [&](Kora3DownLoadManager& m) { m.Kora3DM_WiFiProv_BOM(url.c_str(), "/fs/images/tiro_cache/b"); }, 1},
        {"inventory post", [&](Kora3DownLoadManager& m) { m.Kora3DM_Post_DIL(url.c_str()); }, 1},
        {"consumer update", [&](Kora3DownLoadManager& m) { m.Kora3DM_WiFi_Consumer_Update(url.c_str(), "/fs/images/tiro_cache/a"); }, 1},
        {"message post", [&](Kora3DownLoadManager& m) { m.Kora3DM_Post_Messages_to_cloud(url.c_str(), "{}"); }, 0},
        {"size query", [&](Kora3DownLoadManager& m) { m.Kora3DMFileGetFileSize(url.c_str()); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The messages pile up for the whole process, so each case compares with the text that was
        // there before it and not with an empty one.
        const std::string before = TIRO_GetErrorMessages();
        Kora3DownLoadManager m;
        c.run(m);
        std::string added;
        for (size_t i = 0; i < c.notes; ++i) added += "Invalid URL\n";
        EXPECT_EQ(TIRO_GetErrorMessages(), before + added);
    }
    // The body of a 505 answer does not reach the package file either.
    EXPECT_FALSE(sandbox.Exists(kDest));
}

// The answer file holds the answer of the attempt that succeeded, not a broken one before it.
TEST_F(DownloadManagerTest, ConsumerUpdateAnswerStartsEmptyAtEachAttempt) {
    const std::string answer = "{\"answer\":\"" + std::string(5000, 'a') + "\"}";
    server.SetPostHandler([&](const HttpRequest&) {
        HttpResponse r;
        r.body = answer;
        return r;
    });
    const std::string json = "{\"dil\":\"" + std::string(3000, 'd') + "\"}";
    TIRO_SetJsonMsg(json);
    const char* out = "/fs/images/tiro_cache/CU_Answer.txt";

    // The first attempt leaves 1000 bytes and the second brings all 5013. Were the second appended
    // to the first, the file would hold 6013.
    server.SetFault("/cu", Drop(1000, 1));
    Kora3DownLoadManager m;
    EXPECT_EQ(m.Kora3DM_WiFi_Consumer_Update(Url("/cu").c_str(), out), CURLE_OK);
    EXPECT_EQ(sandbox.ReadFile(out), answer);
    // One pause, after the attempt that failed; the one that succeeded adds none.
    EXPECT_EQ(pauses, std::vector<unsigned>{40});
    ASSERT_EQ(server.Requests().size(), 2u);
    // The second attempt sends the whole message again from its first byte.
    EXPECT_EQ(server.Requests()[1].body, json);

    // Every attempt broken: what stays is the last attempt's part, not both parts end to end.
    server.SetFault("/cu", Drop(1000));
    EXPECT_EQ(m.Kora3DM_WiFi_Consumer_Update(Url("/cu").c_str(), out), CURLE_PARTIAL_FILE);
    // Two broken attempts of 1000 bytes each leave 1000 bytes in the file, not 2000.
    EXPECT_EQ(sandbox.ReadFile(out), answer.substr(0, 1000));
}

TEST_F(DownloadManagerTest, PostsSendTheJsonHeadersInOrderWithoutExpect) {
    server.SetPostHandler([](const HttpRequest&) { return HttpResponse(); });
    // Long enough that libcurl would otherwise ask for a 100-continue first (beyond 1 MiB).
    const std::string json = "{\"dil\":\"" + std::string(1100000, 'x') + "\"}";
    TIRO_SetJsonMsg(json);
    Kora3DownLoadManager m;
    // The inventory post takes its body from TIRO_SetJsonMsg, while the message post below is
    // given its body as an argument.
    EXPECT_EQ(m.Kora3DM_Post_DIL(Url("/dil").c_str()), CURLE_OK);
    EXPECT_EQ(m.Kora3DM_Post_Messages_to_cloud(Url("/msg").c_str(), "{\"m\":2}"), CURLE_OK);

    const std::vector<HttpRequest> reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, json);
    EXPECT_EQ(reqs[1].body, "{\"m\":2}");
    for (const HttpRequest& r : reqs) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.method, "POST");
        std::vector<std::string> json_headers;
        for (const auto& h : r.headers) {
            // Only these three are collected, in the order they were sent; headers the library
            // adds by itself, such as Host and Content-Length, are left out. Comparing whole lists
            // also shows a header sent twice, or libcurl's default Accept beside the one wanted.
            if (h.first == "Accept" || h.first == "Content-Type" || h.first == "charsets")
                json_headers.push_back(h.first + ": " + h.second);
        }
        EXPECT_EQ(json_headers, (std::vector<std::string>{"Accept: application/json",
                                                          "Content-Type: application/json", "charsets: utf-8"}));
        EXPECT_FALSE(r.HasHeader("Expect"));
    }
}

// The callbacks read the bytes they are given and nothing after them.
TEST_F(DownloadManagerTest, CallbacksReadOnlyTheirLength) {
    struct Case {
        std::string bytes;
        size_t given;
        long seen;
    };
    // A start value that no case expects. The total is not reset between the cases, so a header
    // that is ignored shows the value of the case before it.
    Kora3DownLoadManager::m_sTotal_download_file_size = 99;
    // "Content-Length: " takes 16 characters, so 18 bytes end after "12" and the total is 12
    // although 345 follows in the string. The second header gives 77. The third, with a small
    // first letter, is not recognised, and the fourth ends before its colon, so both leave 77.
    for (const Case& c : {Case{"Content-Length: 12345\r\n", 18, 12}, Case{"Content-length: 77\r\n", 20, 77},
                          Case{"content-length: 5\r\n", 19, 77}, Case{"Content-Length: 40", 14, 77}}) {
        SCOPED_TRACE(c.bytes);
        // Exactly `given` bytes on the heap, no terminator after them.
        std::vector<char> data(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.given));
        // Every byte counts as handled, even for a header that is ignored: libcurl takes any other
        // return value as an error and ends the transfer.
        EXPECT_EQ(Kora3DownLoadManager::writeHeaderFunction(data.data(), 1, data.size(), nullptr), c.given);
        EXPECT_EQ(Kora3DownLoadManager::m_sTotal_download_file_size.load(), c.seen);
    }
    EXPECT_EQ(Kora3DownLoadManager::writeHeaderFunction(nullptr, 1, 4, nullptr), 4u);

    // A vector of three characters without a terminator, so a callback that treated it as a C
    // string would read past its end.
    std::vector<char> text{'a', 'b', 'c'};
    EXPECT_EQ(Kora3DownLoadManager::Kora3DMOnDebug(nullptr, CURLINFO_TEXT, text.data(), text.size(), nullptr), 0);
    EXPECT_TRUE(log.Contains("[Info: ===] abc"));
    bool exact = false;
    // Contains would also accept a line with stray characters after "abc"; comparing the whole
    // text rules them out.
    for (const auto& line : log.Lines()) exact = exact || line.text == "[Info: ===] abc";
    EXPECT_TRUE(exact);
}

}  // namespace
