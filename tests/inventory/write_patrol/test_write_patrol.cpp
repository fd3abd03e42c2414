// The write patrol on a sandbox module: a sparse "/dev/hd0" of a real flash size with the
// accounting record in block 5, and small partition image files "/dev/hd0t177" (active) and
// "/dev/hd0t178" (passive) holding different random bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "inventory/write_patrol/write_patrol.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/wait.h"

namespace {

// Runs the write patrol on sandbox files and checks the accounting record in block 5 and the
// blocks that reach the passive partition. A test makes the device with MakeFlash, adds a record
// with PutBlock5 and the partitions with MakePartitions, runs a pass directly through
// copyPartitionThread or on its own thread, and compares the outcome with Record and
// ExpectPassive. MakeFlash truncates the device, so it has to come before PutBlock5. The patrol's
// state is shared by the whole process, which is why the fixture resets it around each test.
const uint64_t kGiB = 1ull << 30;
const size_t kBlock = 512;
const char* const kActive = "/dev/hd0t177";
const char* const kPassive = "/dev/hd0t178";
const uint32_t kDay = 86400;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The 512-byte record as the device holds it, laid out here byte by byte.
std::string Record(uint32_t sign, uint64_t blocks, uint32_t start) {
    // The zero fill covers bytes 4 to 7 and everything from byte 20 on. Signature, count and start
    // go in low byte first at offsets 0, 8 and 16, so a count of 1000 (0x3E8) puts E8 03 at bytes
    // 8 and 9. Comparing whole records also checks the unused bytes.
    std::string r(kBlock, '\0');
    for (int i = 0; i < 4; ++i) r[i] = static_cast<char>(sign >> (8 * i));
    for (int i = 0; i < 8; ++i) r[8 + i] = static_cast<char>(blocks >> (8 * i));
    for (int i = 0; i < 4; ++i) r[16 + i] = static_cast<char>(start >> (8 * i));
    return r;
}

uint32_t Now() { return static_cast<uint32_t>(time(nullptr)); }

// A patrol starts once per process and a stop request outlasts the test that made it, so tests
// sharing a process depend on the reset. TearDown stops the patrol before resetting its state, and
// the sandbox member is still alive at that point.
class WritePatrolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TIRO_ResetWritePatrolForTests()); }
    void TearDown() override {
        StopWritePatrolThread();
        EXPECT_TRUE(TIRO_ResetWritePatrolForTests());
        TIRO_SetWritePatrolSizeHook(nullptr);
    }

    // A sparse flash device of that length: it occupies almost nothing on the disk.
    void MakeFlash(uint64_t bytes) const {
        const int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        close(fd);
    }
    void PutBlock5(const std::string& record) const {
        const int fd = open(sandbox.Host("/dev/hd0").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, record.data(), record.size(), 5 * kBlock), static_cast<ssize_t>(record.size()));
        close(fd);
    }
    // Gives an empty string when the device is absent or ends before byte 3072, so a short read
    // cannot pass for a record of zeros.
    std::string Block5() const {
        std::string r(kBlock, '\0');
        const int fd = open(sandbox.Host("/dev/hd0").c_str(), O_RDONLY);
        if (fd < 0) return "";
        const ssize_t n = pread(fd, &r[0], r.size(), 5 * kBlock);
        close(fd);
        return n == static_cast<ssize_t>(kBlock) ? r : "";
    }
    // An unreadable record counts as 0, which suits polling while the patrol runs. The copied
    // bytes are taken as they stand, so this needs a little-endian host.
    uint64_t CountInBlock5() const {
        const std::string r = Block5();
        uint64_t v = 0;
        if (r.size() == kBlock) std::memcpy(&v, r.data() + 8, sizeof v);
        return v;
    }
    // Active and passive partitions of `blocks` blocks, each of its own random bytes.
    void MakePartitions(size_t blocks) {
        active = RandomBytes(blocks * kBlock, 1);
        passive = RandomBytes(blocks * kBlock, 2);
        sandbox.WriteFile(kActive, active);
        sandbox.WriteFile(kPassive, passive);
    }
    // Blocks [from, to) of the passive partition now hold the active's, or still their own.
    void ExpectPassive(size_t from, size_t to, bool copied, const std::string& what) const {
        const std::string now = sandbox.ReadFile(kPassive);
        // std::string::compare throws when its start lies past the end, so the length is settled
        // first.
        ASSERT_GE(now.size(), to * kBlock) << what;
        const std::string& want = copied ? active : passive;
        EXPECT_TRUE(now.compare(from * kBlock, (to - from) * kBlock, want, from * kBlock, (to - from) * kBlock) == 0)
            << what << ": blocks " << from << " to " << to << (copied ? " not copied" : " changed");
    }

    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    std::string active;
    std::string passive;
};

