// Stand-in of "umount": "umount [-f] PATH" exits 0 when PATH is an existing folder inside the
// module root and 1 otherwise. It never unmounts anything; the call goes to the call log.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/linux/module_root.h"
#include "tools/standins/standins.h"

namespace {

// The real path, or "" when it does not exist.
std::string Resolved(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

bool FolderInsideRoot(const std::string& path) {
    const std::string root = Resolved(plat::ModuleRoot());
    const std::string target = Resolved(plat::HostPath(path));
    struct stat st {};
    if (root.empty() || root == "/" || target.empty() || ::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return target.compare(0, root.size(), root) == 0 && (target.size() == root.size() || target[root.size()] == '/');
}

}  // namespace

int main(int argc, char** argv) {
    standin::LogCall(argc, argv);
    std::string target;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg[0] == '-') continue;
        if (!target.empty()) return 1;  // one mount point only
        target = arg;
    }
    return !target.empty() && FolderInsideRoot(target) ? 0 : 1;
}
