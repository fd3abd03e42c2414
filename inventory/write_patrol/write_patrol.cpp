// The write patrol: one paced pass per process that rewrites the passive application partition
// from the active one within the flash's write budget, accounted in block 5 of "/dev/hd0".
#include "inventory/write_patrol/write_patrol.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/command_utils.h"
#include "common/local_time.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/nslog.h"
#include "platform/qnx.h"
#include "platform/thread.h"

std::atomic<uint64_t> g_monthlyquota{0};
std::atomic<uint64_t> g_lifetimequota{0};
std::atomic<uint64_t> g_writegranularity{0};

namespace {

const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneWarning = 30;
const unsigned kZoneError = 31;
const unsigned kZoneAccounting = 54;

const char* const kFlashDevice = "/dev/hd0";
const char* const kThreadName = "TIROWritePatrol";
const size_t kBlockSize = 512;
const size_t kPartitionNameSize = 128;
const unsigned kChunkPauseUs = 50000;

// The budget of each flash size class (KiB); the class covers the whole GiB from min to max.
struct QuotaRow {
    int32_t sizeClass;
    uint64_t minGiB;
    uint64_t maxGiB;
    uint64_t monthlyKiB;
    uint64_t lifetimeKiB;
    uint64_t chunkKiB;
};
const QuotaRow kQuotas[] = {
    {8, 5, 8, 262144, 31457280, 32},
    {16, 11, 16, 524288, 62914560, 32},
    {32, 25, 32, 1048576, 125829120, 32},
    {64, 55, 64, 2097152, 251658240, 32},
};

// The accounting record, little-endian at fixed offsets.
const size_t kSignOffset = 0;
const size_t kBlocksOffset = 8;
const size_t kStartOffset = 16;

// Date fields beyond this are no date the record can hold.
const long kYearBound = 100000;

void PutLe(uint8_t* at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

// The patrol thread's life, shared by the starter, the thread and every stopper. One stopper
// joins the thread; the others wait for it. A thread that ends with no stopper waiting detaches
// itself, so that nothing of it stays behind in a process that never stops it.
enum class PatrolState { kNotStarted, kRunning, kEnded };

std::mutex g_patrolMutex;
std::condition_variable g_patrolEnded;
PatrolState g_patrolState = PatrolState::kNotStarted;
bool g_joinerWaiting = false;
pthread_t g_copyPartition;
// Set once by the first stop request and never cleared in the process.
std::atomic<uint8_t> g_CancelEnabled{0};

std::mutex g_sizeHookMutex;
WritePatrolSizeHook g_sizeHook;

// The device size the class is taken from: the hook's for tests, else the real size of the
// device (for a sparse image, its length, not the blocks it occupies). false when the device
// cannot be examined.
bool FlashDeviceBytes(uint64_t* bytes) {
    WritePatrolSizeHook hook;
    {
        std::lock_guard<std::mutex> lock(g_sizeHookMutex);
        hook = g_sizeHook;
    }
    if (hook) {
        *bytes = hook();
        return true;
    }
    struct stat st;
    if (plat::Stat(kFlashDevice, &st) != 0) {
        perror("stat");
        return false;
    }
    *bytes = plat::DeviceSize(kFlashDevice);
    return true;
}

void* PatrolThreadMain(void* arg) {
    copyPartitionThread(arg);
    std::lock_guard<std::mutex> lock(g_patrolMutex);
    if (!g_joinerWaiting) {
        pthread_detach(pthread_self());
        g_patrolState = PatrolState::kEnded;
        g_patrolEnded.notify_all();
    }
    return nullptr;
}

// Copies chunks of the active partition onto the passive one from `block`, accounting each in
// the record, until `remaining` blocks are written, a stop is requested or a transfer fails.
void CopyChunks(int active, int passive, uint64_t partitionBlocks, uint64_t block, uint64_t chunk,
                uint64_t blocksCopied, int64_t remaining, uint32_t firstStartedTime, uint8_t* buffer) {
    uint64_t done = 0;
    while (g_CancelEnabled.load() == 0) {
        // A chunk never reaches past the end of the partition: the last one before the end is
        // cut short, and the copy goes on at block 0.
        const uint64_t count = std::min(chunk, partitionBlocks - block);
        std::memset(buffer, 0, count * kBlockSize);
        const int n = static_cast<int>(count);
        const unsigned at = static_cast<unsigned>(block);
        // A short transfer ends the pass as a failed one does: the count holds only blocks written.
        if (readblock(active, kBlockSize, at, n, buffer) != n) {
            TIRO_LOG(kZoneError, "readblock of %d blocks at block %u of the active partition failed", n, at);
            break;
        }
        if (writeblock(passive, kBlockSize, at, n, buffer) != n) {
            TIRO_LOG(kZoneError, "writeblock of %d blocks at block %u of the passive partition failed", n, at);
            break;
        }
        fsync(passive);
        WriteAccountingInfo(blocksCopied + done + count, firstStartedTime);
        usleep(kChunkPauseUs);
        block = block + count < partitionBlocks ? block + count : 0;
        done += count;
        if (done >= static_cast<uint64_t>(remaining) || g_CancelEnabled.load() != 0) break;
    }
}

// The copy itself, once the budget allows `remaining` blocks.
void CopyWithinBudget(uint64_t blocksCopied, int64_t remaining, int32_t months, uint32_t firstStartedTime) {
    char active[kPartitionNameSize] = {};
    char passive[kPartitionNameSize] = {};
    if (TIRO_Get_Active_Part_ProdHW(active, passive) != FWK_SUCCESS) return;
    TIRO_LOG(kZoneAccounting, "remainingBlocks: %lld\n", static_cast<long long>(remaining));
    TIRO_LOG(kZoneAccounting, "noOfMonths after = %d\n", static_cast<int>(months));
    TIRO_LOG(kZoneInfo, "Active Partiton: %s\n", active);
    TIRO_LOG(kZoneInfo, "Passive Partiton: %s\n", passive);
    const uint64_t chunk = std::min<uint64_t>(g_writegranularity.load() * 2, static_cast<uint64_t>(remaining));

    const plat::Fd src = plat::Open(active, O_RDONLY);
    const plat::Fd dst = plat::Open(passive, O_WRONLY);
    if (!src || !dst) {
        TIRO_LOG(kZoneError, "Cannot open the partitions %s and %s", active, passive);
        return;
    }
    // The partition's real length in 512-byte blocks: for an image file its size, for a device
    // what the device reports.
    const uint64_t partitionBlocks = plat::DeviceSize(active) / kBlockSize;
    if (partitionBlocks == 0 || chunk == 0) {
        TIRO_LOG(kZoneError, "The active partition %s holds no block to copy", active);
        return;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk * kBlockSize]);
    if (!buffer) {
        TIRO_LOG(kZoneError, "No memory for a copy chunk of %llu blocks", static_cast<unsigned long long>(chunk));
        return;
    }
    // The copy goes on where the whole-life count points inside the partition.
    const uint64_t block = static_cast<uint32_t>(blocksCopied) % partitionBlocks;
    CopyChunks(src.get(), dst.get(), partitionBlocks, block, chunk, blocksCopied, remaining, firstStartedTime,
               buffer.get());
}

}  // namespace

