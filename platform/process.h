// The process runner: starts a program without a shell, or one of the system's own command lines
// through the shell, optionally collects its standard output, and reports how it ended.
//
// Text that comes from outside (a package list, a version record, an archive, a peer, the
// vehicle) reaches a program only as one element of an argument vector; a shell line is made of
// fixed text and module paths only. Module paths in arguments and in shell lines, and a program
// named by its module path, are taken to the file system the same way the file calls take them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plat {

struct ProcessResult {
    int startError = 0;   // errno when the program could not be started; 0 when it ran
    bool exited = false;  // it ended by itself: exitCode is valid
    int exitCode = -1;
    int termSignal = 0;   // the signal that ended it, 0 when none
    bool Succeeded() const { return startError == 0 && exited && exitCode == 0; }
};

struct ProcessOptions {
    std::string program;            // the program to start; empty: argv[0]
    bool searchPath = true;         // look the program up on PATH
    bool wait = true;               // false: return once the program runs, leaving no zombie
    std::string* output = nullptr;  // when given, receives everything written to standard output
    size_t outputChunk = 128;       // size of the pieces in which the output is read
    size_t outputLimit = 0;         // when not 0, at most this many bytes are kept in `output`;
                                    // the rest is still read (the program never blocks) and dropped
};

// Runs argv[0] with the arguments exactly as given (argv[0] first). An empty argv or program name
// gives startError EINVAL.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs a command line through "/bin/sh -c" and waits. An empty line gives startError EINVAL.
ProcessResult RunShellLine(const std::string& line, std::string* output = nullptr);

// Ends this process with `status` once its main thread is done, while threads that never return
// (watchers blocked in a read) may still be running: the platform's own clean-up runs (the queues
// this process serves leave no stale entry behind), buffered output is written, and the
// process-wide objects those threads read are not destroyed under them.
[[noreturn]] void EndProcess(int status);

}  // namespace plat
