// A private module root for the whole run of a fuzz target: a fresh folder under /tmp holding the
// module folders asked for, installed as the module root and removed when the process exits.
// Header only: a fuzz target links the daemon's libraries and nothing of the test support.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/module_root.h"

namespace tiro_test {

// The host folder, e.g. "/tmp/NAME.abc123"; aborts when it cannot be made.
inline std::string MakeFuzzModuleRoot(const char* name, std::initializer_list<const char*> moduleFolders) {
    static std::string* const made = new std::string;
    std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    const std::string host(buffer.data());
    for (const char* folder : moduleFolders) {
        std::error_code error;
        std::filesystem::create_directories(host + folder, error);
        if (error) std::abort();
    }
    plat::SetModuleRoot(host);
    *made = host;
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(*made, error);
    });
    return host;
}

}  // namespace tiro_test
