// Programs started for a sandbox die with the process that started them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/sandbox.h"

namespace {

bool GoneWithin(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SpawnTied, TheProgramDiesWithAKilledParent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        close(fds[0]);
        const pid_t child = plat::SpawnTied("/bin/sleep", {"sleep", "60"}, {});
        ssize_t ignored = write(fds[1], &child, sizeof child);
        (void)ignored;
        pause();  // killed by the test
        _exit(0);
    }
    close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(fds[0]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(kill(child, 0), 0) << "running while its parent runs";

    kill(parent, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(GoneWithin(child, 5000)) << "the program outlived the process that started it";
}

TEST(SpawnTied, OutputWorkingFolderAndAStartFailure) {
    char dir[] = "/tmp/tiro_spawn_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out.txt";
    const pid_t pid = plat::SpawnTied("/bin/sh", {"sh", "-c", "pwd; echo oops >&2"}, {"PATH=/usr/bin:/bin"}, out, dir);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    FILE* f = fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(text, n), std::string(dir) + "\noops\n");

    errno = 0;
    EXPECT_EQ(plat::SpawnTied(std::string(dir) + "/missing", {"missing"}, {}), -1);
    EXPECT_EQ(errno, ENOENT);
    unlink(out.c_str());
    rmdir(dir);
}

TEST(SpawnTied, TheProgramGetsNoneOfTheStartersDescriptors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec, as a test runner's pipes are
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[1]);
    const pid_t pid = plat::SpawnTied("/bin/sh", {"sh", "-c", probe}, {"PATH=/usr/bin:/bin"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the program holds the starter's pipe";
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
