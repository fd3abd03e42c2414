// File and directory primitives.
#include "common/file_utils.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "common/command_utils.h"
#include "platform/command_execute.h"
#include "platform/files.h"
#include "platform/ns_file_copier.h"
#include "platform/nslog.h"
#include "platform/qnx.h"

namespace {

const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneLstTrace = 50;
const unsigned kZoneLstInfo = 51;

bool IsDirectoryAt(const char* path) {
    struct stat st;
    return plat::Stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The names in a folder (a module path ending in "/", or "" for the working folder), "." and
// ".." left out. A folder that does not exist, or is no folder, holds nothing; false when it
// cannot be read.
bool NamesIn(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    plat::DirPtr dir = plat::OpenDir(folder.empty() ? std::string(".") : folder);
    if (!dir) return errno == ENOENT || errno == ENOTDIR;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir.get());
        if (entry == nullptr) return errno == 0;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

// Removes one path as rm does: with `recursive` a folder goes with everything below it (rm -rf),
// without it a folder is refused (rm -f). A symbolic link is removed itself, never what it
// points at. A path that does not exist (also one that runs through a file) counts as removed.
bool RemoveOne(const std::string& path, bool recursive) {
    struct stat st;
    if (plat::Lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    int ret = -1;
    if (!S_ISDIR(st.st_mode)) {
        ret = plat::Unlink(path);
    } else if (!recursive) {
        errno = EISDIR;
    } else if (UtilityDeleteFiles(path.c_str()) != 0) {
        errno = ENOTEMPTY;
    } else {
        ret = plat::RmDir(path);
    }
    if (ret != 0 && errno != ENOENT) {
        TIRO_LOG(kZoneError, "failed to remove: %s. retStatus= %d", path.c_str(), ret);
        return false;
    }
    return true;
}

// Removes the entries of `folder` (ending in "/", or "" for the working folder) whose names
// `matches` takes; every match is tried even after a failure. True when all of them are gone.
bool RemoveNamesIn(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                   bool recursive) {
    std::vector<std::string> names;
    bool ok = NamesIn(folder, names);
    for (const std::string& name : names) {
        if (matches(name) && !RemoveOne(folder + name, recursive)) ok = false;
    }
    return ok;
}

// Adds the paths that the components from `index` on name below `base` (ending in "/", or ""),
// as the shell expands a path pattern: a component with a wildcard is matched against the names
// in that folder, any other component is taken as it is. A wildcard that matches nothing adds
// nothing. False when a folder to match in cannot be read.
bool Expand(const std::string& base, const std::vector<std::string>& parts, size_t index,
            std::vector<std::string>& paths) {
    const bool last = index + 1 == parts.size();
    const std::string& part = parts[index];
    if (!HasWildcard(part)) {
        if (last) {
            paths.push_back(base + part);
            return true;
        }
        return Expand(base + part + "/", parts, index + 1, paths);
    }
    std::vector<std::string> names;
    if (!NamesIn(base, names)) return false;
    bool ok = true;
    for (const std::string& name : names) {
        // A leading dot is matched only by a leading dot; a backslash is a character of the name.
        if (fnmatch(part.c_str(), name.c_str(), FNM_PERIOD | FNM_NOESCAPE) != 0) continue;
        if (last) {
            paths.push_back(base + name);
        } else if (IsDirectoryAt((base + name).c_str()) && !Expand(base + name + "/", parts, index + 1, paths)) {
            ok = false;
        }
    }
    return ok;
}

// The status of a file-system call that returned `ret`; the file systems are synced after a
// change that succeeded.
eFwkStatus SyncedStatus(int ret) {
    if (ret != 0) return FWK_FAILURE;
    TIRO_SyncFileSystems();
    return FWK_SUCCESS;
}

}  // namespace

void TIRO_SyncFileSystems() {
    sync();
    sync();
}

eFwkStatus TIRO_IsFilePresent(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus status = FWK_SUCCESS;
    if (path == nullptr || plat::Access(path, F_OK) != 0) {
        TIRO_LOG(kZoneError, "File not present %s", path ? path : "(null)");
        status = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_IsDirPresent(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus status = FWK_FAILURE;
    if (path != nullptr && IsDirectoryAt(path)) {
        TIRO_LOG(kZoneInfo, "Able to find the directory %s", path);
        status = FWK_SUCCESS;
    } else {
        TIRO_LOG(kZoneError, "Unable to find the directory %s", path ? path : "(null)");
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// A package or target directory is checked exactly like any other directory.
eFwkStatus TIRO_ValidatePkgDir(const char* path) { return TIRO_IsDirPresent(path); }

eFwkStatus TIRO_CreateDir(const char* path, uint32_t mode) {
    TIRO_LOG(kZoneTrace, "+");
    if (path == nullptr) {
        TIRO_LOG(kZoneError, "failed to create directory:%s. retStatus= %d", "(null)", -1);
        return FWK_FAILURE;
    }
    if (TIRO_IsDirPresent(path) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Directory %s already present", path);
        TIRO_LOG(kZoneTrace, "-");
        return FWK_SUCCESS;
    }
    const int ret = plat::MkDir(path, static_cast<mode_t>(mode));
    const eFwkStatus status = SyncedStatus(ret);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "failed to create directory:%s. retStatus= %d", path, ret);
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_RemoveFile(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    const int ret = plat::Remove(path);
    const eFwkStatus status = SyncedStatus(ret);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "failed to remove: %s. retStatus= %d", path ? path : "(null)", ret);
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_Unlink(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    const int ret = plat::Unlink(path);
    const eFwkStatus status = SyncedStatus(ret);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "failed to unlink: %s. retStatus= %d", path ? path : "(null)", ret);
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_Chmod(const char* path, uint32_t mode) {
    TIRO_LOG(kZoneTrace, "+");
    const int ret = plat::Chmod(path, static_cast<mode_t>(mode));
    const eFwkStatus status = SyncedStatus(ret);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "chmod failed for given path: %s, mode=%d retStatus= %d",
                 path ? path : "(null)", static_cast<int>(mode), ret);
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_RenameFile(const char* from, const char* to) {
    TIRO_LOG(kZoneTrace, "+");
    const int ret = plat::Rename(from, to);
    const eFwkStatus status = SyncedStatus(ret);
    if (status != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "rename failed from:%s -> to:%s. retStatus= %d", from ? from : "(null)",
                 to ? to : "(null)", ret);
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

uint64_t TIRO_GetFileSize(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    if (path == nullptr) {
        TIRO_LOG(kZoneError, "Error Reading file size - invalid file path");
        return 0;
    }
    struct stat st;
    if (plat::Stat(path, &st) != 0) {
        TIRO_LOG(kZoneError, "Error Reading file size ");
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A block device reports no size in stat; ask the device itself.
    if (S_ISBLK(st.st_mode)) size = plat::DeviceSize(path);
    TIRO_LOG(kZoneInfo, "Size of %s is %llu", path, static_cast<unsigned long long>(size));
    TIRO_LOG(kZoneTrace, "-");
    return size;
}

eFwkStatus TIRO_CopyFile(const char* source, const char* destination) {
    TIRO_LOG(kZoneTrace, "+");
    if (source == nullptr || destination == nullptr) {
        TIRO_LOG(kZoneError, "Transferring contents from %s to %s unsuccessful using blocks.",
                 source ? source : "(null)", destination ? destination : "(null)");
        return FWK_FAILURE;
    }
    eFwkStatus status = FWK_SUCCESS;
    {
        NSFileCopier copier;
        if (!copier.copy(source, destination, 0)) {
            TIRO_LOG(kZoneError, "Transferring contents from %s to %s unsuccessful using blocks.",
                     source, destination);
            status = FWK_FAILURE;
        }
        copier.cleanup();
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

std::string TIRO_RemoveWhiteSpace(std::string str) {
    TIRO_LOG(kZoneLstTrace, "+");
    while (!str.empty()) {
        char last = str.back();
        if (last != ' ' && last != '\t' && last != '\n' && last != '\v' && last != '\f' &&
            last != '\r') {
            break;
        }
        str.pop_back();
        TIRO_LOG(kZoneLstInfo, "Str data %s", str.c_str());
    }
    if (str.empty()) TIRO_LOG(kZoneLstInfo, "Str data %s empty", str.c_str());
    TIRO_LOG(kZoneLstTrace, "-");
    return str;
}

eFwkStatus TIRO_RemoveDirectory(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    if (path == nullptr || TIRO_ValidatePkgDir(path) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Unable to find the %s directory", path ? path : "(null)");
        return FWK_FAILURE;
    }
    // The path goes to rm as one argument after "--": no shell sees it, and a name that begins
    // with "-" is no option.
    eFwkStatus status = TIRO_ExecuteArgv({"rm", "-rf", "--", path});
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Command executed");
    } else {
        TIRO_LOG(kZoneError, "Command not executed");
        status = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_ClearDir(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    if (path == nullptr || TIRO_ValidatePkgDir(path) != FWK_SUCCESS) {
        TIRO_LOG(kZoneError, "Unable to find the %s directory", path ? path : "(null)");
        return FWK_FAILURE;
    }
    eFwkStatus status = FWK_SUCCESS;
    if (strstr(path, "mp") != nullptr) {
        status = (UtilityDeleteFiles(path) == 0) ? FWK_SUCCESS : FWK_FAILURE;
    } else {
        // What "rm -rf PATH*" removes, with the path taken as plain text: the entries of the
        // path's folder whose names begin with the text after its last "/"; for a path ending in
        // "/" every entry but those whose names begin with a dot, which "*" does not match.
        const std::string text(path);
        const std::string folder = text.substr(0, text.rfind('/') + 1);
        const std::string prefix = text.substr(folder.size());
        const bool removed = RemoveNamesIn(
            folder,
            [&prefix](const std::string& name) {
                return name.compare(0, prefix.size(), prefix) == 0 && (!prefix.empty() || name[0] != '.');
            },
            true);
        TIRO_SyncFileSystems();
        if (removed) {
            TIRO_LOG(kZoneInfo, "Command executed");
        } else {
            TIRO_LOG(kZoneError, "Command not executed");
            status = FWK_FAILURE;
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_RemoveMatching(const char* pattern) {
    TIRO_LOG(kZoneTrace, "+");
    std::string text(pattern ? pattern : "");
    // A trailing "/" names folders only.
    const bool foldersOnly = !text.empty() && text.back() == '/';
    while (!text.empty() && text.back() == '/') text.pop_back();
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // Like rm, nothing is done for no path at all, for "/" and for a path ending in "." or "..".
    if (parts.empty() || parts.back() == "." || parts.back() == "..") {
        TIRO_LOG(kZoneError, "refusing to remove %s", pattern ? pattern : "(null)");
        return FWK_FAILURE;
    }
    std::vector<std::string> paths;
    bool ok = Expand(text[0] == '/' ? "/" : "", parts, 0, paths);
    for (const std::string& path : paths) {
        struct stat st;
        // "file/" names nothing, and a link named so is left alone with what it points at.
        if (foldersOnly && plat::Lstat(path, &st) == 0 && !S_ISDIR(st.st_mode)) continue;
        if (!RemoveOne(path, true)) ok = false;
    }
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneTrace, "-");
    return ok ? FWK_SUCCESS : FWK_FAILURE;
}

eFwkStatus TIRO_RemoveFilesWithSuffixes(const char* folder, const std::vector<std::string>& suffixes) {
    TIRO_LOG(kZoneTrace, "+");
    if (folder == nullptr || *folder == '\0') return FWK_FAILURE;
    std::string dir(folder);
    if (dir.back() != '/') dir += '/';
    const bool removed = RemoveNamesIn(
        dir,
        [&suffixes](const std::string& name) {
            if (name[0] == '.') return false;
            for (const std::string& suffix : suffixes) {
                if (EndsWith(name, suffix)) return true;
            }
            return false;
        },
        false);
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneTrace, "-");
    return removed ? FWK_SUCCESS : FWK_FAILURE;
}

eFwkStatus TIRO_RemovePackageArchives(const char* folder) {
    return TIRO_RemoveFilesWithSuffixes(folder, {".tar.gz", ".TAR.GZ"});
}

eFwkStatus TIRO_Remove_Files(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    if (path == nullptr || TIRO_IsFilePresent(path) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "File already removed");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "File Present");
    // The path is one argument of rm, never split on its blanks, never seen by a shell and never
    // taken for an option.
    eFwkStatus status = TIRO_ExecuteArgv({"rm", "-rf", "--", path});
    if (status == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success in Removing Files");
    } else {
        TIRO_LOG(kZoneError, "Error in Removing Files");
        status = FWK_FAILURE;
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus GetFileWithExtension(const std::string& directory, const std::string& fragment,
                                std::string& result) {
    TIRO_LOG(kZoneTrace, "+");
    plat::DirPtr dir = plat::OpenDir(directory);
    if (!dir) {
        TIRO_LOG(kZoneError, "opendir failed %s", strerror(errno));
        return FWK_FAILURE;
    }
    eFwkStatus status = FWK_FAILURE;
    while (struct dirent* entry = readdir(dir.get())) {
        TIRO_LOG(kZoneInfo, "the files are %s ", entry->d_name);
        if (strstr(entry->d_name, fragment.c_str()) != nullptr) {
            TIRO_LOG(kZoneInfo, "the .trans files are %s ", entry->d_name);
            result = directory + entry->d_name;
            status = FWK_SUCCESS;
            break;
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}
