// SHA-256 of a 1 GiB package with TIRO_Calculate_Hash_Value beside `openssl dgst -sha256` on
// the same file. Prints the throughput ratio (target: at least 0.95) and how much the process's
// peak memory grew while hashing (target: flat, about the size of one read buffer).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/security.h"
#include "platform/linux/module_root.h"
#include "tests/support/bench_root.h"

namespace {

// 1,073,741,824 bytes, kept in 64 bits so that multiplying by the iteration count can't overflow.
constexpr uint64_t kFileSize = 1ull << 30;
const char* const kModulePath = "/fs/images/tiro_installcache/bench.tar.gz";

std::string g_root;
std::string g_hostFile;
// Zero means that the benchmark has not run; main tests for it before dividing.
double g_tiroBest = 0;     // bytes per second
double g_opensslBest = 0;
// A peak never falls, so measured growth is 0 or more and -1 can only mean "not measured".
long g_rssGrowthKiB = -1;

using tiro_bench::PeakRssKiB;

// The root comes first because the host path is derived from it. A false return can leave a partly
// built root, which main removes.
bool MakeFixture() {
    if (!tiro_bench::MakeRoot(g_root)) return false;
    if (std::system(("mkdir -p '" + g_root + "/fs/images/tiro_installcache'").c_str()) != 0) return false;
    g_hostFile = plat::HostPath(kModulePath);
    return tiro_bench::WriteNoiseFile(g_hostFile, kFileSize);
}

void RemoveFixture() { tiro_bench::RemoveRoot(g_root); }

void BM_TiroCalculateHash(benchmark::State& state) {
    std::string digest = TIRO_Calculate_Hash_Value(kModulePath);  // warm the page cache
    long rssBefore = PeakRssKiB();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        digest = TIRO_Calculate_Hash_Value(kModulePath);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(digest);
        // A SHA-256 digest is 32 bytes, hence 64 hex digits; any other length marks the run as
        // failed.
        if (digest.size() != 64) state.SkipWithError("digest failed");
        // Keeps the fastest iteration, the one least disturbed by other load. A run of 0.5 s
        // counts as 2048 MiB/s.
        g_tiroBest = std::max(g_tiroBest, kFileSize / seconds);
    }
    g_rssGrowthKiB = PeakRssKiB() - rssBefore;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(g_rssGrowthKiB);
}

// The time covers starting the shell and openssl as well as the hashing.
void BM_OpensslDgstCommand(benchmark::State& state) {
    const std::string line = "openssl dgst -sha256 '" + g_hostFile + "' > /dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(line.c_str()) != 0) state.SkipWithError("openssl dgst failed");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_opensslBest = std::max(g_opensslBest, kFileSize / seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Wall-clock time is needed because the openssl work happens in a child process, whose CPU time is
// not charged to this one.
BENCHMARK(BM_OpensslDgstCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TiroCalculateHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!MakeFixture()) {
        fprintf(stderr, "cannot create the 1 GiB fixture\n");
        RemoveFixture();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter can leave either side at zero, and then there is no ratio to print. For
    // example, 1900 against 2000 MiB/s gives 0.950 and "OK". The verdict is only printed: the exit
    // code stays 0 below the target too.
    if (g_tiroBest > 0 && g_opensslBest > 0) {
        double ratio = g_tiroBest / g_opensslBest;
        printf("TIRO_Calculate_Hash_Value %.0f MiB/s, openssl dgst -sha256 %.0f MiB/s, ratio %.3f (target >= 0.95) %s\n",
               g_tiroBest / 1048576.0, g_opensslBest / 1048576.0, ratio, ratio >= 0.95 ? "OK" : "BELOW TARGET");
        printf("peak memory growth while hashing 1 GiB: %ld KiB\n", g_rssGrowthKiB);
    }
    RemoveFixture();
    return 0;
}
