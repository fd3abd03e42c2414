// The files of a consumer update in the download cache, for the tests of the cloud workers: the
// twelve intermediate files their clean-up removes, written and looked for by name.
#pragma once

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace tiro_test {

constexpr char kCuCacheDir[] = "/fs/images/tiro_cache/";

inline const std::vector<std::string>& CuIntermediateFiles() {
    static const std::vector<std::string> names = {
        "ODL",           "Signed_Interrogator_Log.der", "Korap_Interrogator_Log.xml", "ODL_DIL.xml",
        "data_blob.txt", "encrypted_data_blob.txt",     "encoded_data_blob.txt",      "decoded",
        "todecode",      "Tiro_cloud_msg.txt",          "Tiro_korap_cloud_msg.txt",   "Tiro_base64_cloud_msg.txt",
    };
    return names;
}

// Each named file of the cache, holding its own name.
inline void WriteCuCacheFiles(const SandboxRoot& sandbox, const std::vector<std::string>& names) {
    for (const std::string& n : names) sandbox.WriteFile(kCuCacheDir + n, n);
}

// The named files still in the cache, in the order given.
inline std::vector<std::string> CuCacheFilesLeft(const SandboxRoot& sandbox, const std::vector<std::string>& names) {
    std::vector<std::string> left;
    for (const std::string& n : names) {
        if (sandbox.Exists(kCuCacheDir + n)) left.push_back(n);
    }
    return left;
}

}  // namespace tiro_test
