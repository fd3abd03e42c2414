// The write patrol seen from outside the daemon: block 5 of "/dev/hd0" and the two partitions.
#include "tools/simulator/patrol_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "inventory/write_patrol/write_patrol.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/mmcfg.h"
#include "tools/simulator/vehicle_clock.h"

namespace sim {
namespace {

// Watches a background copy only through what it leaves in storage: an accounting record in one
// device block and the contents of two partition images. PrepareAgedPatrol lays down a starting
// state in which progress can be seen, and PlayWritePatrol publishes the vehicle clock and then
// polls the record. ShowWritePatrolStopped keeps the record it reads in g_stopped, and
// ShowWritePatrolFrozen compares a later reading with it, so the two must run in that order.
// Without the aged option only the signature and a fresh, empty budget are checked.
const uint32_t kSignature = WRITE_PATROL_SIGNATURE;
const size_t kBlock = 512;
const uint32_t kAgedDays = 31;
const int kAnswerMs = 5000;
const int kSampleMs = 1000;
const int kSamples = 3;

// The other fields mean something only when read is true; start is in seconds, as time() counts
// them.
struct Record {
    bool read = false;
    uint32_t sign = 0;
    uint64_t blocks = 0;
    uint32_t start = 0;
};

// Read with the daemon's own reader, on the sandbox's device.
Record ReadRecord() {
    Record r;
    r.read = ReadAccountingInfo(&r.sign, &r.blocks, &r.start) == 0;
    return r;
}

std::string LocalTime(uint32_t t) {
    const time_t when = static_cast<time_t>(t);
    struct tm local;
    // The "?" remains when the time cannot be converted.
    char text[32] = "?";
    if (localtime_r(&when, &local) != nullptr) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Describe(const Record& r) {
    // A failed read is reported first, so that it is not mistaken for an unsigned block.
    if (!r.read) return "block 5 of /dev/hd0 cannot be read";
    if (r.sign != kSignature) return Format("block 5 of /dev/hd0: not signed (0x%08X)", static_cast<unsigned>(r.sign));
    return Format("block 5 of /dev/hd0: {0x%08X, %llu blocks copied, budget started %s}", static_cast<unsigned>(r.sign),
                  static_cast<unsigned long long>(r.blocks), LocalTime(r.start).c_str());
}

bool Partitions(std::string* active, std::string* passive) {
    char a[128] = {};
    char p[128] = {};
    // On failure the caller's strings are left as they were.
    if (mmc_get_active_part(a, p, sizeof a) != 0) return false;
    *active = a;
    *passive = p;
    return true;
}

// The whole file ("" when it cannot be read).
std::string ReadModuleFile(const std::string& modulePath) {
    std::string content;
    const plat::FilePtr in = plat::FOpen(modulePath, "rb");
    if (in) (void)plat::ReadToEnd(in.get(), content, content.max_size());
    return content;
}

// Leading 512-byte blocks in which the passive partition holds what the active one does; *total
// is the active partition's length in blocks.
uint64_t MatchingBlocks(const std::string& active, const std::string& passive, uint64_t* total) {
    const std::string a = ReadModuleFile(active);
    const std::string p = ReadModuleFile(passive);
    *total = a.size() / kBlock;
    uint64_t n = 0;
    // A block counts only when it lies wholly inside both images, so 1300 bytes give at most 2
    // blocks and the last 276 bytes are not compared. The total above is rounded down in the same
    // way.
    while ((n + 1) * kBlock <= a.size() && (n + 1) * kBlock <= p.size() &&
           a.compare(n * kBlock, kBlock, p, n * kBlock, kBlock) == 0) {
        ++n;
    }
    return n;
}

// Sleeps up to ms within the scenario's time; false when no time was left.
bool Pause(Context& ctx, int ms) {
    const int wait = ctx.Budget(ms);
    if (wait <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    // A shortened pause also returns false: with 400 ms left of 1000 it sleeps those 400, after
    // which the caller's RequireTime finds the deadline reached.
    return wait == ms;
}

}  // namespace

bool PrepareAgedPatrol() {
    std::string active, passive;
    if (!Partitions(&active, &passive)) {
        Say("!! cannot name the active partition");
        return false;
    }
    // Every block of the active image says which it is; the passive one stays all zeros.
    const plat::Fd image = plat::Open(active, O_WRONLY);
    // The offset of the end is the image's size. An image that cannot be opened gives -1, and the
    // check below rejects that as well as an empty one.
    const off_t size = image ? ::lseek(image.get(), 0, SEEK_END) : -1;
    bool ok = size > 0;
    char block[kBlock];
    for (off_t at = 0; ok && at + static_cast<off_t>(kBlock) <= size; at += kBlock) {
        std::memset(block, '.', sizeof block);
        // The block number makes each block different, so a block copied to the wrong place does
        // not compare equal.
        const int n = std::snprintf(block, sizeof block, "%s block %lld\n", active.c_str(),
                                    static_cast<long long>(at / static_cast<off_t>(kBlock)));
        // Replaces the terminating zero that snprintf wrote, leaving no zero byte in the block.
        // The index stays in range because the name comes from a 128-byte buffer.
        block[n] = '.';
        ok = ::pwrite(image.get(), block, sizeof block, at) == static_cast<ssize_t>(sizeof block);
    }
    if (!ok) {
        Say("!! cannot write the active partition image " + active);
        return false;
    }
    // 31 days are 31 * 86400 = 2678400 seconds before now.
    if (WriteAccountingInfo(0, static_cast<uint32_t>(time(nullptr)) - kAgedDays * 86400u) != 0) {
        Say("!! cannot write block 5 of /dev/hd0");
        return false;
    }
    Say(Format("aged write patrol: %s, %s filled, %s empty", Describe(ReadRecord()).c_str(), active.c_str(),
               passive.c_str()));
    return true;
}

void PlayWritePatrol(Context& ctx) {
    if (!ctx.options().agedPatrol) {
        ctx.Step("vehicle clock: the first date starts the write patrol, which signs block 5 of /dev/hd0");
        Say("   " + Describe(ReadRecord()));
        PublishVehicleClock(ctx);
        // The wait is capped by the scenario's remaining time, so RequireTime below can tell a
        // missing signature from a scenario that ran out of time.
        const long long until = NowMs() + ctx.Budget(kAnswerMs);
        Record r = ReadRecord();
        while (r.sign != kSignature && NowMs() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r = ReadRecord();
        }
        if (r.sign != kSignature) ctx.RequireTime("the signature in block 5");
        if (!ctx.Expect(r.sign == kSignature, "TIROWritePatrol signed block 5")) return;
        Say("   " + Describe(r));
        // Computed in long long, so a start slightly later than now gives a small negative age
        // instead of wrapping to a huge one.
        const long long age = static_cast<long long>(time(nullptr)) - r.start;
        ctx.Expect(r.blocks == 0, "no block copied by the first pass");
        ctx.Expect(age >= -60 && age <= 60, "the budget starts now");
        return;
    }
    std::string active, passive;
    Partitions(&active, &passive);
    ctx.Step("vehicle clock: the first date starts the write patrol, which copies " + active + " onto " + passive);
    Say("   " + Describe(ReadRecord()));
    PublishVehicleClock(ctx);
    // Starting from 0 means that the first sample must already show copied blocks.
    uint64_t last = 0;
    int grew = 0;
    for (int i = 0; i < kSamples; ++i) {
        if (!Pause(ctx, kSampleMs)) ctx.RequireTime("the count in block 5 growing");
        const Record r = ReadRecord();
        Say("   " + Describe(r));
        // Each sample must exceed the one before: counts of 100, 250 and 400 give 3 and pass,
        // while 100, 100 and 400 give 2 and fail.
        if (r.sign == kSignature && r.blocks > last) ++grew;
        last = r.blocks;
    }
    ctx.Expect(grew == kSamples, "the count in block 5 grows as the patrol copies");
}

namespace {
// Block 5 as the download entry's stop left it (the scenario's thread only).
Record g_stopped;
// Tells whether g_stopped holds a real reading; ShowWritePatrolFrozen does nothing while it is
// false.
bool g_stoppedSeen = false;
}  // namespace

void ShowWritePatrolStopped(Context& ctx) {
    ctx.Step("write patrol: the stick's download entry has stopped it");
    if (!ctx.Expect(ctx.WaitForDaemonLog("Entering downloading, Cancelling Write Patrol", ctx.Budget(kAnswerMs)),
                    "the sDownload entry stopped the write patrol")) {
        return;
    }
    if (!ctx.options().agedPatrol) {
        // This path leaves g_stoppedSeen false, as there is no copy whose progress could be
        // compared later.
        Say("   it had ended after signing; " + Describe(ReadRecord()));
        return;
    }
    // The passive partition is compared at once: the installation that follows the copy writes it.
    g_stopped = ReadRecord();
    g_stoppedSeen = true;
    std::string active, passive;
    Partitions(&active, &passive);
    uint64_t total = 0;
    const uint64_t matching = MatchingBlocks(active, passive, &total);
    Say("   " + Describe(g_stopped) + " at the stop");
    Say(Format("   %s now holds the first %llu blocks of %s", passive.c_str(),
               static_cast<unsigned long long>(matching), active.c_str()));
    // The count is capped at the image's length: 5000 counted blocks of a 4096-block image must
    // match in 4096. Equality also fails when more blocks match than were counted, which works
    // because the prepared active blocks differ from the empty ones. Requiring a count above 0
    // rules out a match of nothing with nothing.
    ctx.Expect(g_stopped.blocks > 0 && matching == std::min(g_stopped.blocks, total),
               "the passive partition holds exactly the counted blocks");
}

void ShowWritePatrolFrozen(Context& ctx) {
    if (!ctx.options().agedPatrol || !g_stoppedSeen) return;
    ctx.Step("write patrol: nothing copied since the stop");
    const Record later = ReadRecord();
    Say("   " + Describe(later) + ", frozen");
    // Tests for equality, so a record set back to a smaller count fails too.
    ctx.Expect(later.blocks == g_stopped.blocks, "no block copied after the stop");
}

}  // namespace sim
