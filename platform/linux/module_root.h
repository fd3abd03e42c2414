// The module root: on a workstation the module's file systems ("/fs", "/tmp", "/var", "/pps"),
// its programs in "/sbin" and the devices "/dev/hd0...", "/dev/mcd/...", "/dev/mlo.img",
// "/dev/ifs.img" lie under one host folder, the setting TIRO_MODULE_ROOT (default "/"). The
// system's logic keeps module paths; the file calls, the process runner and the sandbox tools take
// them to host paths here, and only here.
#pragma once

#include <string>

namespace plat {

// The module root as a host folder without a trailing "/" ("" when the root is "/").
const std::string& ModuleRoot();

// Replaces the module root (tests and tools). An empty text or "/" means the real root.
void SetModuleRoot(const std::string& hostFolder);

// True for a path inside one of the module's trees (the one list every mapping uses): "/fs",
// "/tmp", "/var", "/pps", "/dev/mcd" and "/sbin" with what lies below them, and the device names that
// begin with "/dev/hd", "/dev/mlo.img" or "/dev/ifs.img". "/dev/null", "/proc/..." and program
// paths such as "/bin/sh" are host paths.
bool IsModulePath(const std::string& path);

// Host path of a module path: the module root in front. Any other path (relative, empty, a host
// path, or already inside the root) is returned unchanged. "/fs/mp/x" under root "/tmp/m" gives
// "/tmp/m/fs/mp/x".
std::string HostPath(const std::string& modulePath);
std::string HostPath(const char* modulePath);

// Module path of a host path inside the root (the inverse of HostPath); a path outside the root
// is returned unchanged.
std::string ModulePath(const std::string& hostPath);

// Rewrites a shell command line so that every module path that starts a word points under the
// module root. The root is written quoted for the place it lands in (outside quotes, inside
// single or inside double quotes), so the shell takes a root with blanks, quotes or "$(...)" as
// plain text; the rest of the word is left as it was, so "/fs/images/*.img" still expands under
// the root. With the real root the line is unchanged.
std::string HostCommandLine(const std::string& commandLine);

}  // namespace plat