int StartWritePatrolThread() {
    TIRO_LOG(kZoneTrace, "+");
    std::lock_guard<std::mutex> lock(g_patrolMutex);
    if (g_patrolState != PatrolState::kNotStarted) {
        TIRO_LOG(kZoneWarning, "%s runs once per process life: not started again", kThreadName);
        return 1;
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, PatrolThreadMain, nullptr);
    if (rc != 0) {
        TIRO_LOG(kZoneError, "Can't create TIROWritePatrol Thread - Error[%s]", strerror(rc));
        return 1;
    }
    g_copyPartition = thread;
    g_patrolState = PatrolState::kRunning;
    const int named = plat::SetThreadName(thread, kThreadName);
    if (named != 0) TIRO_LOG(kZoneError, "Can't set thread name for TIROWritePatrol - Error[%s]", strerror(named));
    TIRO_LOG(kZoneTrace, "-");
    return 0;
}

void StopWritePatrolThread() {
    TIRO_LOG(kZoneTrace, "+");
    g_CancelEnabled.store(1);
    std::unique_lock<std::mutex> lock(g_patrolMutex);
    if (g_patrolState == PatrolState::kRunning && !g_joinerWaiting) {
        g_joinerWaiting = true;
        const pthread_t thread = g_copyPartition;
        lock.unlock();
        pthread_join(thread, nullptr);
        lock.lock();
        g_joinerWaiting = false;
        g_patrolState = PatrolState::kEnded;
        g_patrolEnded.notify_all();
    } else {
        g_patrolEnded.wait(lock, [] { return g_patrolState != PatrolState::kRunning; });
    }
    TIRO_LOG(kZoneTrace, "-");
}

