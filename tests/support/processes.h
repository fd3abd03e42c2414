// The module simulator as a real process: started with its arguments, waited for within a bound,
// killed when it overstays, and what it printed read back.
#pragma once

#include <sys/types.h>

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

// A simulator started in the background, its standard output and error going to a file of the
// sandbox (a module path). One that is still running when the object goes is killed.
class SimulatorProcess {
public:
    SimulatorProcess(const SandboxRoot& sandbox, const std::vector<std::string>& args,
                     const std::string& outModulePath = "/simulator.out");
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // What it printed so far.
    std::string Printed() const;
    // Waits up to timeoutMs for it to end, then kills it.
    SimulatorRun Wait(int timeoutMs);

private:
    const SandboxRoot& m_sandbox;
    std::string m_out;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Runs the simulator with the arguments (after the program name) in the sandbox's host folder,
// its output going to "/simulator.out" in the sandbox; waits up to timeoutMs, then kills it.
SimulatorRun RunSimulator(const SandboxRoot& sandbox, const std::vector<std::string>& args, int timeoutMs);

// Test failures unless the run started, ended by itself with status 0 and printed every line
// (all that it printed is shown with each failure).
void ExpectCleanEnd(const SimulatorRun& run, const std::vector<std::string>& lines);

// One simulator run of a group played side by side: its arguments after --root, --daemon and
// --seconds, and the lines it must print.
struct SimulatorPlay {
    std::vector<std::string> args;
    std::vector<std::string> lines;
};
// Runs the plays side by side, each in a sandbox of its own under `moduleFolder` with the daemon
// of this build and `seconds` for its scenario; each ended run is checked with ExpectCleanEnd
// (traced with its second argument, the scenario's name). The runs in the order of the plays.
std::vector<SimulatorRun> RunSimulatorsSideBySide(const std::vector<SimulatorPlay>& plays, int seconds = 120);

// How many times the fragment stands in the text.
size_t CountOf(const std::string& text, const std::string& fragment);
// The number that follows the first `before` in the text and is followed by `after`; -1 when
// there is none.
long long NumberBetween(const std::string& text, const std::string& before, const std::string& after);

}  // namespace tiro_test
