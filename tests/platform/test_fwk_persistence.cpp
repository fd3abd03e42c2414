// The persistence service: whole records, size checks, and records that survive a writer killed
// with SIGKILL in the middle of its writes.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fwk.h"
#include "tests/platform/fwk_test_util.h"
#include "tests/support/sandbox.h"

namespace {

// Runs the persistence calls against a sandboxed file system. Records go out through a sender
// opened on NS_NPPService and are read back by publisher, name and exact size. StoredRecords looks
// at the files underneath, which lets the tests count, damage or delete a record without going
// through the service. The last test adds a second process that publishes in a loop, and checks
// what a reader finds after its death.
constexpr const char* kRecord = "TIRO/TIRO_ImmediatePersistentNotification01";

class FwkPersistence : public ::testing::Test {
protected:
    void SetUp() override { nps = McOpenSender("NS_NPPService"); }
    void TearDown() override { McClose(nps); }
    // Being a member, the sandbox exists before SetUp opens the sender and outlasts the McClose in
    // TearDown.
    tiro_test::SandboxRoot root;
    HMCSENDER nps = nullptr;
};

// Every file the service keeps (records and anything else it left there).
std::vector<std::string> StoredRecords(const tiro_test::SandboxRoot& root) {
    std::vector<std::string> out;
    for (const auto& f : root.ListFiles())
        if (f.rfind("/var/nps/", 0) == 0) out.push_back(f);
    return out;
}

TEST_F(FwkPersistence, StoresWholeRecordsAndReadsOnlyTheStoredSize) {
    std::vector<uint8_t> rec(216, 0);
    rec[0] = 5;
    rec[4] = 11;
    ASSERT_EQ(NPPublishNotification(nps, "ZURIDIZ_ORA", kRecord, rec.data(), 216), FWK_SUCCESS);
    // One changed byte tells the second record from the first, so the comparison below fails if
    // the read gives the older one.
    rec[0] = 6;
    ASSERT_EQ(NPPublishNotification(nps, "ZURIDIZ_ORA", kRecord, rec.data(), 216), FWK_SUCCESS);

    std::vector<uint8_t> back(216, 0xEE);
    ASSERT_EQ(NPSynchronousReadPersistentData("ZURIDIZ_ORA", kRecord, back.data(), 216, 1), FWK_SUCCESS);
    EXPECT_EQ(back, rec) << "the latest record";

    // Another size, another name or another publisher: failure, the buffer untouched.
    struct Case {
        const char* publisher;
        const char* name;
        uint32_t size;
    };
    // 215 and 217 sit on either side of the stored 216: neither a shorter nor a longer read may
    // succeed.
    for (const Case& c : {Case{"ZURIDIZ_ORA", kRecord, 215}, Case{"ZURIDIZ_ORA", kRecord, 217},
                          Case{"ZURIDIZ_ORA", "TIRO/TIRO_ImmediatePersistentNotification04", 216},
                          Case{"HMI_MID", kRecord, 216}}) {
        // The buffer is longer than the largest size asked for, so a write past the end of the
        // request would show as well.
        std::vector<uint8_t> untouched(300, 0xEE);
        EXPECT_NE(NPSynchronousReadPersistentData(c.publisher, c.name, untouched.data(), c.size, 1), FWK_SUCCESS)
            << c.publisher << " " << c.name << " " << c.size;
        EXPECT_EQ(untouched, std::vector<uint8_t>(300, 0xEE));
    }
    EXPECT_EQ(StoredRecords(root).size(), 1u) << "one file per record, no temporary left";
}

TEST_F(FwkPersistence, RefusesWritesNotMadeThroughThePersistenceService) {
    // The receiver gives HMI_MID a queue, so the first refusal concerns a sender to another
    // destination; the null sender is a case of its own.
    HMCRECEIVER r = McOpenReceiver("HMI_MID");
    HMCSENDER other = McOpenSender("HMI_MID");
    const char data[4] = {1, 2, 3, 4};
    EXPECT_NE(NPPublishNotification(other, "ZURIDIZ_ORA", kRecord, data, 4), FWK_SUCCESS);
    EXPECT_NE(NPPublishNotification(nullptr, "ZURIDIZ_ORA", kRecord, data, 4), FWK_SUCCESS);
    EXPECT_NE(NPPublishNotification(nps, "ZURIDIZ_ORA", kRecord, nullptr, 4), FWK_SUCCESS);
    EXPECT_NE(McSend(nps, "ZURIDIZ_ORA", 1, 4, data), FWK_SUCCESS) << "the service takes records, not messages";
    McClose(other);
    McCloseReceiver(r);
    EXPECT_TRUE(StoredRecords(root).empty());
}

TEST_F(FwkPersistence, DamagedRecordIsNotReturned) {
    std::vector<uint8_t> rec(508, 0x5A);
    ASSERT_EQ(NPPublishNotification(nps, "ZURIDIZ_ORA", kRecord, rec.data(), 508), FWK_SUCCESS);
    const auto files = StoredRecords(root);
    ASSERT_EQ(files.size(), 1u);
    {
        std::fstream f(root.Host(files[0]), std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites one byte in place, ten from the end, so the file keeps its length. Zero
        // differs from the 0x5A that fills the record.
        f.seekp(-10, std::ios::end);
        f.put('\x00');
    }
    std::vector<uint8_t> back(508, 0);
    // Publisher, name and size all match what was stored, which leaves the changed byte as the
    // reason to refuse.
    EXPECT_NE(NPSynchronousReadPersistentData("ZURIDIZ_ORA", kRecord, back.data(), 508, 1), FWK_SUCCESS);
}

TEST_F(FwkPersistence, RegistrationAndCategory) {
    EXPECT_NE(FwkNPSetPersistentNotfnType(nullptr, "TIRO/NeverRegistered", 16), FWK_SUCCESS) << "not registered";
    ASSERT_EQ(FwkNPRegisterImmediatePersistNotification(nullptr, "TIRO/TIRO_ImmediatePersistentNotification03", 508, 1),
              FWK_SUCCESS);
    EXPECT_EQ(FwkNPSetPersistentNotfnType(nullptr, "TIRO/TIRO_ImmediatePersistentNotification03", 16), FWK_SUCCESS);
    EXPECT_NE(FwkNPRegisterImmediatePersistNotification(nullptr, "", 508, 1), FWK_SUCCESS);
    EXPECT_NE(FwkNPRegisterImmediatePersistNotification(nullptr, "TIRO/Zero", 0, 1), FWK_SUCCESS);
}

// A writer publishes records of 4,111 bytes in a loop (record i is the byte i mod 256 throughout)
// and is killed at random moments; the record read back is always one whole record.
TEST_F(FwkPersistence, RecordSurvivesAWriterKilledMidWrite) {
    // The fixed seed repeats the same delays in each run, though the point where the kill lands
    // still depends on scheduling.
    std::mt19937 rng(12345);
    std::vector<uint8_t> back(4111);
    for (int round = 0; round < 25; ++round) {
        // Start from nothing, so that the wait below sees a record of this round's writer.
        for (const auto& f : StoredRecords(root)) ::unlink(root.Host(f).c_str());
        fwk_test::PeerProcess writer("persist-loop", {"ZURIDIZ_ORA", kRecord, "4111"});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A successful read proves that the writer has published at least once. Running into the
        // deadline is not reported here; the read after the kill then fails.
        while (NPSynchronousReadPersistentData("ZURIDIZ_ORA", kRecord, back.data(), 4111, 1) != FWK_SUCCESS &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Waits 0 to 19,999 microseconds, to spread the kills over different points of the write
        // loop.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        writer.Signal(SIGKILL);
        // 128 + 9 = 137 means ended by SIGKILL, not by an exit of its own.
        ASSERT_EQ(writer.Wait(), 128 + SIGKILL) << "round " << round;

        // Clears what the waiting loop read, so the check below sees only bytes delivered after
        // the kill.
        std::fill(back.begin(), back.end(), 0);
        ASSERT_EQ(NPSynchronousReadPersistentData("ZURIDIZ_ORA", kRecord, back.data(), 4111, 1), FWK_SUCCESS)
            << "round " << round;
        // Each record repeats a single byte, so a mix of two successive records differs from
        // back[0] somewhere.
        for (size_t i = 1; i < back.size(); ++i) ASSERT_EQ(back[i], back[0]) << "torn at byte " << i << " round " << round;
    }
}

}  // namespace
