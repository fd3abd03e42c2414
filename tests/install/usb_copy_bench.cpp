// The USB copy into the install cache: the same packages (four files of noise, 1 GiB together at
// full size) copied with TIRO_CopyLargeFile and with `cp`, alternating within one run. The copier
// flushes each copy to the device before it returns (a package is marked copied only once it is
// there), so cp's copies are flushed too (`sync` of the copied files) before its time is taken. Prints the
// throughput ratio (target: at least 0.9 of cp's) and how much the process's peak memory grew while
// TIRO_CopyLargeFile copied (target: flat, about one copy block, whatever the file size).
//
// TIRO_BENCH_COPY_MIB sets the total size in MiB (default 256, which CI runs; 1024 is the full
// size): TIRO_BENCH_COPY_MIB=1024 build/plain/usb_copy_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/package_ops.h"
#include "platform/linux/module_root.h"
#include "tests/support/bench_root.h"

namespace {

constexpr int kPackages = 4;
const char* const kStick = "/fs/usb0/Lumo/";
const char* const kCache = "/fs/images/tiro_installcache/";

uint64_t g_totalBytes = 256ull << 20;
std::string g_root;
double g_tiroBest = 0;  // bytes per second
double g_cpBest = 0;
long g_rssGrowthKiB = -1;

std::string Name(int i) { return "pkg" + std::to_string(i) + ".tar.gz"; }

bool MakeFixture() {
    if (const char* mib = std::getenv("TIRO_BENCH_COPY_MIB")) {
        const long value = std::atol(mib);
        if (value >= kPackages) g_totalBytes = static_cast<uint64_t>(value) << 20;
    }
    if (!tiro_bench::MakeRoot(g_root)) return false;
    if (std::system(("mkdir -p '" + g_root + "/fs/usb0/Lumo' '" + g_root + "/fs/images/tiro_installcache'").c_str()) != 0)
        return false;
    for (int i = 0; i < kPackages; ++i) {
        const uint64_t bytes = g_totalBytes / kPackages / 4 * 4;
        if (!tiro_bench::WriteNoiseFile(plat::HostPath(kStick + Name(i)), bytes, 88172645u + static_cast<uint32_t>(i)))
            return false;
    }
    return true;
}

void RemoveFixture() { tiro_bench::RemoveRoot(g_root); }

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One round copies every package with cp, then with TIRO_CopyLargeFile, into the same cache
// names: both write over a file of the same size, and the stick's files stay in the page cache.
void BM_CopyToCacheAlternating(benchmark::State& state) {
    const std::string cp = "cp '" + plat::HostPath(kStick) + "'pkg*.tar.gz '" + plat::HostPath(kCache) +
                           "' && sync '" + plat::HostPath(kCache) + "'pkg*.tar.gz";
    if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");  // warm both ends
    const long rssBefore = tiro_bench::PeakRssKiB();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
        g_cpBest = std::max(g_cpBest, g_totalBytes / Seconds(start));

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPackages; ++i) {
            if (TIRO_CopyLargeFile((kStick + Name(i)).c_str(), (kCache + Name(i)).c_str()) != FWK_SUCCESS)
                state.SkipWithError("TIRO_CopyLargeFile failed");
        }
        g_tiroBest = std::max(g_tiroBest, g_totalBytes / Seconds(start));
    }
    g_rssGrowthKiB = tiro_bench::PeakRssKiB() - rssBefore;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_totalBytes * 2));
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(g_rssGrowthKiB);
}

BENCHMARK(BM_CopyToCacheAlternating)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!MakeFixture()) {
        std::fprintf(stderr, "cannot create the packages\n");
        RemoveFixture();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_tiroBest > 0 && g_cpBest > 0) {
        const double ratio = g_tiroBest / g_cpBest;
        std::printf("copy of %llu MiB in %d packages: TIRO_CopyLargeFile %.0f MiB/s, cp %.0f MiB/s, ratio %.3f "
                    "(target >= 0.9) %s\n",
                    static_cast<unsigned long long>(g_totalBytes >> 20), kPackages, g_tiroBest / 1048576.0,
                    g_cpBest / 1048576.0, ratio, ratio >= 0.9 ? "OK" : "BELOW TARGET");
        std::printf("peak memory growth while copying: %ld KiB\n", g_rssGrowthKiB);
    }
    RemoveFixture();
    return 0;
}
