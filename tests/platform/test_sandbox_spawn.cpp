// Programs started for a sandbox die with the process that started them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/sandbox.h"

namespace {

// Ended: no such process, or one that only waits to be reaped by whoever took it over.
bool Ended(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process. Any error but ESRCH, such as
    // EPERM, still means that it exists.
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself contain a ')', so the last one is taken. In "123 (sleep)
    // Z 1" it is at index 10 and the state letter at 12. A stat file that cannot be read gives
    // empty text and counts as not ended.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls every 20 ms, so 5000 allows about 250 checks; an ms of 0 returns false without checking
// once.
bool GoneWithin(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (Ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SpawnTied, TheProgramDiesWithAKilledParent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    // The forked process acts as the starter and passes the program's pid back through the pipe,
    // since the test has no other way to learn it.
    if (parent == 0) {
        close(fds[0]);
        const pid_t child = plat::SpawnTied("/bin/sleep", {"sleep", "60"}, {});
        ssize_t ignored = write(fds[1], &child, sizeof child);
        (void)ignored;
        pause();  // killed by the test
        _exit(0);
    }
    // With the test's own write end closed, a starter that dies before writing gives end of file
    // here instead of a read that blocks forever.
    close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(fds[0]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(kill(child, 0), 0) << "running while its parent runs";

    kill(parent, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    // The program is the starter's child, not the test's, so waitpid cannot be used on it and its
    // end has to be polled for.
    EXPECT_TRUE(GoneWithin(child, 5000)) << "the program outlived the process that started it";
}

TEST(SpawnTied, OutputWorkingFolderAndAStartFailure) {
    char dir[] = "/tmp/tiro_spawn_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out.txt";
    // pwd shows the working folder on standard output and oops goes to standard error; both must
    // land in the one output file.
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

    // A program that cannot be started is reported to the caller through -1 and errno, not as a
    // child that exits with an error.
    errno = 0;
    EXPECT_EQ(plat::SpawnTied(std::string(dir) + "/missing", {"missing"}, {}), -1);
    EXPECT_EQ(errno, ENOENT);
    unlink(out.c_str());
    rmdir(dir);
}

TEST(SpawnTied, TheProgramGetsNoneOfTheStartersDescriptors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec, as a test runner's pipes are
    // The shell looks up the test's write end by number among its own descriptors; test exits with
    // 1 when that entry is absent.
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[1]);
    const pid_t pid = plat::SpawnTied("/bin/sh", {"sh", "-c", probe}, {"PATH=/usr/bin:/bin"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the program holds the starter's pipe";
    close(fds[0]);
    close(fds[1]);
}

// A program of its own group takes the programs it starts into the group: one signal to the
// group ends them all, while the starter, in another group, goes on.
TEST(SpawnTied, InAGroupOfItsOwnTheProgramAndWhatItStartsEndTogether) {
    char dir[] = "/tmp/spawn_group_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string started = std::string(dir) + "/started";
    // The shell records the pid of its background sleep, then waits, so that both are alive when
    // the group is signalled.
    const pid_t pid = plat::SpawnTied("/bin/sh", {"sh", "-c", "sleep 60 & echo $! > " + started + "; wait"},
                                      {"PATH=/usr/bin:/bin"}, "", "", true);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(0), pid);
    pid_t grandchild = -1;
    for (int waited = 0; waited < 5000 && grandchild <= 0; waited += 20) {
        std::ifstream in(started);
        // The file may be missing or still empty while the shell starts; a failed read resets the
        // pid so the loop tries again.
        if (!(in >> grandchild)) grandchild = -1;
        if (grandchild <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(getpgid(grandchild), pid);

    // A negative pid addresses the whole process group.
    ASSERT_EQ(kill(-pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(GoneWithin(grandchild, 5000)) << "the program's own child outlived the group's signal";
    unlink(started.c_str());
    rmdir(dir);
}

}  // namespace