// The class follows from the length in whole GiB, and lengths between the accepted ranges give -1:
// 9 GiB less one byte is still class 8, while 9 GiB has no class. Quotas are in KiB; class 8 gets
// 262144 a month and 120 times that, 31457280, for its lifetime.
TEST_F(WritePatrolTest, SizeClassFromTheDeviceLengthSetsTheBudget) {
    const struct Case {
        uint64_t bytes;
        int32_t sizeClass;
        uint64_t monthly, lifetime;
    } cases[] = {
        {4 * kGiB, -1, 0, 0},
        {5 * kGiB, 8, 262144, 31457280},
        {8 * kGiB, 8, 262144, 31457280},
        {9 * kGiB - 1, 8, 262144, 31457280},  // whole GiB: 8
        {9 * kGiB, -1, 0, 0},
        {10 * kGiB, -1, 0, 0},
        {11 * kGiB, 16, 524288, 62914560},
        {16 * kGiB, 16, 524288, 62914560},
        {20 * kGiB, -1, 0, 0},
        {25 * kGiB, 32, 1048576, 125829120},
        {32 * kGiB, 32, 1048576, 125829120},
        {55 * kGiB, 64, 2097152, 251658240},
        {64 * kGiB, 64, 2097152, 251658240},
        {65 * kGiB, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        MakeFlash(c.bytes);  // sparse: st_blocks says almost nothing is there
        // The value 7 marks the globals before each case, to show that a length without a class
        // leaves them untouched.
        g_monthlyquota = 7;
        g_lifetimequota = 7;
        g_writegranularity = 7;
        EXPECT_EQ(ReadPartSizeTypeLocal(), c.sizeClass);
        EXPECT_EQ(SetQuotaForPartSizeType(), c.sizeClass > 0 ? 0 : -1);
        EXPECT_EQ(g_monthlyquota.load(), c.sizeClass > 0 ? c.monthly : 7u);
        EXPECT_EQ(g_lifetimequota.load(), c.sizeClass > 0 ? c.lifetime : 7u);
        EXPECT_EQ(g_writegranularity.load(), c.sizeClass > 0 ? 32u : 7u);
    }
    ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0);
    EXPECT_EQ(ReadPartSizeTypeLocal(), -1);
}

// The sum is done in KiB and doubled into 512-byte blocks. Three months give 3 x 262144 - 200000 /
// 2 = 686432 KiB, or 1372864 blocks. The lifetime quota is compared after the copied amount is
// taken off: 200 months leave 52428800 - 500000 = 51928800 KiB, which is above 31457280, so the
// result is 31457280 - 500000 = 30957280 KiB. Overspending gives a negative result.
TEST_F(WritePatrolTest, RemainingBudgetInBlocks) {
    MakeFlash(8 * kGiB);
    ASSERT_EQ(SetQuotaForPartSizeType(), 0);
    const struct Case {
        const char* name;
        uint32_t months;
        int64_t copied;
        int64_t remaining;
    } cases[] = {
        {"3 months, 200000 blocks copied", 3, 200000, 1372864},
        // 121 x 262144 - 31457000 = 262424 KiB, not above the lifetime quota: kept as it is.
        {"121 months, 62914000 blocks copied", 121, 62914000, 524848},
        {"monthly total above the lifetime quota: lifetime less the copied", 200, 1000000, 61914560},
        {"nothing copied, one month", 1, 0, 524288},
        {"an odd block count rounds toward zero", 1, 3, 524286},
        {"no whole month", 0, 0, 0},
        {"more copied than the months allow", 1, 600000, -75712},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetRemainingBlocksToBeCopied(c.months, c.copied), c.remaining) << c.name;
    }
}

