#include "tests/support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

extern char** environ;

namespace tiro_test {

SimulatorRun RunSimulator(const SandboxRoot& sandbox, const std::vector<std::string>& args, int timeoutMs) {
    SimulatorRun run;
    const std::string out = sandbox.host() + "/simulator.out";
    std::string sim = SimulatorPath();
    std::vector<std::string> words = args;
    std::vector<char*> argv{&sim[0]};
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // In the sandbox, so that anything a shell line of the daemon creates in its working folder
    // is found there (and removed with it).
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.host().c_str());
    pid_t pid = -1;
    run.started = posix_spawn(&pid, sim.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!run.started) return run;

    for (int waited = 0; waited < timeoutMs && !run.ended; waited += 50) {
        run.ended = waitpid(pid, &run.status, WNOHANG) == pid;
        if (!run.ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!run.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    run.printed = sandbox.ReadFile("/simulator.out");
    return run;
}

void ExpectCleanEnd(const SimulatorRun& run, const std::vector<std::string>& lines) {
    const std::string& printed = run.printed;
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << printed;
    ASSERT_TRUE(WIFEXITED(run.status)) << printed;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << printed;
    for (const std::string& line : lines) EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

}  // namespace tiro_test
