// Stand-in of "umount": "umount [-f] PATH" exits 0 when PATH is an existing folder inside the
// module root and 1 otherwise. It never unmounts anything; the call goes to the call log.
#include <sys/stat.h>

#include <string>

#include "platform/linux/module_root.h"
#include "tools/standins/standins.h"

namespace {

bool FolderInsideRoot(const std::string& path) {
    struct stat st {};
    return standin::InsideModuleRoot(path) && ::stat(plat::HostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
