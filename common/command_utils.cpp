// Command runners and system queries.
#include "common/command_utils.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>

#include "common/file_utils.h"
#include "platform/command_execute.h"
#include "platform/files.h"
#include "platform/mmcfg.h"
#include "platform/nslog.h"
#include "platform/process.h"

namespace {

const unsigned kZoneTrace = 11;
const unsigned kZoneInfo = 29;
const unsigned kZoneError = 31;
const unsigned kZoneValue = 53;
// Applies only to TIRO_ExecuteQNXCommand: a program name of 19 characters is accepted, one of 20
// is refused.
const size_t kProgramNameMax = 19;
const size_t kOutputChunkSize = 128;
// The size told to the partition library for both name buffers. TIRO_Get_Active_Part_ProdHW
// receives bare pointers, so its callers must provide at least this many bytes for each.
const size_t kPartitionNameSize = 128;

// Guards g_freeSpaceHook, which may be replaced while another thread asks for free space. It is
// held only to store or copy the hook, not while the hook runs.
std::mutex g_freeSpaceMutex;
TiroFreeSpaceHook g_freeSpaceHook;

// An empty string counts as blank too, since the loop then finds nothing to object to. The
// argument must not be null.
bool IsBlankOnly(const char* line) {
    for (const char* p = line; *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    }
    return true;
}

// For log lines only. Nothing is quoted, so the arguments "a b" and "c" read the same as "a", "b"
// and "c"; the text must not be used to run a command.
std::string JoinArgs(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

// Runs argv through the framework's runner (no shell) and waits.
eFwkStatus RunWithoutShell(const char* name, std::vector<char*>& args, const std::string& text) {
    bool ok = false;
    // An exception from the runner becomes a plain failure here, so callers only have to test the
    // status.
    try {
        ok = Command_Execute(name, args.data(), 0, 1, true);
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneError, "Exception: %s \n occurred during execution of Command(%s) ", e.what(),
                 text.c_str());
        TIRO_SyncFileSystems();
        return FWK_FAILURE;
    }
    // Saved at once, because the sync and the log calls below may overwrite errno before it is
    // reported.
    int err = errno;
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneInfo, "Command(%s) Executing using spawnvp", text.c_str());
    if (ok) {
        TIRO_LOG(kZoneInfo, "Command(%s) Execution Success using spawnvp!", text.c_str());
        return FWK_SUCCESS;
    }
    TIRO_LOG(kZoneError, "Command(%s) status (%d) exec error (%s)", text.c_str(), -1, strerror(err));
    return FWK_FAILURE;
}

}  // namespace

eFwkStatus TIRO_ExecuteShellCommand(const char* commandLine) {
    TIRO_LOG(kZoneTrace, "+");
    // The null test has to come first, as IsBlankOnly reads through the pointer.
    if (commandLine == nullptr || IsBlankOnly(commandLine)) {
        TIRO_LOG(kZoneError, "Command(%s) is empty, nothing executed", commandLine ? commandLine : "");
        return FWK_FAILURE;
    }
    const plat::ProcessResult run = plat::RunShellLine(commandLine);
    // Done before the outcome is examined, so a command that failed halfway is followed by a sync
    // as well.
    TIRO_SyncFileSystems();
    TIRO_LOG(kZoneInfo, "Command(%s) Executing", commandLine);
    eFwkStatus result = FWK_FAILURE;
    // The order matters: an exit code says something only about a command that started and was not
    // ended by a signal.
    if (run.startError != 0) {
        TIRO_LOG(kZoneError, "Command(%s) status (%d) exec error (%s)", commandLine, -1,
                 strerror(run.startError));
    } else if (run.termSignal != 0) {
        // A command killed by a signal did not do its work.
        TIRO_LOG(kZoneError, "Command(%s) terminated by signal %d", commandLine, run.termSignal);
    } else if (!run.Succeeded()) {
        TIRO_LOG(kZoneError, "Command(%s) failed =%d", commandLine, run.exitCode);
    } else {
        TIRO_LOG(kZoneInfo, "Command(%s) Execution Success", commandLine);
        result = FWK_SUCCESS;
    }
    TIRO_LOG(kZoneTrace, "-");
    return result;
}

// The arguments go into the line unquoted and the shell parses the result. That lets callers use
// globs, but a blank or quote inside an argument changes how the line is split.
eFwkStatus TIRO_ExecuteShellFormat(size_t bufferSize, const char* format, ...) {
    if (format == nullptr || bufferSize == 0) return FWK_FAILURE;
    std::vector<char> line(bufferSize, '\0');
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs without its terminator. A bufferSize of
    // 256 therefore takes up to 255 characters, and a length of 256 is already refused.
    if (length < 0 || static_cast<size_t>(length) >= bufferSize) {
        // A cut line could name another path than the one meant, or none.
        TIRO_LOG(kZoneError, "Command(%s) does not fit in %zu bytes, nothing executed", line.data(), bufferSize);
        return FWK_FAILURE;
    }
    return TIRO_ExecuteShellCommand(line.data());
}

