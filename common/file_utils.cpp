// File and directory primitives.
#include "common/file_utils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
const size_t kCommandBufferSize = 500;

bool IsDirectoryAt(const char* path) {
    struct stat st;
    return plat::Stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FormatCommand(const char* format, const char* arg) {
    char line[kCommandBufferSize] = {};
    snprintf(line, sizeof(line), format, arg);
    return line;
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
    // The path goes to rm as one argument: no shell sees it.
    eFwkStatus status = TIRO_ExecuteArgv({"rm", "-rf", path});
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
        std::string line = FormatCommand("rm -rf %s*", path);
        if (TIRO_ExecuteShellCommand(line.c_str()) == FWK_SUCCESS) {
            TIRO_LOG(kZoneInfo, "Command executed");
        } else {
            TIRO_LOG(kZoneError, "Command not executed");
            status = FWK_FAILURE;
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_Remove_Files(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    if (path == nullptr || TIRO_IsFilePresent(path) != FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "File already removed");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneInfo, "File Present");
    // The path is one argument of rm, never split on its blanks and never seen by a shell.
    eFwkStatus status = TIRO_ExecuteArgv({"rm", "-rf", path});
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
