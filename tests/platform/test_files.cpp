// The module-path file calls: what they open without waiting, and what they refuse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/sandbox.h"

namespace {

// A FIFO in the place of a file would hold an ordinary open until some process came to its other
// end; every call here must return at once, and only a regular file counts as stored.
TEST(ModuleFiles, NoOpenWaitsOnAFifoAndOnlyARegularFileIsStored) {
    tiro_test::SandboxRoot root;
    root.WriteFile("/var/nps/record", "stored");
    root.MakeDir("/var/nps/folder");
    ASSERT_EQ(::mkfifo(root.Host("/var/nps/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", root.Host("/var/nps/fifolink").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", root.Host("/var/nps/device").c_str()), 0);

    struct Case {
        const char* path;
        int openRead;    // errno of Open(O_RDONLY), 0: opened
        int openWrite;   // errno of Open(O_WRONLY)
        int fopenRead;   // errno of FOpen("r")
        int openStored;  // errno of OpenStored
    };
    const Case cases[] = {
        {"/var/nps/record", 0, 0, 0, 0},
        {"/var/nps/folder", 0, EISDIR, 0, EISDIR},
        {"/var/nps/fifo", ENXIO, ENXIO, ENXIO, ENXIO},
        // What a link leads to counts, and a device is a file to open but no stored record.
        {"/var/nps/fifolink", ENXIO, ENXIO, ENXIO, ENXIO},
        {"/var/nps/device", 0, 0, 0, ENXIO},
        {"/var/nps/absent", ENOENT, ENOENT, ENOENT, ENOENT},
    };
    auto errnoOf = [](bool ok) { return ok ? 0 : errno; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(errnoOf(static_cast<bool>(plat::Open(c.path, O_RDONLY))), c.openRead);
        errno = 0;
        EXPECT_EQ(errnoOf(static_cast<bool>(plat::Open(c.path, O_WRONLY))), c.openWrite);
        errno = 0;
        EXPECT_EQ(errnoOf(static_cast<bool>(plat::FOpen(c.path, "r"))), c.fopenRead);
        errno = 0;
        EXPECT_EQ(errnoOf(static_cast<bool>(plat::OpenStored(c.path))), c.openStored);
    }

    // What is opened blocks as the caller asked: reads of a stored file are ordinary reads.
    const plat::Fd stored = plat::OpenStored("/var/nps/record");
    ASSERT_TRUE(stored);
    EXPECT_EQ(::fcntl(stored.get(), F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY);
    EXPECT_NE(::fcntl(stored.get(), F_GETFD) & FD_CLOEXEC, 0);
    char buf[16] = {};
    EXPECT_EQ(plat::Read(stored.get(), buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "stored");
    const plat::Fd asked = plat::Open("/var/nps/record", O_RDONLY | O_NONBLOCK);
    EXPECT_NE(::fcntl(asked.get(), F_GETFL) & O_NONBLOCK, 0);

    // fopen modes keep their meaning.
    {
        plat::FilePtr out = plat::FOpen("/var/nps/new", "wx");
        ASSERT_TRUE(out);
        ASSERT_TRUE(std::fputs("one", out.get()) >= 0);
        EXPECT_EQ(plat::CloseFile(out), 0);
    }
    EXPECT_FALSE(plat::FOpen("/var/nps/new", "wx"));  // exists
    {
        plat::FilePtr out = plat::FOpen("/var/nps/new", "a");
        ASSERT_TRUE(out);
        std::fputs("+two", out.get());
    }
    EXPECT_EQ(root.ReadFile("/var/nps/new"), "one+two");
    errno = 0;
    EXPECT_FALSE(plat::FOpen("/var/nps/new", "q"));
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