eFwkStatus TIRO_ExecuteQNXCommand(const char* commandLine) {
    TIRO_LOG(kZoneTrace, "+");
    if (commandLine == nullptr) return FWK_FAILURE;
    std::vector<std::string> words;
    try {
        std::string text(commandLine);
        size_t pos = 0;
        // Splits at blanks only; tabs and quotes stay part of a word. In "cp  a b" the first word
        // ends at 2, the second blank gives end equal to pos at 3 and adds nothing, then "a" and
        // "b" follow.
        while (pos < text.size()) {
            size_t end = text.find(' ', pos);
            if (end == std::string::npos) end = text.size();
            if (end > pos) words.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
    } catch (const std::exception& e) {
        TIRO_LOG(kZoneError, "Exception: %s \n occurred during execution of Command(%s) ", e.what(),
                 commandLine);
        return FWK_FAILURE;
    }
    if (words.empty() || words[0].size() > kProgramNameMax) {
        TIRO_LOG(kZoneError, "Command(%s) status (%d) exec error (%s)", commandLine, -1,
                 words.empty() ? "no program" : "program name too long");
        return FWK_FAILURE;
    }
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    // The pointers lead into the strings of words, so that vector must stay unchanged until the
    // runner has returned. The null pointer added after them marks the end of the list.
    for (std::string& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    eFwkStatus status = RunWithoutShell(words[0].c_str(), args, commandLine);
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

eFwkStatus TIRO_ExecuteArgv(const std::vector<std::string>& argv) {
    TIRO_LOG(kZoneTrace, "+");
    if (argv.empty() || argv[0].empty()) {
        TIRO_LOG(kZoneError, "Command() status (%d) exec error (%s)", -1, "no program");
        return FWK_FAILURE;
    }
    // The runner wants writable char pointers while argv is const, so it works on a copy that
    // lives until the call is over.
    std::vector<std::string> copy(argv);
    std::vector<char*> args;
    args.reserve(copy.size() + 1);
    for (std::string& a : copy) args.push_back(&a[0]);
    args.push_back(nullptr);
    eFwkStatus status = RunWithoutShell(copy[0].c_str(), args, JoinArgs(argv));
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

// An empty argv or program name returns before output is touched. After a run that failed, output
// may still hold what the command printed.
eFwkStatus TIRO_ExecuteArgvOutput(const std::vector<std::string>& argv, std::string& output) {
    if (argv.empty() || argv[0].empty()) return FWK_FAILURE;
    return TIRO_ExecuteArgvCapture(argv, output, 0).Succeeded() ? FWK_SUCCESS : FWK_FAILURE;
}

plat::ProcessResult TIRO_ExecuteArgvCapture(const std::vector<std::string>& argv, std::string& output,
                                            size_t outputLimit) {
    TIRO_LOG(kZoneTrace, "+");
    plat::ProcessOptions options;
    options.output = &output;
    options.outputChunk = kOutputChunkSize;
    options.outputLimit = outputLimit;
    const plat::ProcessResult run = plat::RunProcess(argv, options);
    // RunProcess has already been asked and its own result for an empty argv is passed on; only
    // the sync and the logging are skipped.
    if (argv.empty() || argv[0].empty()) return run;
    TIRO_SyncFileSystems();
    if (run.startError != 0) {
        TIRO_LOG(kZoneError, "Command(%s) status (%d) exec error (%s)", JoinArgs(argv).c_str(), -1,
                 strerror(run.startError));
        return run;
    }
    const bool ok = run.Succeeded();
    TIRO_LOG(ok ? kZoneInfo : kZoneError, "Command(%s) %s", JoinArgs(argv).c_str(),
             ok ? "Execution Success" : "failed");
    TIRO_LOG(kZoneTrace, "-");
    return run;
}

eFwkStatus TIRO_Delete_Files_With_Pattern(const char* pattern) {
    TIRO_LOG(kZoneTrace, "+");
    eFwkStatus status = FWK_FAILURE;
    if (TIRO_RemoveMatching(pattern) == FWK_SUCCESS) {
        TIRO_LOG(kZoneInfo, "Success in Removing Files");
        status = FWK_SUCCESS;
    } else {
        TIRO_LOG(kZoneError, "Error in Removing Files");
    }
    TIRO_LOG(kZoneTrace, "-");
    return status;
}

std::string TIRO_GetSystemDate() {
    TIRO_LOG(kZoneTrace, "+");
    char line[100] = {};
    // The format is inserted as an argument, so its percent sign is not interpreted and the line
    // becomes "date +%F", which prints year, month and day joined by hyphens.
    snprintf(line, sizeof(line), "date +%s", "%F");
    std::string output;
    // Only a command that could not be started gives an empty string here; a non-zero exit code is
    // not looked at.
    if (plat::RunShellLine(line, &output).startError != 0) {
        TIRO_LOG(kZoneError, "Error in opening pipe");
        return std::string();
    }
    TIRO_LOG(kZoneInfo, "System Date %s", output.c_str());
    TIRO_LOG(kZoneTrace, "-");
    return output;
}

void TIRO_SetFreeSpaceHook(TiroFreeSpaceHook hook) {
    std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
    g_freeSpaceHook = std::move(hook);
}

uint64_t TIRO_CheckFreeSpace(const char* path) {
    TIRO_LOG(kZoneTrace, "+");
    TiroFreeSpaceHook hook;
    {
        std::lock_guard<std::mutex> lock(g_freeSpaceMutex);
        // The hook is copied and then called without the lock. A slow hook holds up no other
        // thread, and one that calls TIRO_SetFreeSpaceHook does not deadlock on this non-recursive
        // mutex.
        hook = g_freeSpaceHook;
    }
    uint64_t hooked = 0;
    // A hook that returns false hands the question on to the file system. It is called before path
    // is tested, so it has to cope with null.
    if (hook && hook(path, &hooked)) {
        TIRO_LOG(kZoneInfo, "Free space in %s is %llu", path ? path : "(null)",
                 static_cast<unsigned long long>(hooked));
        TIRO_LOG(kZoneTrace, "-");
        return hooked;
    }
    // The available KiB of the file system holding the path, as df -k shows in its fourth
    // column, asked of the file system directly (no df heading to skip, no shell).
    struct statvfs fs;
    if (path == nullptr || plat::StatVfs(path, &fs) != 0) {
        TIRO_LOG(kZoneError, "Error in reading free space of %s", path ? path : "(null)");
        // A failed query gives the same 0 as a full file system; only the log tells them apart.
        return 0;
    }
    // The cast makes the product 64 bits wide. The division rounds down to whole KiB: 3 blocks of
    // 512 bytes are 1536 bytes, which gives 1 KiB and a result of 1024.
    uint64_t availableKiB = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 1024;
    uint64_t bytes = availableKiB * 1024;
    TIRO_LOG(kZoneInfo, "Free space in %s is %llu", path, static_cast<unsigned long long>(bytes));
    TIRO_LOG(kZoneTrace, "-");
    return bytes;
}

uint64_t tiro_calculate_uncompressed_file_size(const char* archivePath, const char* memberName) {
    TIRO_LOG(kZoneTrace, "+");
    if (archivePath == nullptr || memberName == nullptr) return 0;
    // Archive and member names come from package lists: tar runs without a shell and the
    // listing is matched here, the way awk '$6 == "member" {print $3}' would.
    std::vector<std::string> argv{"tar", "-tvzf", archivePath};
    std::string listing;
    // The status is not tested: if tar fails partway, the lines it did print are still searched.
    TIRO_ExecuteArgvOutput(argv, listing);
    if (listing.empty()) {
        TIRO_LOG(kZoneError, "DOZOZO:: Error in processing %s command using Pipe!",
                 JoinArgs(argv).c_str());
        return 0;
    }
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word && f.size() < 6) f.push_back(word);
        // A tar line holds mode, owner, size, date, time and name, so f[2] is the size and f[5]
        // the name. The comparison is exact: "./map.bin" does not match "map.bin", and a member
        // name containing a blank is not found, since the line is split at blanks. The first match
        // wins.
        if (f.size() == 6 && f[5] == memberName) {
            uint64_t size = strtoull(f[2].c_str(), nullptr, 10);
            TIRO_LOG(kZoneInfo, "Uncompressed size of %s in %s is %llu", memberName, archivePath,
                     static_cast<unsigned long long>(size));
            return size;
        }
    }
    TIRO_LOG(kZoneTrace, "-");
    // No match gives 0, which is also the size of an empty member, so callers cannot tell the two
    // apart.
    return 0;
}

eFwkStatus TIRO_Get_Active_Part_ProdHW(char* active, char* passive) {
    TIRO_LOG(kZoneTrace, "+");
    // The library is asked only when both pointers are set; a null pointer and a failed query end
    // in the same failure.
    if (active == nullptr || passive == nullptr ||
        mmc_get_active_part(active, passive, static_cast<int>(kPartitionNameSize)) != 0) {
        TIRO_LOG(kZoneError, "Error in getting active partition");
        return FWK_FAILURE;
    }
    TIRO_LOG(kZoneValue, "Success in getting active partition");
    TIRO_LOG(kZoneTrace, "-");
    return FWK_SUCCESS;
}
