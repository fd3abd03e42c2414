// Stand-ins of the module's programs: small programs of this tree that take the place of a tool
// the daemon starts ("umount", "update_part", "update_boot") in the simulator and in the tests. They never touch the
// host's mounts, partitions or boot images. Each tools/standin_<name>/ folder is built as the
// program <name> into one folder, "standins" in the build tree, which the simulator and the
// daemon-process tests put first on the daemon's PATH, so no program of the host runs in a
// stand-in's place. Every stand-in appends one line (its name and its arguments) to the call log
// of the sandbox module, where the tests and the simulator read it.
//
// The stand-ins:
//   umount [-f] PATH           exits 0 when PATH is an existing folder inside the module root.
//   update_part PARTITION IMAGE
//                              writes the image's bytes onto the partition image file from its
//                              start; the file keeps its size. Exits 0; 1 for a missing file, an
//                              image larger than the partition or a failed write (nothing is
//                              written then). The simulator's sandbox carries it as "/sbin/update_part".
//   update_boot -i IFS -m MLO  replaces the module's "/dev/ifs.img" with IFS and "/dev/mlo.img"
//                              with MLO and prints "0"; on failure it prints "1" (for a wrong call
//                              or a missing file nothing is written). Exits 0 in both cases: the
//                              caller reads the printed value.
// update_part and update_boot also append a result line "=<name> <value>" once they are done
// (update_part: its exit status, update_boot: what it printed, "\n" for a line feed), so the call
// line shows a call that started and the result line one that finished.
//
// Test settings of update_part and update_boot, taken from the environment (<NAME> is the
// program's name in capitals: UPDATE_PART, UPDATE_BOOT):
//   TIRO_STANDIN_<NAME>_FAIL=N       the next N calls fail without writing anything. The calls
//                                    failed so far are counted in "/var/standin_<name>.failed" of
//                                    the module; removing that file (or a fresh module) starts the
//                                    count again.
//   TIRO_STANDIN_<NAME>_PRINT=text   update_boot prints the text (may be empty) in place of its
//                                    number; it still does its work.
//   TIRO_STANDIN_<NAME>_PAUSE_MS=n   sleeps n milliseconds after logging the call and before
//                                    doing anything, so a test can end the caller meanwhile.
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

// Appends the result line "=<name> <value>" to the call log (a line feed in the value as "\n").
bool LogResult(const std::string& name, const std::string& value);

// The test settings above, for the stand-in `name` ("update_part").
// True when this call is to fail: counts it in the module's counter file while the setting's N
// is not used up.
bool FailThisCall(const std::string& name);
// True when the path (a host path, or a module path) names an existing file or folder inside the
// module root, links resolved.
bool InsideModuleRoot(const std::string& path);

// Writes the bytes of the file `source` onto the file `target` from its start (paths as the
// stand-in got them: host paths inside the module root, or module paths); a target outside the
// module root is never written. `keepSize`: the target
// must exist, keeps its size, and a larger source is refused; otherwise the target is replaced
// by the source's bytes. False, with nothing written, for a missing file or a source that does
// not fit.
bool WriteOnto(const std::string& source, const std::string& target, bool keepSize);
// Sleeps as the PAUSE_MS setting asks (nothing without it).
void PauseIfAsked(const std::string& name);
// The PRINT setting: true with its text in `text` when it is given (also when empty).
bool PrintSetting(const std::string& name, std::string* text);

}  // namespace standin
