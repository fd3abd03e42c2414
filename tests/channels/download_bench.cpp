// A package download with Kora3DMFileDownLoad beside `curl -s -o` of the same URL onto the same
// disk, from the stand-in HTTP server on 127.0.0.1, at two sizes. Prints the throughput ratio
// (target: at least 0.8 of curl), the peak-memory growth of each size (target: flat, the same
// for both), and what the two flushes after every chunk cost: the chunk count, the time per MiB
// spent in them, and the same download with them left out.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "channels/download_manager.h"
#include "platform/linux/module_root.h"
#include "tests/support/bench_root.h"
#include "tools/http_server/http_server.h"

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kSmallMiB = 8;
constexpr int64_t kLargeMiB = 32;
const char* const kDest = "/fs/images/tiro_cache/bench.tar.gz";

// Set by MakeFixture; main removes the folder at its end and on both failure paths, so a new early
// return there has to remove it too.
std::string g_root;
// Points at the server on main's stack and is non-null only while the benchmarks run; the
// benchmark bodies use it without a check.
tiro_tools::HttpServer* g_server = nullptr;

// One record per package size. A bestSeconds of 0 means that no run was recorded yet, which Record
// and PrintSummary both rely on. The memory growth is the largest of the runs, not that of the
// fastest.
struct Figures {
    double bestSeconds = 0;  // fastest run
    long rssGrowthKiB = -1;
    long chunks = 0;          // of the fastest run
    double flushSeconds = 0;  // of the fastest run
};
std::map<int64_t, Figures> g_curl, g_tiro, g_tiroNoFlush;

using Clock = std::chrono::steady_clock;
using tiro_bench::PeakRssKiB;

// Running totals of the current download. The flush hooks add to them, RunTiro zeroes them before
// each run, and Record copies them when the run is the fastest so far.
long g_chunks = 0;
double g_flushSeconds = 0;

// Does the real flush and passes its result on, so the download behaves as usual while the time
// spent is added up.
bool TimedFlush(FILE* file) {
    const auto start = Clock::now();
    const bool ok = Kora3DM_FlushChunk(file);
    g_flushSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++g_chunks;
    return ok;
}

// Reports success without touching the file, but still counts, so the chunk number stays
// comparable with the flushed run.
bool NoFlush(FILE*) {
    ++g_chunks;
    return true;
}

std::string Path(int64_t mib) { return "/pkg" + std::to_string(mib) + ".tar.gz"; }

bool MakeFixture() {
    if (!tiro_bench::MakeRoot(g_root)) return false;
    if (std::system(("mkdir -p '" + g_root + "/fs/images/tiro_cache' '" + g_root + "/srv'").c_str()) != 0) return false;
    uint32_t seed = 2463534242u;
    for (int64_t mib : {kSmallMiB, kLargeMiB}) {
        if (!tiro_bench::WriteNoiseFile(g_root + "/srv" + Path(mib), static_cast<uint64_t>(mib * kMiB), seed++)) return false;
    }
    return true;
}

void RemoveDest() { ::unlink(plat::HostPath(kDest).c_str()); }

// Compares the size alone, not the contents: 8 MiB must give exactly 8388608 bytes.
bool DestComplete(int64_t mib) {
    struct stat st;
    return ::stat(plat::HostPath(kDest).c_str(), &st) == 0 && st.st_size == mib * kMiB;
}

// Runs of 0.5, 0.4 and 0.6 seconds leave 0.4 with the chunk count and flush time of that second
// run. The growth starts at -1, so a first growth of 0 already replaces it.
void Record(Figures& f, double seconds, long rssGrowth) {
    if (f.bestSeconds == 0 || seconds < f.bestSeconds) {
        f.bestSeconds = seconds;
        f.chunks = g_chunks;
        f.flushSeconds = g_flushSeconds;
    }
    f.rssGrowthKiB = std::max(f.rssGrowthKiB, rssGrowth);
}

void BM_CurlCommand(benchmark::State& state) {
    const int64_t mib = state.range(0);
    const std::string line = "curl -s -o '" + plat::HostPath(kDest) + "' '" + g_server->Url(Path(mib)) + "'";
    for (auto _ : state) {
        RemoveDest();
        const auto start = Clock::now();
        // system() waits for the command, so curl's time includes starting the shell and the
        // program. The size check lies inside the timed span here and in RunTiro alike.
        if (std::system(line.c_str()) != 0 || !DestComplete(mib)) state.SkipWithError("curl failed");
        Record(g_curl[mib], std::chrono::duration<double>(Clock::now() - start).count(), 0);
    }
    state.SetBytesProcessed(state.iterations() * mib * kMiB);
}

