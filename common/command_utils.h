// Command runners and system queries. All block until the command has ended and may be called
// from any thread. Module paths in command lines and arguments are mapped by the platform's
// process runner. After every command, whatever its result, the file systems are flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fwk_types.h"
#include "platform/process.h"

// Runs the line through the shell: 0 only when the shell exited normally with status 0; -2 when
// the line is empty, no shell could be started, the exit status is not 0 or a signal ended it.
// Only for lines built from the system's own constants: text from outside (paths from a medium,
// names from a package list, keys) goes through TIRO_ExecuteArgv.
eFwkStatus TIRO_ExecuteShellCommand(const char* commandLine);

// Formats a shell line of the system's own text and module paths into a zeroed buffer of
// `bufferSize` bytes and runs it with TIRO_ExecuteShellCommand. A line that does not fit is
// refused, never cut and run: -2, logged, nothing started.
eFwkStatus TIRO_ExecuteShellFormat(size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Splits the line on blanks (a run of blanks is one separator) and starts the first word
// without a shell (searched on PATH), waiting for it. 0 when it exits with 0; -2 otherwise, for
// a line without a word, or a program name longer than 19 characters. The caller's text is
// not changed.
eFwkStatus TIRO_ExecuteQNXCommand(const char* commandLine);

// Starts argv[0] (searched on PATH) with the arguments exactly as given, without a shell and
// without splitting, and waits. Arguments that are absolute module paths are mapped to host
// paths. 0 when it exits with 0; -2 otherwise (also for an empty vector).
eFwkStatus TIRO_ExecuteArgv(const std::vector<std::string>& argv);

// As TIRO_ExecuteArgv, and also collects what the program writes to its standard output.
// 0 when it exits with 0; -2 otherwise (output holds what was read).
eFwkStatus TIRO_ExecuteArgvOutput(const std::vector<std::string>& argv, std::string& output);

// As TIRO_ExecuteArgvOutput, for a caller that needs to know how the program ended (not started,
// exit status, signal): keeps at most `outputLimit` bytes of its output (0: all of it; the rest
// is read and dropped, so the program never blocks on a full pipe).
plat::ProcessResult TIRO_ExecuteArgvCapture(const std::vector<std::string>& argv, std::string& output,
                                            size_t outputLimit);

// rm -rf of a path or pattern without a shell (TIRO_RemoveMatching): "*", "?" and "[...]"
// match as the shell would, every other character is plain text. 0 when nothing that matched is
// left (also when nothing matched), -2 for no pattern or when something could not be removed;
// "Success in Removing Files" or "Error in Removing Files" is logged.
eFwkStatus TIRO_Delete_Files_With_Pattern(const char* pattern);

// The output of date +%F: "YYYY-MM-DD\n"; empty when the command cannot be run.
std::string TIRO_GetSystemDate();

// Free space in bytes (available KiB × 1024) of the file system holding the path; 0 when it
// cannot be determined.
uint64_t TIRO_CheckFreeSpace(const char* path);

// Only tests call this: a hook that TIRO_CheckFreeSpace asks first. When it returns true, the
// value it left in `bytes` is the answer and the file system is not asked; false (or no hook)
// measures the file system. An empty function removes the hook.
using TiroFreeSpaceHook = std::function<bool(const char* path, uint64_t* bytes)>;
void TIRO_SetFreeSpaceHook(TiroFreeSpaceHook hook);

// Size in bytes of one member of a compressed tar archive as tar lists it; 0 when the member is
// not found or the archive cannot be listed.
uint64_t tiro_calculate_uncompressed_file_size(const char* archivePath, const char* memberName);

// Names of the active and passive application partitions into two caller-zeroed 128-byte
// buffers; 0 when the partition library filled both, -2 otherwise.
eFwkStatus TIRO_Get_Active_Part_ProdHW(char* active, char* passive);