bool TIRO_ResetWritePatrolForTests() {
    std::lock_guard<std::mutex> lock(g_patrolMutex);
    if (g_patrolState == PatrolState::kRunning) return false;
    g_patrolState = PatrolState::kNotStarted;
    g_CancelEnabled.store(0);
    return true;
}

void TIRO_SetWritePatrolSizeHook(WritePatrolSizeHook hook) {
    std::lock_guard<std::mutex> lock(g_sizeHookMutex);
    g_sizeHook = std::move(hook);
}

int32_t ReadPartSizeTypeLocal() {
    uint64_t bytes = 0;
    if (!FlashDeviceBytes(&bytes)) return -1;
    const uint64_t sizeInKB = bytes / 1024;
    TIRO_LOG(kZoneInfo, "sizeInKB: %llu KB\n", static_cast<unsigned long long>(sizeInKB));
    const uint64_t sizeInGiB = sizeInKB >> 20;
    for (const QuotaRow& row : kQuotas) {
        if (sizeInGiB >= row.minGiB && sizeInGiB <= row.maxGiB) return row.sizeClass;
    }
    return -1;
}

int32_t SetQuotaForPartSizeType() {
    const int32_t sizeClass = ReadPartSizeTypeLocal();
    for (const QuotaRow& row : kQuotas) {
        if (row.sizeClass == sizeClass) {
            g_monthlyquota = row.monthlyKiB;
            g_lifetimequota = row.lifetimeKiB;
            g_writegranularity = row.chunkKiB;
            return 0;
        }
    }
    return -1;
}

int32_t ReadAccountingInfo(uint32_t* partSign, uint64_t* blocksCopied, uint32_t* firstStartedTime) {
    if (partSign == nullptr || blocksCopied == nullptr || firstStartedTime == nullptr) return -1;
    const plat::Fd dev = plat::Open(kFlashDevice, O_RDONLY);
    if (!dev) {
        TIRO_LOG(kZoneError, "Cannot open %s to read the accounting record", kFlashDevice);
        return -1;
    }
    uint8_t record[kBlockSize] = {};
    if (readblock(dev.get(), kBlockSize, WRITE_PATROL_RECORD_BLOCK, 1, record) != 1) {
        TIRO_LOG(kZoneError, "Cannot read block %u of %s", WRITE_PATROL_RECORD_BLOCK, kFlashDevice);
        return -1;
    }
    *partSign = static_cast<uint32_t>(GetLe(record + kSignOffset, 4));
    *blocksCopied = GetLe(record + kBlocksOffset, 8);
    *firstStartedTime = static_cast<uint32_t>(GetLe(record + kStartOffset, 4));
    TIRO_LOG(kZoneAccounting, "partSign = 0x%x blocksCopied = %llu firstStartedTime = %lu \n",
             static_cast<unsigned>(*partSign), static_cast<unsigned long long>(*blocksCopied),
             static_cast<unsigned long>(*firstStartedTime));
    return 0;
}

