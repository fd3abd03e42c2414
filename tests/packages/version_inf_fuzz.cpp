// libFuzzer target of the Version.inf reader: any bytes as a record file. The reader must never
// crash, must stay within the ten file slots and may only answer 0, 11 or 13.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "packages/version_inf.h"
#include "tests/support/fuzz_root.h"

namespace {

// A private module root for the whole run, removed at exit.
const std::string& FuzzRoot() {
    static const std::string root = tiro_test::MakeFuzzModuleRoot("tiro-fuzz-inf", {"/tmp"});
    return root;
}

}  // namespace

// Weak: the test executable of this folder also compiles the folder's other fuzz targets.
extern "C" __attribute__((weak)) int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string host = FuzzRoot() + "/tmp/Fuzz_Version.inf";
    FILE* out = std::fopen(host.c_str(), "wb");
    if (out == nullptr) return 0;
    if (size > 0 && std::fwrite(data, 1, size, out) != size) {
        std::fclose(out);
        return 0;
    }
    std::fclose(out);

    TIRO_VersionINF record;
    const uint32_t result = TIRO_VersionParse_MPN(nullptr, "/tmp/Fuzz_Version.inf", &record);
    if (result != 0 && result != 11 && result != 13) __builtin_trap();
    if (record.FileCount > static_cast<uint32_t>(TIRO_INF_MAX_FILES)) __builtin_trap();
    if (record.ImageIndex < -1 || record.ImageIndex >= TIRO_INF_MAX_FILES) __builtin_trap();
    if (record.MapIndex < -1 || record.MapIndex >= TIRO_INF_MAX_FILES) __builtin_trap();
    if (result == 0) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < record.FileCount; ++i) {
            if (record.FileName[i].empty()) __builtin_trap();
            total = record.FileSize[i] > UINT64_MAX - total ? UINT64_MAX : total + record.FileSize[i];
        }
        if (total != record.TotalSize) __builtin_trap();
    }
    return 0;
}
