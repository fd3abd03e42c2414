// The background worker on real queues: jobs sent to "TiroBGWorkerThread" come back as results on
// "ZURIDIZ_ORA" in the order they were sent; and the daemon as a real process answering the
// diagnostic service's checksum requests through it.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/module_state.h"
#include "common/tiro_messages.h"
#include "inventory/background_worker.h"
#include "inventory/diag_client/diag_client.h"
#include "packages/version_store.h"
#include "platform/linux/sandbox.h"
#include "platform/mc.h"
#include "tests/core/daemon_process.h"
#include "tests/support/peer_queue.h"
#include "tests/support/reference_crc.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using tiro_test::PeerMessage;
using tiro_test::PeerQueue;
using tiro_test::ReferenceCrc;

// Two ways to drive the same worker. The first tests run its code inside the test process: a
// thread serves the job queue while the test plays the framework and reads results from the main
// queue. The last test starts the daemon and talks to it as the diagnostic service, so a request
// crosses the daemon's main queue, the worker and the checksum cache before the answer returns.
// Partition settings are shared by the whole process, and a queue name has one receiver at a time,
// so setup order and cleanup matter.
const char* const kActive = "/dev/hd0t177";

// Copies at most sizeof T bytes, so a short payload leaves the rest of the value zero and a long
// one is cut. T must be trivially copyable. Check the payload size before calling, since a wrong
// length does not show in the result.
template <typename T>
T As(const std::vector<uint8_t>& payload) {
    T out{};
    std::memcpy(static_cast<void*>(&out), payload.data(), std::min(sizeof out, payload.size()));
    return out;
}

// The record is cleared first, so padding and the unused end of the requester are zero when its
// raw bytes are sent. A name that fills the field exactly leaves no terminator, which one of the
// jobs below relies on.
PartitionChecksumJob Job(const std::string& requester, uint32_t transaction, uint32_t request, uint8_t type) {
    PartitionChecksumJob job;
    std::memset(&job, 0, sizeof job);
    std::memcpy(job.requester, requester.data(), std::min(requester.size(), sizeof job.requester));
    job.transaction_id = transaction;
    job.request_id = request;
    job.partition_type = type;
    return job;
}

// The worker's loop on a thread of the test, serving the queue "TiroBGWorkerThread" until the
// test closes it.
class WorkerThread {
public:
    WorkerThread() : m_receiver(McOpenReceiver(TIRO_BGWORKER_THREAD_NAME)) {
        // If the queue could not be opened no thread starts; ok() then reports false and the
        // destructor finds nothing to join.
        if (m_receiver != nullptr)
            m_thread = std::thread([this] {
                while (TIRO_BGWorker_ServeNext(m_receiver)) {
                }
            });
    }
    ~WorkerThread() {
        // Closing comes before joining: it is what makes TIRO_BGWorker_ServeNext return false and
        // end the loop. Joining first would wait forever on an idle queue.
        if (m_receiver != nullptr) McCloseReceiver(m_receiver);
        if (m_thread.joinable()) m_thread.join();
    }
    // The running thread holds this object's address, so a copy would leave two owners of one
    // receiver.
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    bool ok() const { return m_receiver != nullptr; }

private:
    HMCRECEIVER m_receiver;
    std::thread m_thread;
};

