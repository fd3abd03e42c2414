// What the benchmarks share: a throwaway module root under /tmp, files of noise for it, and the
// process's peak memory.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/holders.h"
#include "platform/linux/module_root.h"

namespace tiro_bench {

// The most memory the process has held so far, in KiB.
inline long PeakRssKiB() {
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes a new host file of `bytes` (a multiple of 4) of xorshift noise, 16 KiB at a time, so that
// making it does not set the peak memory a benchmark measures against. false when it fails.
inline bool WriteNoiseFile(const std::string& hostPath, uint64_t bytes, uint32_t seed = 88172645u) {
    plat::FilePtr f(std::fopen(hostPath.c_str(), "wb"));
    if (!f) return false;
    std::vector<uint32_t> chunk(4096);
    for (uint64_t written = 0; written < bytes; written += chunk.size() * 4) {
        for (uint32_t& w : chunk) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            w = seed;
        }
        const size_t words = static_cast<size_t>(std::min<uint64_t>(chunk.size(), (bytes - written) / 4));
        if (std::fwrite(chunk.data(), 4, words, f.get()) != words) return false;
    }
    return plat::CloseFile(f) == 0;
}

// Makes a fresh folder "/tmp/tiro-bench-XXXXXX" and makes it the module root.
inline bool MakeRoot(std::string& root) {
    char tmpl[] = "/tmp/tiro-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root = tmpl;
    plat::SetModuleRoot(root);
    return true;
}

// Removes a root MakeRoot made (nothing else).
inline void RemoveRoot(const std::string& root) {
    if (root.rfind("/tmp/tiro-bench-", 0) != 0) return;
    plat::SetModuleRoot("");
    if (std::system(("rm -rf '" + root + "'").c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
}

}  // namespace tiro_bench