int32_t WriteAccountingInfo(uint64_t blocksCopied, uint32_t firstStartedTime) {
    plat::Fd dev = plat::Open(kFlashDevice, O_WRONLY);
    if (!dev) {
        TIRO_LOG(kZoneError, "Cannot open %s to write the accounting record", kFlashDevice);
        return -1;
    }
    uint8_t record[kBlockSize] = {};
    PutLe(record + kSignOffset, WRITE_PATROL_SIGNATURE, 4);
    PutLe(record + kBlocksOffset, blocksCopied, 8);
    PutLe(record + kStartOffset, firstStartedTime, 4);
    if (writeblock(dev.get(), kBlockSize, WRITE_PATROL_RECORD_BLOCK, 1, record) != 1 || dev.close() != 0) {
        TIRO_LOG(kZoneError, "Cannot write block %u of %s", WRITE_PATROL_RECORD_BLOCK, kFlashDevice);
        return -1;
    }
    TIRO_LOG(kZoneAccounting, "writing part->no_of_blocks_copied = %llu\n",
             static_cast<unsigned long long>(blocksCopied));
    return 0;
}

int32_t TIRO_SignPart() {
    if (WriteAccountingInfo(0, ConvertCurrentTimeTo_time_t()) != 0) return -1;
    TIRO_LOG(kZoneInfo, "TIRO_SignPart() successful \n");
    return 1;
}

uint32_t ConvertCurrentTimeTo_time_t() {
    const std::string text = TIRO_GetSystemDate();
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char* save = nullptr;
    char* year = strtok_r(buffer.data(), "-", &save);
    char* month = year != nullptr ? strtok_r(nullptr, "-", &save) : nullptr;
    char* rest = month != nullptr ? strtok_r(nullptr, "-", &save) : nullptr;
    char* daySave = nullptr;
    char* day = rest != nullptr ? strtok_r(rest, "\n", &daySave) : nullptr;
    const time_t present = time(nullptr);
    struct tm broken;
    struct tm* timeinfo = localtime_r(&present, &broken);
    if (timeinfo == nullptr || year == nullptr || month == nullptr || day == nullptr) {
        TIRO_LOG(kZoneError,
                 "Failed to convert current time, one or more data values(timeinfo(%p), year(%p), month(%p), "
                 "day(%p)) are Invalid!",
                 static_cast<void*>(timeinfo), static_cast<void*>(year), static_cast<void*>(month),
                 static_cast<void*>(day));
        return 0;
    }
    const long yearValue = std::strtol(year, nullptr, 10);
    const long monthValue = std::strtol(month, nullptr, 10);
    const long dayValue = std::strtol(day, nullptr, 10);
    TIRO_LOG(kZoneInfo, "year = %ld, month = %ld, day = %ld", yearValue, monthValue, dayValue);
    // The present broken-down time with the date of the text put in, its daylight-saving flag
    // kept, converted back on the local calendar. Fields beyond the bound fit no broken-down time.
    const bool plausible = std::labs(yearValue) < kYearBound && std::labs(monthValue) < kYearBound &&
                           std::labs(dayValue) < kYearBound;
    int64_t converted = -1;
    if (plausible) {
        timeinfo->tm_year = static_cast<int>(yearValue) - 1900;
        timeinfo->tm_mon = static_cast<int>(monthValue) - 1;
        timeinfo->tm_mday = static_cast<int>(dayValue);
        converted = static_cast<int64_t>(TIRO_MkTime(timeinfo));
    }
    // A date that gives no time the record can hold counts as no date, not as a wrapped one.
    if (converted < 0 || static_cast<uint64_t>(converted) > std::numeric_limits<uint32_t>::max()) {
        TIRO_LOG(kZoneError, "The system date %s gives no time since 1970", text.c_str());
        return 0;
    }
    const uint32_t seconds = static_cast<uint32_t>(converted);
    TIRO_LOG(kZoneInfo, "Time in time_t = %u", static_cast<unsigned>(seconds));
    return seconds;
}