TEST(BackgroundWorker, JobsComeBackAsResultsOnTheMainQueueInTheirOrder) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    ASSERT_EQ(plat::PreparePartitions(64 * 1024), 0);
    // 4099 bytes: eight blocks of 512 and three more, so the checksum must also cover an
    // incomplete last block.
    const std::string partition(8 * 512 + 3, 'p');
    sandbox.WriteFile(kActive, partition);
    TIRO_SetPartitions(kActive, "/dev/hd0t178");
    // Opened before the worker starts, so that results have a receiver from the first job on.
    PeerQueue main(TIRO_APP_NAME);
    ASSERT_TRUE(main.ok());
    // The store is filled before the worker runs, as at start.
    TIRO_read_InfFiles();
    WorkerThread worker;
    ASSERT_TRUE(worker.ok());

    const std::string longName(64, 'R');  // no room for a terminator in the job
    const PartitionChecksumJob jobs[] = {
        Job(TIRO_DIAG_SERVICE, 0x1234, 31, TIRO_PARTITION_TYPE_MLO),
        Job(longName, 7, 31, 9),
        Job(TIRO_DIAG_SERVICE, 0xFE, 179, TIRO_PARTITION_TYPE_APPLICATION),
        Job("SomeOtherClient", 3, 31, TIRO_PARTITION_TYPE_IFS),
    };
    const uint32_t mlo = ReferenceCrc(sandbox.ReadFile("/dev/mlo.img"));
    const uint32_t ifs = ReferenceCrc(sandbox.ReadFile("/dev/ifs.img"));
    // Type 9 is unknown but still gets a result, with checksum 0 and ok 0. Its requester returns
    // as 63 characters: the 64th byte sent gives way to the terminator.
    const struct {
        std::string requester;
        uint32_t transaction, request, checksum;
        uint8_t ok;
    } expected[] = {
        {TIRO_DIAG_SERVICE, 0x1234, 31, mlo, 1},
        {std::string(63, 'R'), 7, 31, 0, 0},
        {TIRO_DIAG_SERVICE, 0xFE, 179, ReferenceCrc(partition), 1},
        {"SomeOtherClient", 3, 31, ifs, 1},
    };
    // Between the jobs: a job cut short, one too long and another command, each dropped.
    auto raw = [](const PartitionChecksumJob& job) {
        return std::string(reinterpret_cast<const char*>(&job), sizeof job);
    };
    // Seven messages, four of them valid jobs. The 75 and 77 byte ones miss the 76 byte job size
    // by one either way; the response command has a valid size and is refused for its ID alone.
    const struct {
        uint32_t id;
        std::string bytes;
    } sent[] = {
        {TIRO_BG_PARTITION_CKSUM_REQ, raw(jobs[0])},  {TIRO_BG_PARTITION_CKSUM_REQ, std::string(75, '\0')},
        {TIRO_BG_PARTITION_CKSUM_REQ, raw(jobs[1])},  {TIRO_BG_PARTITION_CKSUM_RESP, raw(jobs[1])},
        {TIRO_BG_PARTITION_CKSUM_REQ, raw(jobs[2])},  {TIRO_BG_PARTITION_CKSUM_REQ, std::string(77, '\0')},
        {TIRO_BG_PARTITION_CKSUM_REQ, raw(jobs[3])},
    };
    for (const auto& m : sent)
        ASSERT_TRUE(PeerQueue::SendAs(TIRO_APP_NAME, TIRO_BGWORKER_THREAD_NAME, m.id, m.bytes.data(),
                                      static_cast<uint32_t>(m.bytes.size())));

    // One result per job, in the order of the jobs; the last one comes behind everything dropped.
    for (const auto& want : expected) {
        SCOPED_TRACE(want.requester);
        PeerMessage m;
        ASSERT_TRUE(main.Next(m));
        EXPECT_EQ(m.src, TIRO_APP_NAME);
        EXPECT_EQ(m.id, static_cast<uint32_t>(TIRO_BG_PARTITION_CKSUM_RESP));
        // Stops the test on a wrong size, because As would hide it by padding or cutting.
        ASSERT_EQ(m.payload.size(), 80u);
        const auto result = As<PartitionChecksumResult>(m.payload);
        EXPECT_EQ(std::string(result.requester, strnlen(result.requester, sizeof result.requester)), want.requester);
        EXPECT_EQ(result.requester[63], '\0');
        EXPECT_EQ(result.transaction_id, want.transaction);
        EXPECT_EQ(result.request_id, want.request);
        EXPECT_EQ(result.checksum, want.checksum);
        EXPECT_EQ(result.result, want.ok);
    }
    // No wait is needed: the last valid job was queued behind the dropped messages, so once its
    // result is here they have all been handled.
    EXPECT_TRUE(main.TakeQueued().empty());
    EXPECT_EQ(log.Count("dropped: 75 bytes, not 76"), 1u);
    EXPECT_EQ(log.Count("dropped: 77 bytes, not 76"), 1u);
    EXPECT_TRUE(log.Contains("Unknown request ID : 1041"));
    // The worker logs the post after the send: the last line may follow the last result.
    EXPECT_TRUE(tiro_test::WaitUntil([&] { return log.Count("Posted the message back to framework thread ") >= 4; }));
    // The wait above accepts four or more; this rules out a fifth.
    EXPECT_EQ(log.Count("Posted the message back to framework thread "), 4u);
    // Clears the process-wide partition names so that later tests do not inherit them.
    TIRO_SetPartitions("", "");
}

// Holds the queue name first, then calls the thread function directly on the test's own thread. It
// has to return by itself when opening fails; if it went on to serve, this test would hang.
TEST(BackgroundWorker, TheThreadEndsWhenItsQueueIsAlreadyServed) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    HMCRECEIVER taken = McOpenReceiver(TIRO_BGWORKER_THREAD_NAME);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(TIRO_background_worker(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("Error: Creating receiving handle"));
    McCloseReceiver(taken);
}

// ---- The daemon ---------------------------------------------------------------------------------

