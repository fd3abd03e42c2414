// Stand-ins of the module's programs: small programs of this tree that take the place of a tool
// the daemon starts ("umount" today) in the simulator and in the tests. They never touch the
// host's mounts, partitions or boot images. Each tools/standin_<name>/ folder is built as the
// program <name> into one folder, "standins" in the build tree, which the simulator and the
// daemon-process tests put first on the daemon's PATH, so no program of the host runs in a
// stand-in's place. Every stand-in appends one line (its name and its arguments) to the call log
// of the sandbox module, where the tests and the simulator read it.
#pragma once

#include <string>
#include <vector>

namespace standin {

// Module path of the call log.
extern const char* const kCallLogModulePath;  // "/var/standin_calls.log"

// The stand-ins' folder of the build that holds the program at `programPath`: "standins" beside it.
std::string FolderBeside(const std::string& programPath);

// Puts `folder` first on the PATH of an environment ("NAME=value" entries); a PATH entry is added
// when there is none.
void PutFirstOnPath(std::vector<std::string>& env, const std::string& folder);

// Appends the call to the call log of the module root (the setting TIRO_MODULE_ROOT): the program's
// own name, then each argument, separated by blanks; arguments under the module root are written
// as module paths, a line feed in an argument as "\n". False when the log cannot be written.
bool LogCall(int argc, char** argv);

// The lines of the call log of the current module root, oldest first (none when it is missing).
std::vector<std::string> ReadCalls();

}  // namespace standin
