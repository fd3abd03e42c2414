#include "platform/module_root.h"

#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

std::string NormaliseRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    return root;
}

std::string& RootStorage() {
    static std::string root = [] {
        const char* env = std::getenv("TIRO_MODULE_ROOT");
        return NormaliseRoot(env ? env : "");
    }();
    return root;
}

// Folders of the module whose paths appear inside shell lines built by the system.
const char* const kModuleTrees[] = {"/fs/", "/tmp/", "/dev/hd", "/dev/mcd/", "/pps/", "/var/"};

}  // namespace

const std::string& ModuleRoot() { return RootStorage(); }

void SetModuleRoot(const std::string& hostFolder) { RootStorage() = NormaliseRoot(hostFolder); }

std::string HostPath(const std::string& modulePath) {
    const std::string& root = RootStorage();
    if (root.empty() || modulePath.empty() || modulePath[0] != '/') return modulePath;
    // Already a host path inside the root: keep it (callers may map twice).
    if (modulePath.compare(0, root.size(), root) == 0 &&
        (modulePath.size() == root.size() || modulePath[root.size()] == '/'))
        return modulePath;
    return root + modulePath;
}

std::string HostPath(const char* modulePath) {
    return modulePath ? HostPath(std::string(modulePath)) : std::string();
}

std::string ModulePath(const std::string& hostPath) {
    const std::string& root = RootStorage();
    if (root.empty()) return hostPath;
    if (hostPath.compare(0, root.size(), root) == 0) {
        if (hostPath.size() == root.size()) return "/";
        if (hostPath[root.size()] == '/') return hostPath.substr(root.size());
    }
    return hostPath;
}

std::string HostCommandLine(const std::string& commandLine) {
    const std::string& root = RootStorage();
    if (root.empty()) return commandLine;
    std::string out;
    out.reserve(commandLine.size() + 64);
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        // A module path starts a word: at the line's start or after a blank, a quote, "=" or a
        // redirection sign.
        const bool wordStart =
            i == 0 || std::string(" \t'\"=<>|;(").find(commandLine[i - 1]) != std::string::npos;
        if (c == '/' && wordStart) {
            for (const char* tree : kModuleTrees) {
                const size_t n = std::char_traits<char>::length(tree);
                if (commandLine.compare(i, n, tree) == 0) {
                    out += root;
                    break;
                }
            }
        }
        out += c;
    }
    return out;
}

}  // namespace plat