// Little-endian words as answer data.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    // Lowest byte first: 0x1234 becomes 34 12 00 00, and two words make eight bytes.
    std::vector<uint8_t> out;
    for (const uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// The whole fixed-size record is sent, although messageLength announces a single data byte. For
// request 31 that byte is the partition type.
std::vector<uint8_t> DiagRequest(uint8_t transaction, uint8_t firstByte) {
    DiagRoutineMessage msg;
    std::memset(&msg, 0, sizeof msg);
    msg.transactionId = transaction;
    msg.messageLength = 1;
    msg.messageBuffer[0] = firstByte;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&msg);
    return std::vector<uint8_t>(bytes, bytes + sizeof msg);
}

TEST(BackgroundWorkerInTheDaemon, ChecksumRequestsAreAnsweredToTheDiagnosticServiceAndCached) {
    tiro_test::SandboxRoot sandbox;
    ASSERT_EQ(plat::PreparePartitions(64 * 1024), 0);
    std::string partition(64 * 1024, '\0');
    // The i >> 9 term shifts the pattern in each 512 byte block, byte 0 being 0 and byte 512 being
    // 1, so a block skipped or read twice changes the contents summed.
    for (size_t i = 0; i < partition.size(); ++i) partition[i] = static_cast<char>(i * 7 + (i >> 9));
    sandbox.WriteFile(kActive, partition);
    // Supplies the part number under which the application's cache entry is written and later
    // matched.
    sandbox.WriteFile("/fs/rwdata/.Version/APP-5_Version.inf",
                      "Orvo Part Number = APP-5\nVersion Number = A_5\nType = Application\n");
    PeerQueue diag(TIRO_DIAG_SERVICE);
    ASSERT_TRUE(diag.ok());
    tiro_test::DaemonProcess daemon(sandbox);
    ASSERT_GT(daemon.pid(), 0);
    ASSERT_TRUE(daemon.WaitForLog("CID_PM_GET_CURRENT_STATE_REQ", 15000)) << daemon.Log();
    // The worker thread owns its queue only once it runs; a request before that is refused.
    ASSERT_TRUE(daemon.WaitForLog("Success: Creating receiving handle", 15000)) << daemon.Log();

    const uint32_t app = ReferenceCrc(partition);
    const uint32_t mlo = ReferenceCrc(sandbox.ReadFile("/dev/mlo.img"));
    // Request 31 answers with the checksum and a zero word, 179 with the checksum alone under
    // another command. The 5 sent with 179 is ignored. An unknown type still gets eight bytes of
    // data, all zero, with status 128.
    const struct Case {
        const char* name;
        uint32_t request;
        uint8_t transaction, firstByte;
        uint32_t command, status;
        std::vector<uint8_t> data;
    } cases[] = {
        {"31, application", 31, 0x21, 3, 31, 0, Words({app, 0})},
        {"179 concerns the application whatever its data", 179, 0x22, 5, DIAG_ID_RESPONSE, 0, Words({app})},
        {"31, boot loader", 31, 0x23, 1, 31, 0, Words({mlo, 0})},
        {"31, an unknown type", 31, 0x24, 9, 31, 128, Words({0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> request = DiagRequest(c.transaction, c.firstByte);
        ASSERT_TRUE(diag.SendTo(TIRO_APP_NAME, c.request, request.data(), static_cast<uint32_t>(request.size())));
        PeerMessage m;
        ASSERT_TRUE(diag.Next(m, 15000)) << daemon.Log();
        EXPECT_EQ(m.id, c.command);
        ASSERT_EQ(m.payload.size(), TIRO_DIAG_MSG_SIZE);
        DiagRoutineMessage answer;
        std::memcpy(&answer, m.payload.data(), sizeof answer);
        // Fields of the packed record, copied out before they are compared.
        const uint32_t id = answer.id, status = answer.statusCode;
        const uint8_t transaction = answer.transactionId;
        const uint16_t length = answer.messageLength;
        // The record's id repeats the request number, while the queue message's own ID checked
        // above is the command; for 179 the two differ.
        EXPECT_EQ(id, c.request);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(transaction, c.transaction);
        // Must hold before the next line, which uses length as the end of a range inside
        // messageBuffer.
        ASSERT_EQ(length, c.data.size());
        EXPECT_EQ(std::vector<uint8_t>(answer.messageBuffer, answer.messageBuffer + length), c.data);
    }
    // The second request for the application was answered from the cache the first one wrote.
    char lines[128];
    std::snprintf(lines, sizeof lines, "Orvo Part Number = APP-5\nChecksum = 0x%x\nSize = 0\n", static_cast<unsigned>(app));
    EXPECT_EQ(sandbox.ReadFile("/fs/rwdata/.chksum/apps.cksum"), lines);
    // Two application requests leave one line for reading the partition and one for the answer
    // taken from the cache; a second read would make this count 2.
    EXPECT_EQ(daemon.LogCount("DOZOZO::CRC for /dev/hd0t177 is "), 1u) << daemon.Log();
    EXPECT_EQ(daemon.LogCount("DOZOZO::CRC for partition type 3 is "), 1u) << daemon.Log();
}

}  // namespace
