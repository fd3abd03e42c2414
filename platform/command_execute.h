// Framework command runner and directory utility.
#pragma once

#include <string>
#include <vector>

// Starts the program `name` (searched on PATH when searchPath) with argv (argv[0] first, null
// terminated), without a shell. Arguments that are absolute module paths are mapped to host paths.
// With wait != 0 it waits and returns true when the program exited normally with status 0; with
// wait == 0 it returns true once the program started. Throws std::runtime_error when the
// program cannot be started.
bool Command_Execute(const char* name, char* const argv[], int flags, int wait, bool searchPath);

// Empties the directory (module path) and keeps it. 0 on success.
int UtilityDeleteFiles(const char* modulePath);
