// Every path the system touches is a module path ("/fs/usb0/install.lst", "/dev/hd0",
// "/pps/qnx/mount/.all?delta,wait"). The system's own logic keeps module paths; they become host
// paths only where they leave the process (file, directory and device calls, and the path
// arguments of commands). The module root is the setting TIRO_MODULE_ROOT (default "/").
#pragma once

#include <string>

namespace plat {

// The module root as a host folder without a trailing "/" ("" when the root is "/").
const std::string& ModuleRoot();

// Replaces the module root (tests and tools). An empty text or "/" means the real root.
void SetModuleRoot(const std::string& hostFolder);

// Host path of a module path: an absolute path gets the module root in front; a relative path
// or an empty one is returned unchanged. "/fs/mp/x" under root "/tmp/m" gives "/tmp/m/fs/mp/x".
std::string HostPath(const std::string& modulePath);
std::string HostPath(const char* modulePath);

// Module path of a host path inside the root (the inverse of HostPath); a path outside the root
// is returned unchanged.
std::string ModulePath(const std::string& hostPath);

// Rewrites a shell command line so that every absolute module path in it ("/fs/...", "/tmp/...",
// "/dev/...", "/pps/...", "/proc/..." excluded) points under the module root. Used by the command
// runners only; with the real root the line is unchanged.
std::string HostCommandLine(const std::string& commandLine);

}  // namespace plat
