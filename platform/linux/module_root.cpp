#include "platform/linux/module_root.h"

#include <cstdlib>
#include <cstring>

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

// Trees of the module: the folder itself and everything below it.
const char* const kModuleTrees[] = {"/fs", "/tmp", "/var", "/pps", "/dev/mcd", "/sbin"};
// Device files of the module, matched by the beginning of their names ("/dev/hd0t177").
const char* const kModuleDevices[] = {"/dev/hd", "/dev/mlo.img", "/dev/ifs.img"};

// True when the `length` characters at `text` (a path, or one word of a command line) are a
// module path.
bool StartsModulePath(const char* text, size_t length) {
    for (const char* tree : kModuleTrees) {
        const size_t n = std::strlen(tree);
        if (length >= n && std::strncmp(text, tree, n) == 0 && (length == n || text[n] == '/')) return true;
    }
    for (const char* device : kModuleDevices) {
        const size_t n = std::strlen(device);
        if (length >= n && std::strncmp(text, device, n) == 0) return true;
    }
    return false;
}

bool InsideRoot(const std::string& path, const std::string& root) {
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// The root as the shell must see it to take it as plain text: outside quotes it is put in single
// quotes; inside single quotes each quote of the root closes the quoting, adds an escaped quote
// and opens it again; inside double quotes the signs the shell still reads there are escaped.
// The rest of the word stays as it was, so a pattern after the root still expands.
std::string QuotedRoot(const std::string& root, char quote) {
    std::string out;
    if (quote == '"') {
        for (char c : root) {
            if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    }
    for (char c : root) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return quote == '\'' ? out : "'" + out + "'";
}

}  // namespace

const std::string& ModuleRoot() { return RootStorage(); }

void SetModuleRoot(const std::string& hostFolder) { RootStorage() = NormaliseRoot(hostFolder); }

bool IsModulePath(const std::string& path) { return StartsModulePath(path.c_str(), path.size()); }

std::string HostPath(const std::string& modulePath) {
    const std::string& root = RootStorage();
    if (root.empty() || !IsModulePath(modulePath)) return modulePath;
    // Already a host path inside the root: keep it (callers may map twice).
    if (InsideRoot(modulePath, root)) return modulePath;
    return root + modulePath;
}

std::string HostPath(const char* modulePath) {
    return modulePath ? HostPath(std::string(modulePath)) : std::string();
}

std::string ModulePath(const std::string& hostPath) {
    const std::string& root = RootStorage();
    if (root.empty()) return hostPath;
    if (InsideRoot(hostPath, root)) return hostPath.size() == root.size() ? "/" : hostPath.substr(root.size());
    return hostPath;
}

std::string HostCommandLine(const std::string& commandLine) {
    const std::string& root = RootStorage();
    if (root.empty()) return commandLine;
    static const char kWordEnd[] = " \t'\"=<>|;()&";
    std::string out;
    out.reserve(commandLine.size() + 64);
    // The shell's quoting at the current character: the root is written so that the shell reads
    // it as plain text in that quoting, whatever blanks, quotes or "$(" it holds.
    char quote = 0;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        // A module path starts a word: at the line's start or after a blank, a quote, "=" or a
        // redirection sign.
        const bool wordStart = i == 0 || std::strchr(" \t'\"=<>|;(", commandLine[i - 1]) != nullptr;
        if (c == '/' && wordStart) {
            size_t end = commandLine.find_first_of(kWordEnd, i);
            if (end == std::string::npos) end = commandLine.size();
            if (StartsModulePath(commandLine.c_str() + i, end - i)) out += QuotedRoot(root, quote);
        }
        out += c;
        if (quote == '\'') {
            if (c == '\'') quote = 0;
        } else if (c == '\\' && i + 1 < commandLine.size()) {
            out += commandLine[++i];  // an escaped character is taken as it is, quotes included
        } else if (quote == '"') {
            if (c == '"') quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        }
    }
    return out;
}

}  // namespace plat
