// What the benchmarks share: a throwaway module root under /tmp and the process's peak memory.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/module_root.h"

namespace tiro_bench {

// The most memory the process has held so far, in KiB.
inline long PeakRssKiB() {
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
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
