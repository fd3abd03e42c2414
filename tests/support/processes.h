// The module simulator as a real process: started with its arguments, waited for within a bound,
// killed when it overstays, and what it printed read back.
#pragma once

#include <string>
#include <vector>

namespace tiro_test {

class SandboxRoot;

struct SimulatorRun {
    bool started = false;  // posix_spawn succeeded
    bool ended = false;    // it ended by itself within the bound (else it was killed)
    int status = 0;        // the exit status as waitpid reports it
    std::string printed;   // its standard output and error
};

// Runs the simulator with the arguments (after the program name) in the sandbox's host folder,
// its output going to "/simulator.out" in the sandbox; waits up to timeoutMs, then kills it.
SimulatorRun RunSimulator(const SandboxRoot& sandbox, const std::vector<std::string>& args, int timeoutMs);

// Test failures unless the run started, ended by itself with status 0 and printed every line
// (all that it printed is shown with each failure).
void ExpectCleanEnd(const SimulatorRun& run, const std::vector<std::string>& lines);

}  // namespace tiro_test