int32_t GetNoOfMonths(uint32_t firstStartedTime) {
    const double difference =
        difftime(static_cast<time_t>(ConvertCurrentTimeTo_time_t()), static_cast<time_t>(firstStartedTime));
    // Both times are 32-bit, so the difference may pass what an int holds: it is held at the bound.
    const double bounded = std::max<double>(std::numeric_limits<int32_t>::min(),
                                            std::min<double>(std::numeric_limits<int32_t>::max(), difference));
    const int32_t months = static_cast<int32_t>(bounded) / static_cast<int32_t>(WRITE_PATROL_MONTH_SECS);
    TIRO_LOG(kZoneAccounting, "noOfMonths = %d\n", static_cast<int>(months));
    return months;
}

int64_t GetRemainingBlocksToBeCopied(uint32_t months, int64_t blocksCopied) {
    const int64_t copiedKiB = blocksCopied / 2;
    const int64_t lifetimeKiB = static_cast<int64_t>(g_lifetimequota.load());
    int64_t remainingKiB = static_cast<int64_t>(g_monthlyquota.load()) * static_cast<int64_t>(months) - copiedKiB;
    // Compared with the lifetime quota itself, not with what is left of it.
    if (remainingKiB > lifetimeKiB) remainingKiB = lifetimeKiB - copiedKiB;
    TIRO_LOG(kZoneAccounting, "remainingKBToBeCopied: %lld\n", static_cast<long long>(remainingKiB));
    return remainingKiB * 2;
}

void* copyPartitionThread(void* /*arg*/) {
    const uint32_t now = ConvertCurrentTimeTo_time_t();
    TIRO_LOG(kZoneTrace, "copyPartitionThread() +\n");
    if (SetQuotaForPartSizeType() != 0) return nullptr;

    uint32_t partSign = 0;
    uint64_t blocksCopied = 0;
    uint32_t firstStartedTime = 0;
    // An unreadable record is not taken for a never-signed one: signing it afresh would restart
    // the whole-life count.
    if (ReadAccountingInfo(&partSign, &blocksCopied, &firstStartedTime) != 0) {
        TIRO_LOG(kZoneError, "The accounting record of %s cannot be read: the partition is not copied", kFlashDevice);
        return nullptr;
    }
    TIRO_LOG(kZoneAccounting, "l_blocksCopied = %llu\n", static_cast<unsigned long long>(blocksCopied));

    if (partSign != WRITE_PATROL_SIGNATURE) {
        TIRO_LOG(kZoneInfo, "Incorrect Signature on Entry, It indicates that we are copying for first time\n");
        if (now > WRITE_PATROL_TIME_FLOOR && TIRO_SignPart() != 1) {
            TIRO_LOG(kZoneError, "Failed to write the sign of the /dev/hd0\n");
        }
        return nullptr;  // the first copy happens in a later process
    }
    if (firstStartedTime < WRITE_PATROL_TIME_FLOOR) {
        WriteAccountingInfo(blocksCopied, WRITE_PATROL_TIME_FLOOR);
        firstStartedTime = WRITE_PATROL_TIME_FLOOR;
    }
    const int32_t months = GetNoOfMonths(firstStartedTime);
    if (g_lifetimequota.load() * 2 <= blocksCopied || months <= 0) return nullptr;
    const int64_t remaining =
        GetRemainingBlocksToBeCopied(static_cast<uint32_t>(months), static_cast<int64_t>(blocksCopied));
    if (remaining <= 0) return nullptr;
    CopyWithinBudget(blocksCopied, remaining, months, firstStartedTime);
    TIRO_LOG(kZoneTrace, "copyPartitionThread() -\n");
    return nullptr;
}