TEST_F(WritePatrolTest, FirstPassSignsBlock5AndCopiesNothing) {
    MakeFlash(8 * kGiB);
    MakePartitions(256);
    const uint32_t before = Now();
    copyPartitionThread(nullptr);
    const uint32_t after = Now();
    const std::string r = Block5();
    ASSERT_EQ(r.size(), kBlock);
    // The explicit length of 16 is needed because the expected text holds zero bytes, at which a
    // plain C string would end.
    EXPECT_EQ(r.substr(0, 16), std::string("\xAF\xBE\xAD\xDE\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    uint32_t start = 0;
    std::memcpy(&start, r.data() + 16, 4);
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    EXPECT_EQ(r.substr(20), std::string(kBlock - 20, '\0'));
    EXPECT_TRUE(log.Contains("Incorrect Signature on Entry, It indicates that we are copying for first time"));
    ExpectPassive(0, 256, false, "first pass");
}

TEST_F(WritePatrolTest, StartBeforeTheTimeFloorIsRewrittenWithTheFloor) {
    MakeFlash(8 * kGiB);
    PutBlock5(Record(WRITE_PATROL_SIGNATURE, 1000, 0));
    copyPartitionThread(nullptr);  // no partition files: the pass ends before copying
    EXPECT_EQ(Block5(), Record(WRITE_PATROL_SIGNATURE, 1000, 1420070450));
}

// A size class is needed even to sign a record, 29 days make no whole month, and one month on 8
// GiB allows 2 x 262144 = 524288 blocks, which the last record has already used. The record must
// stay as it was, byte for byte.
TEST_F(WritePatrolTest, NothingHappensWithoutSizeClassOrBudget) {
    const uint32_t now = Now();
    const struct Case {
        const char* name;
        uint64_t flash;
        std::string record;
    } cases[] = {
        {"4 GiB, unsigned", 4 * kGiB, std::string(kBlock, '\0')},
        {"10 GiB, unsigned", 10 * kGiB, std::string(kBlock, '\0')},
        {"10 GiB, a month of budget", 10 * kGiB, Record(WRITE_PATROL_SIGNATURE, 0, now - 31 * kDay)},
        {"lifetime quota used up", 8 * kGiB, Record(WRITE_PATROL_SIGNATURE, 62914560, now - 400 * kDay)},
        {"29 days since the start", 8 * kGiB, Record(WRITE_PATROL_SIGNATURE, 0, now - 29 * kDay)},
        {"start in the future", 8 * kGiB, Record(WRITE_PATROL_SIGNATURE, 0, now + 40 * kDay)},
        {"month's budget spent", 8 * kGiB, Record(WRITE_PATROL_SIGNATURE, 524288, now - 31 * kDay)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFlash(c.flash);
        MakePartitions(128);
        PutBlock5(c.record);
        copyPartitionThread(nullptr);
        EXPECT_EQ(Block5(), c.record);
        ExpectPassive(0, 128, false, c.name);
    }
}

// A month of budget after `copied` blocks leaves exactly `remaining` blocks for this pass.
uint64_t CopiedLeaving(uint64_t remaining) { return 2 * 262144 - remaining; }

// A start 31 days back gives one month's budget, 524288 blocks, and copying resumes at the count
// modulo the partition's length. In the second case 524288 - 1088 = 523200, and 523200 mod 1024 =
// 960, so one chunk of 64 reaches the end and sixteen more cover the partition from block 0. In
// the third, 40 blocks reach the end and 288 of the budget remain, which take five chunks, the
// last running 32 blocks over.
TEST_F(WritePatrolTest, CopyResumesAtTheCountWrapsAtTheEndAndNeverPassesIt) {
    const struct Case {
        const char* name;
        size_t blocks;
        uint64_t copied;
        uint64_t written;  // the pass's last chunk may pass the budget
        std::vector<std::pair<size_t, size_t>> copiedRanges;
        std::vector<std::pair<size_t, size_t>> keptRanges;
    } cases[] = {
        {"budget to spare: one whole copy from block 0", 1024, CopiedLeaving(1024), 1024, {{0, 1024}}, {}},
        {"960 of 1024: on at 960, then from 0", 1024, CopiedLeaving(1088), 1088, {{0, 1024}}, {}},
        // 523960 mod 1000 = 960: 40 blocks to the end, then 0 to 320 (328 left, five chunks).
        {"an odd partition: the chunk before the end is cut", 1000, 523960, 40 + 5 * 64, {{960, 1000}, {0, 320}},
         {{320, 960}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFlash(8 * kGiB);
        MakePartitions(c.blocks);
        const uint32_t start = Now() - 31 * kDay;
        PutBlock5(Record(WRITE_PATROL_SIGNATURE, c.copied, start));
        copyPartitionThread(nullptr);
        EXPECT_EQ(Block5(), Record(WRITE_PATROL_SIGNATURE, c.copied + c.written, start));
        for (const auto& r : c.copiedRanges) ExpectPassive(r.first, r.second, true, c.name);
        for (const auto& r : c.keptRanges) ExpectPassive(r.first, r.second, false, c.name);
        EXPECT_EQ(sandbox.ReadFile(kPassive).size(), c.blocks * kBlock) << "nothing written past the end";
    }
}

TEST_F(WritePatrolTest, UnreadableRecordIsNotSigned) {
    // The hook supplies a size class that a 1024-byte file could not give. Without it the pass
    // would end before it tried to read the record.
    TIRO_SetWritePatrolSizeHook([] { return 8 * kGiB; });
    MakePartitions(128);
    // A device that ends before block 5.
    sandbox.WriteFile("/dev/hd0", std::string(1024, '\0'));
    copyPartitionThread(nullptr);
    EXPECT_EQ(sandbox.ReadFile("/dev/hd0"), std::string(1024, '\0'));
    uint32_t sign = 1;
    uint64_t blocks = 2;
    uint32_t start = 3;
    EXPECT_EQ(ReadAccountingInfo(&sign, &blocks, &start), -1);
    EXPECT_EQ(sign, 1u);
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(start, 3u);
    // No device at all: nothing is made.
    ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0);
    copyPartitionThread(nullptr);
    EXPECT_FALSE(sandbox.Exists("/dev/hd0"));
    EXPECT_EQ(TIRO_SignPart(), -1);
    ExpectPassive(0, 128, false, "unreadable record");
}

// The system date as a `date` program on PATH prints it.
class FakeDate {
public:
    // The script's directory goes in front of PATH, so it is found before the system's date, and
    // the old PATH follows to keep other programs reachable. The output text is a printf format
    // inside single quotes, so it may hold neither a quote nor a percent sign. m_dir must stay
    // declared before m_path, whose initializer uses it.
    FakeDate(const tiro_test::SandboxRoot& sandbox, const std::string& output)
        : m_dir(sandbox.host() + "/fakebin"),
          m_path("PATH", (m_dir + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str()) {
        sandbox.MakeDir("/fakebin");
        sandbox.WriteFile("/fakebin/date", "#!/bin/sh\nprintf '" + output + "'\n");
        chmod((m_dir + "/date").c_str(), 0755);
    }

private:
    std::string m_dir;
    tiro_test::ScopedSetting m_path;
};

TEST_F(WritePatrolTest, CurrentTimeTakesTheDateFromTheSystemDate) {
    const struct Case {
        const char* text;
        int year, month, day;
    } cases[] = {
        {"2023-05-17\\n", 2023, 5, 17},
        {"2000-02-29\\n", 2000, 2, 29},
        {"2024-02-30\\n", 2024, 3, 1},  // counts on into the next month, as the C library does
        {"2023-13-01\\n", 2024, 1, 1},
        {"2023-01-00\\n", 2022, 12, 31},
        {"2106-02-05\\n", 2106, 2, 5},  // the last days a 32-bit count holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeDate date(sandbox, c.text);
        const time_t present = time(nullptr);
        const time_t converted = static_cast<time_t>(ConvertCurrentTimeTo_time_t());
        struct tm got, now;
        localtime_r(&converted, &got);
        localtime_r(&present, &now);
        EXPECT_EQ(got.tm_year + 1900, c.year);
        EXPECT_EQ(got.tm_mon + 1, c.month);
        EXPECT_EQ(got.tm_mday, c.day);
        // The date comes from the program but the time of day from the local clock, so the time
        // alone needs a tolerance.
        const int secondsOfDay = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
        EXPECT_NEAR(got.tm_hour * 3600 + got.tm_min * 60 + got.tm_sec, secondsOfDay, 5);
    }
    {
        // A module in 2023 with a never-signed record signs it with that time.
        FakeDate date(sandbox, "2023-05-17\\n");
        const uint32_t converted = ConvertCurrentTimeTo_time_t();
        MakeFlash(8 * kGiB);
        copyPartitionThread(nullptr);
        const std::string r = Block5();
        ASSERT_EQ(r.size(), kBlock);
        uint32_t start = 0;
        std::memcpy(&start, r.data() + 16, 4);
        EXPECT_EQ(r.substr(0, 4), "\xAF\xBE\xAD\xDE");
        EXPECT_NEAR(static_cast<double>(start), static_cast<double>(converted), 5.0);
    }
    // Text that is no full date, or a day outside an unsigned 32-bit time, gives 0. That range
    // ends on 7 February 2106 UTC, so 5 February fits and 8 February does not, whatever the time
    // zone; 30 December 1969 is before the epoch everywhere.
    for (const char* text :
         {"garbage\\n", "", "2023-05\\n", "1969-12-30\\n", "2106-02-08\\n", "99999999999-01-01\\n"}) {
        SCOPED_TRACE(text);
        FakeDate date(sandbox, text);
        EXPECT_EQ(ConvertCurrentTimeTo_time_t(), 0u);
    }
    {
        // A clock before the floor (or no clock): the record stays unsigned.
        FakeDate date(sandbox, "2014-06-01\\n");
        // A signed record with an old start is raised to the floor, but an unsigned one is not
        // signed while the clock is below it.
        MakeFlash(8 * kGiB);
        copyPartitionThread(nullptr);
        EXPECT_EQ(Block5(), std::string(kBlock, '\0'));
    }
}

// The names of this process's threads.
std::vector<std::string> ThreadNames() {
    // Linux keeps each thread's name in a comm file ending in a line feed, which strcspn cuts off.
    // A thread may end between readdir and fopen, so a file that does not open is skipped.
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = fopen((std::string("/proc/self/task/") + e->d_name + "/comm").c_str(), "r");
        if (f == nullptr) continue;
        char name[32] = {};
        if (fgets(name, sizeof name, f) != nullptr) names.push_back(std::string(name, strcspn(name, "\n")));
        fclose(f);
    }
    closedir(dir);
    return names;
}

TEST_F(WritePatrolTest, StopsFromSeveralThreadsReturnAfterTheChunkInFlight) {
    MakeFlash(8 * kGiB);
    MakePartitions(1024);
    const uint32_t start = Now() - 31 * kDay;
    PutBlock5(Record(WRITE_PATROL_SIGNATURE, 0, start));  // a month's budget: far more than one pass takes here
    ASSERT_EQ(StartWritePatrolThread(), 0);
    // Waiting for 128 blocks, which is two chunks, makes the stops land in the middle of a running
    // copy.
    ASSERT_TRUE(tiro_test::WaitUntil([&] { return CountInBlock5() >= 128; }, 10000));
    const std::vector<std::string> names = ThreadNames();
    // The name has fifteen characters, the most Linux allows for a thread.
    EXPECT_NE(std::find(names.begin(), names.end(), "TIROWritePatrol"), names.end());

    std::atomic<int> returned{0};
    std::vector<uint64_t> countOnReturn(3);
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 3; ++i) {
        stoppers.emplace_back([&, i] {
            StopWritePatrolThread();
            countOnReturn[i] = CountInBlock5();
            ++returned;
        });
    }
    for (std::thread& t : stoppers) t.join();
    EXPECT_EQ(returned.load(), 3);
    const uint64_t stoppedAt = CountInBlock5();
    for (uint64_t c : countOnReturn) EXPECT_EQ(c, stoppedAt) << "a stop returned before the patrol ended";
    // Once the copy has wrapped, the count is no longer the boundary between copied and untouched
    // blocks that the checks below rely on.
    ASSERT_LT(stoppedAt, 1024u) << "the pass went round the partition before the stop";
    EXPECT_EQ(stoppedAt % 64, 0u);

    // Every block the record counts is on the passive partition, and nothing beyond.
    ExpectPassive(0, stoppedAt, true, "counted chunks");
    ExpectPassive(stoppedAt, 1024, false, "after the stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(CountInBlock5(), stoppedAt) << "copied after the stop";
    EXPECT_EQ(Block5(), Record(WRITE_PATROL_SIGNATURE, stoppedAt, start));

    StopWritePatrolThread();  // again: at once
    EXPECT_EQ(StartWritePatrolThread(), 1) << "once per process";
}

TEST_F(WritePatrolTest, StopBeforeAnyChunkCopiesNothingAndStopWithoutPatrolReturns) {
    StopWritePatrolThread();  // no patrol ever started
    MakeFlash(8 * kGiB);
    MakePartitions(256);
    const uint32_t start = Now() - 31 * kDay;
    PutBlock5(Record(WRITE_PATROL_SIGNATURE, 0, start));
    // The stop request stays for the process's life: a patrol started later copies nothing.
    ASSERT_EQ(StartWritePatrolThread(), 0);
    // The patrol thread finds the stop request already set and ends without a chunk. This call
    // waits for that end, so the record can be checked at once.
    StopWritePatrolThread();
    EXPECT_EQ(Block5(), Record(WRITE_PATROL_SIGNATURE, 0, start));
    ExpectPassive(0, 256, false, "stopped before the first chunk");
}

}  // namespace