void RunTiro(benchmark::State& state, Kora3DMChunkFlush flush, std::map<int64_t, Figures>& figures) {
    const int64_t mib = state.range(0);
    const std::string url = g_server->Url(Path(mib));
    Kora3DM_SetChunkFlushForBenchmark(flush);
    for (auto _ : state) {
        RemoveDest();
        g_chunks = 0;
        g_flushSeconds = 0;
        // Read before the manager is built, so what the manager itself allocates counts as growth,
        // but outside the timed span.
        const long before = PeakRssKiB();
        const auto start = Clock::now();
        Kora3DownLoadManager manager;
        if (manager.Kora3DMFileDownLoad(url.c_str(), kDest) != 0 || !DestComplete(mib)) {
            state.SkipWithError("download failed");
        }
        Record(figures[mib], std::chrono::duration<double>(Clock::now() - start).count(), PeakRssKiB() - before);
    }
    // The hook is process-wide, so it is taken out again before another benchmark runs.
    Kora3DM_SetChunkFlushForBenchmark(nullptr);
    state.SetBytesProcessed(state.iterations() * mib * kMiB);
    state.counters["chunks"] = static_cast<double>(figures[mib].chunks);
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(figures[mib].rssGrowthKiB);
}

void BM_Kora3DMFileDownLoad(benchmark::State& state) { RunTiro(state, TimedFlush, g_tiro); }
void BM_Kora3DMFileDownLoadWithoutFlushing(benchmark::State& state) { RunTiro(state, NoFlush, g_tiroNoFlush); }

// Real time is needed because curl works in a child process, whose CPU time this process's own
// clock would not show. The small size is registered before the large one, so a peak reached by 32
// MiB cannot hide the growth of 8 MiB within one benchmark.
BENCHMARK(BM_CurlCommand)->Arg(kSmallMiB)->Arg(kLargeMiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Kora3DMFileDownLoad)->Arg(kSmallMiB)->Arg(kLargeMiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Kora3DMFileDownLoadWithoutFlushing)
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 8 MiB in 0.05 seconds gives 160. A size without a recorded run gives 0, which makes PrintSummary
// skip its lines, for example when a benchmark filter left one of the three out.
double MiBps(int64_t mib, const Figures& f) { return f.bestSeconds > 0 ? mib / f.bestSeconds : 0; }

void PrintSummary() {
    for (int64_t mib : {kSmallMiB, kLargeMiB}) {
        const double curl = MiBps(mib, g_curl[mib]), tiro = MiBps(mib, g_tiro[mib]),
                     bare = MiBps(mib, g_tiroNoFlush[mib]);
        if (curl <= 0 || tiro <= 0 || bare <= 0) continue;
        const Figures& t = g_tiro[mib];
        printf("%3lld MiB: Kora3DMFileDownLoad %.1f MiB/s, curl -s -o %.1f MiB/s, ratio %.3f (target >= 0.8) %s\n",
               static_cast<long long>(mib), tiro, curl, tiro / curl, tiro / curl >= 0.8 ? "OK" : "BELOW TARGET");
        // 0.04 seconds of flushing over 8 MiB prints as 5.0 ms per MiB.
        printf("         flushes: %ld chunks, %.1f ms per MiB in fflush + file-system flush (%.0f%% of the download)\n",
               t.chunks, t.flushSeconds * 1000 / mib, 100 * t.flushSeconds / t.bestSeconds);
        printf("         without flushing: %.1f MiB/s, ratio %.3f %s\n", bare, bare / curl,
               bare / curl >= 0.8 ? "OK" : "BELOW TARGET");
    }
    // Printed even when sizes were skipped above; a growth of -1 KiB then means that the size
    // never ran.
    printf("peak memory growth: %lld MiB %ld KiB, %lld MiB %ld KiB (target: flat)\n",
           static_cast<long long>(kSmallMiB), g_tiro[kSmallMiB].rssGrowthKiB, static_cast<long long>(kLargeMiB),
           g_tiro[kLargeMiB].rssGrowthKiB);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TIRO_HttpGlobalInit();
    if (!MakeFixture()) {
        fprintf(stderr, "cannot create the fixture\n");
        tiro_bench::RemoveRoot(g_root);
        return 1;
    }
    {
        // The inner scope ends the server before RemoveRoot deletes the folder it serves from.
        tiro_tools::HttpServer server(g_root + "/srv");
        if (!server.Start()) {
            fprintf(stderr, "cannot start the HTTP server\n");
            tiro_bench::RemoveRoot(g_root);
            return 1;
        }
        g_server = &server;
        // The first transfer of the process maps libcurl's code and sets up its allocations: a
        // warm-up, so that the growth each size shows is the download's own.
        {
            // The chunks counted during the warm-up do not reach the figures, since RunTiro zeroes
            // the counters before each run.
            Kora3DM_SetChunkFlushForBenchmark(NoFlush);
            Kora3DownLoadManager warmUp;
            warmUp.Kora3DMFileDownLoad(server.Url(Path(kSmallMiB)).c_str(), kDest);
            Kora3DM_SetChunkFlushForBenchmark(nullptr);
            RemoveDest();
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_server = nullptr;
    }
    PrintSummary();
    tiro_bench::RemoveRoot(g_root);
    return 0;
}
