// The write patrol: a plain thread "TIROWritePatrol" that copies the active application partition
// onto the passive one in paced steps, within a monthly and a lifetime write budget. Started once
// per process life from the first clock notification; stopped before every copy or download into
// the cache.
//
// The budget is accounted in block 5 of the raw flash device "/dev/hd0" (bytes 2560 to 3071),
// little-endian: u32 signature 0xDEADBEAF, u32 0, u64 512-byte blocks written to the passive
// partition over the module's life, u32 start of the budget (seconds since 1970), zeros.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

constexpr uint32_t WRITE_PATROL_SIGNATURE = 0xDEADBEAFu;
constexpr unsigned WRITE_PATROL_RECORD_BLOCK = 5;
// Times before 2015-01-01 00:00:50 UTC are not trusted.
constexpr uint32_t WRITE_PATROL_TIME_FLOOR = 1420070450u;
// A budget month: 30 days.
constexpr uint32_t WRITE_PATROL_MONTH_SECS = 2592000u;

// The budget of the flash size class, in KiB: what one month may add, what the module's life may
// take, and the size of one copy step. Unset (0) until SetQuotaForPartSizeType finds a class.
extern std::atomic<uint64_t> g_monthlyquota;
extern std::atomic<uint64_t> g_lifetimequota;
extern std::atomic<uint64_t> g_writegranularity;

// Creates and names the patrol thread: 0 started (also when only the naming failed), 1 not
// started. The patrol runs at most once per process: a second call starts nothing and gives 1.
int StartWritePatrolThread();

// Asks the patrol to stop for the rest of the process's life and waits until its thread has
// ended; returns at once when no patrol runs. Any thread may call it, any number of times, also
// at the same time: each call returns only after the patrol has ended.
void StopWritePatrolThread();

// The flash size class of "/dev/hd0" from its real size in whole GiB: 8 (5 to 8), 16 (11 to 16),
// 32 (25 to 32), 64 (55 to 64); -1 for any other size or when the device cannot be examined.
int32_t ReadPartSizeTypeLocal();
// Sets the three budget settings for the size class: 0, or -1 (settings untouched) without one.
int32_t SetQuotaForPartSizeType();

// Reads the accounting record: 0 with the three fields stored; -1 when the device cannot be
// opened or block 5 read, the outputs then keeping what the caller put in them.
int32_t ReadAccountingInfo(uint32_t* partSign, uint64_t* blocksCopied, uint32_t* firstStartedTime);
// Writes the whole record {signature, 0, blocksCopied, firstStartedTime, zeros}: 0, or -1.
int32_t WriteAccountingInfo(uint64_t blocksCopied, uint32_t firstStartedTime);
// Writes a fresh record {signature, 0, 0 blocks, now}: 1 on success, -1 otherwise.
int32_t TIRO_SignPart();

// The present moment as seconds since 1970, its date taken from the system date text; 0 when the
// date text cannot be read.
uint32_t ConvertCurrentTimeTo_time_t();
// Whole 30-day periods from the start time to now (0 or negative for a start in the future).
int32_t GetNoOfMonths(uint32_t firstStartedTime);
// The 512-byte blocks the patrol may still write now, after `months` budget months with
// `blocksCopied` blocks written (negative when the budget is spent).
int64_t GetRemainingBlocksToBeCopied(uint32_t months, int64_t blocksCopied);

// The thread body: one pass of the patrol.
void* copyPartitionThread(void* arg);

// For tests only (the daemon never calls it): once the patrol has ended, or when it never ran,
// puts it back to its state at process start (not started, no stop request) so that one test
// program can run several patrols. false, changing nothing, while a patrol runs.
bool TIRO_ResetWritePatrolForTests();
// For tests only: the device size, in bytes, the size class is taken from in place of the size
// of "/dev/hd0" (a test of an unreadable accounting block needs a class on a device that holds
// no block 5). An empty function measures the device again.
using WritePatrolSizeHook = std::function<uint64_t()>;
void TIRO_SetWritePatrolSizeHook(WritePatrolSizeHook hook);
