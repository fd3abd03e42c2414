/*
 * Runs the simulator as a child process inside a sandbox and hands back its exit status and
 * printed text. The constructor starts the child, and Wait, called by the test or by the
 * destructor, reaps it once. The free functions build on that to run one simulator or several at a
 * time, check how they ended and search their output.
 */
#include "tests/support/processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/sandbox.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace tiro_test {

SimulatorProcess::SimulatorProcess(const SandboxRoot& sandbox, const std::vector<std::string>& args,
                                   const std::string& outModulePath)
    : m_sandbox(sandbox), m_out(outModulePath) {
    const std::string out = sandbox.Host(outModulePath);
    const std::string sim = SimulatorPath();
    std::vector<std::string> argv{sim};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    // In the sandbox, so that anything a shell line of the daemon creates in its working folder
    // is found there (and removed with it). Tied to the test: a test process that aborts takes
    // the simulator, and with it the simulator's daemon, along.
    const pid_t pid = plat::SpawnTied(sim, argv, env, out, sandbox.host());
    // Wait and the destructor take a pid above 0 as a child they have to deal with.
    if (pid > 0) m_pid = pid;
}

SimulatorProcess::~SimulatorProcess() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (m_pid <= 0 || m_reaped) return;
    // SIGTERM lets the simulator take its daemon down with it; a stopped one is woken for it.
    kill(m_pid, SIGCONT);
    kill(m_pid, SIGTERM);
    // Also reaps the child, and kills it if it is still running after 10 s.
    Wait(10000);
}

std::string SimulatorProcess::Printed() const { return m_sandbox.ReadFile(m_out); }

// Only the first call gets the result; a repeated one returns early with just `started` filled in.
SimulatorRun SimulatorProcess::Wait(int timeoutMs) {
    SimulatorRun run;
    run.started = m_pid > 0;
    if (!run.started || m_reaped) return run;
    // Time is counted in 50 ms sleeps: a timeout of 120 polls three times, a timeout of 0 goes
    // straight to the kill.
    for (int waited = 0; waited < timeoutMs && !run.ended; waited += 50) {
        run.ended = waitpid(m_pid, &run.status, WNOHANG) == m_pid;
        if (!run.ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!run.ended) {
        // `ended` stays false on this path, which is how callers recognise a timeout.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &run.status, 0);
    }
    m_reaped = true;
    run.printed = Printed();
    return run;
}

SimulatorRun RunSimulator(const SandboxRoot& sandbox, const std::vector<std::string>& args, int timeoutMs) {
    SimulatorProcess sim(sandbox, args);
    return sim.Wait(timeoutMs);
}

// The status is decoded only after a normal exit is established. The lines may appear in any
// order.
void ExpectCleanEnd(const SimulatorRun& run, const std::vector<std::string>& lines) {
    const std::string& printed = run.printed;
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << printed;
    ASSERT_TRUE(WIFEXITED(run.status)) << printed;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << printed;
    for (const std::string& line : lines) EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

std::vector<SimulatorRun> RunSimulatorsSideBySide(const std::vector<SimulatorPlay>& plays, int seconds) {
    std::vector<std::unique_ptr<SandboxRoot>> sandboxes;
    // Declared after the sandboxes, so destroyed first: a process destructor still reads its
    // output from its sandbox.
    std::vector<std::unique_ptr<SimulatorProcess>> processes;
    for (const SimulatorPlay& p : plays) {
        sandboxes.push_back(std::make_unique<SandboxRoot>());
        std::vector<std::string> args = {"--root", sandboxes.back()->host() + "/simulated/module", "--daemon",
                                         DaemonPath(), "--seconds", std::to_string(seconds)};
        args.insert(args.end(), p.args.begin(), p.args.end());
        processes.push_back(std::make_unique<SimulatorProcess>(*sandboxes.back(), args));
    }
    // Each gets its scenario's time and a minute more to build its module and stop its daemon.
    std::vector<SimulatorRun> ended;
    // All are already running, so these waits overlap the others' run time.
    for (auto& p : processes) ended.push_back(p->Wait((seconds + 60) * 1000));
    for (size_t i = 0; i < plays.size(); ++i) {
        SCOPED_TRACE(plays[i].args.size() > 1 ? plays[i].args[1] : std::string("(no scenario)"));
        ExpectCleanEnd(ended[i], plays[i].lines);
    }
    return ended;
}

// Overlapping matches count: "aa" occurs twice in "aaa".
size_t CountOf(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// "took 25 ms" with "took " and " ms" gives 25. Only the first occurrence of `before` is tried,
// and no sign is accepted, so -1 can only mean no match.
long long NumberBetween(const std::string& text, const std::string& before, const std::string& after) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return -1;
    const size_t from = at + before.size();
    size_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == from || text.compare(end, after.size(), after) != 0) return -1;
    return std::stoll(text.substr(from, end - from));
}

}  // namespace tiro_test
