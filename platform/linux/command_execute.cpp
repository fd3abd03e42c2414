// Framework command runner and directory utility. The runner starts the program without a shell
// through the platform's process runner.
#include "platform/command_execute.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/holders.h"
#include "platform/linux/module_root.h"
#include "platform/nslog.h"
#include "platform/process.h"

namespace {

// Empties the open directory `dirFd` (taken over and closed). Entries are never followed
// through symbolic links: a link is removed, not what it points at.
bool EmptyDirectory(int dirFd) {
    // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails
    // is it still ours to close.
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // The calls below can leave it set, so it is cleared before each read.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) ok = false;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since readdir is already gone, which is the goal. Other
            // errors are remembered while the sweep goes on to the remaining entries.
            if (errno != ENOENT) ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the directory was swapped for a link after the
            // fstatat above. Each nesting level keeps one descriptor open until its call returns.
            const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !EmptyDirectory(sub)) {
                ok = false;
                continue;
            }
            if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
        } else if (::unlinkat(::dirfd(dir), name, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

// Throws when no program is given or it cannot be started; a program that started but did not
// succeed gives false. The flags argument is ignored.
bool Command_Execute(const char* name, char* const argv[], int /*flags*/, int wait, bool searchPath) {
    if (name == nullptr || *name == '\0' || argv == nullptr || argv[0] == nullptr) {
        throw std::runtime_error("Command_Execute: no program given");
    }
    std::vector<std::string> args;
    for (size_t i = 0; argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
    plat::ProcessOptions options;
    options.program = name;
    options.searchPath = searchPath;
    options.wait = wait != 0;
    const plat::ProcessResult result = plat::RunProcess(args, options);
    if (result.startError != 0) {
        throw std::runtime_error(std::string("Command_Execute: cannot start ") + name + ": " +
                                 std::strerror(result.startError));
    }
    if (result.termSignal != 0) TIRO_LOG(55, "Command_Execute: %s ended by signal %d", name, result.termSignal);
    return result.Succeeded();
}

// Removes what the directory holds but keeps the directory itself. Returns -1 when anything could
// not be removed, though the rest may already be gone.
int UtilityDeleteFiles(const char* modulePath) {
    if (modulePath == nullptr || *modulePath == '\0') return -1;
    const int fd = ::open(plat::HostPath(modulePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        TIRO_LOG(55, "UtilityDeleteFiles: cannot open %s - %s", modulePath, std::strerror(errno));
        return -1;
    }
    return EmptyDirectory(fd) ? 0 : -1;
}
