// A flood of 20,000 messages of the largest size (16 KiB) on a queue whose receiver does not read,
// as on a dispatcher busy with one long callback. Prints how much the process's peak memory grew
// beside the queue's bounds (target: about the byte bound, 8 MiB by default; a queue without
// bounds held all of it, over 300 MiB), how many messages it kept and dropped, and the flood's rate.
#include <benchmark/benchmark.h>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/fwk_types.h"
#include "platform/linux/fwk_internal.h"
#include "platform/linux/module_root.h"
#include "platform/mc.h"
#include "tests/support/bench_root.h"

namespace {

constexpr int kFloodMessages = 20000;
const char* const kQueue = "ZURIDIZ_ORA";

std::string g_root;
long g_rssGrowthKiB = -1;
fwk_internal::QueueStats g_stats;
uint64_t g_sent = 0;

using tiro_bench::PeakRssKiB;

void BM_FloodOfLargeMessagesOnAQueueThatIsNotRead(benchmark::State& state) {
    const std::string payload(FWK_MSG_MAX_PAYLOAD, 'f');
    for (auto _ : state) {
        HMCRECEIVER r = McOpenReceiver(kQueue);
        HMCSENDER s = McOpenSender(kQueue);
        if (!r || !s) {
            state.SkipWithError("cannot open the queue");
            break;
        }
        const long before = PeakRssKiB();
        uint64_t sent = 0;
        for (int i = 0; i < kFloodMessages; ++i)
            sent += McSend(s, "TiroBenchFlood", 0x7001, FWK_MSG_MAX_PAYLOAD, payload.data()) == FWK_SUCCESS;
        // The receiver's pump takes the last datagrams from the socket.
        fwk_internal::QueueStats st;
        for (int waited = 0; waited < 10000; ++waited) {
            if (fwk_internal::ReceiverStats(r, st) && st.messages + st.dropped >= sent) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        g_rssGrowthKiB = std::max(g_rssGrowthKiB, PeakRssKiB() - before);
        g_stats = st;
        g_sent = sent;
        McClose(s);
        McCloseReceiver(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFloodMessages);
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(g_rssGrowthKiB);
}

// One run: the peak only grows, a second flood would not show more.
BENCHMARK(BM_FloodOfLargeMessagesOnAQueueThatIsNotRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!tiro_bench::MakeRoot(g_root)) {
        fprintf(stderr, "cannot create the module root\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rssGrowthKiB >= 0) {
        const double boundMiB = g_stats.limits.bytes / 1048576.0;
        const double growthMiB = g_rssGrowthKiB / 1024.0;
        printf("flood of %d messages of %u bytes on a queue that is not read: %llu sent, %zu kept, %llu dropped\n",
               kFloodMessages, static_cast<unsigned>(FWK_MSG_MAX_PAYLOAD), static_cast<unsigned long long>(g_sent),
               g_stats.peakMessages, static_cast<unsigned long long>(g_stats.dropped));
        printf("queue bounds %zu messages, %.1f MiB; held at most %.1f MiB; peak memory growth %.1f MiB "
               "(target: about the byte bound) %s\n",
               g_stats.limits.messages, boundMiB, g_stats.peakBytes / 1048576.0, growthMiB,
               growthMiB <= 2 * boundMiB + 4 ? "OK" : "ABOVE TARGET");
    }
    tiro_bench::RemoveRoot(g_root);
    return 0;
}
