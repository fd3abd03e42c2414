#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/ns_file_copier.h"
#include "tests/support/sandbox.h"

namespace {

class FileCopierTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot root;
    NSFileCopier copier;
};

std::string Pattern(size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return s;
}

TEST_F(FileCopierTest, CopiesWholeFileOverAnOlderOne) {
    const std::string content = Pattern(3 * 1024 * 1024 + 17);  // several blocks and a partial one
    root.WriteFile("/fs/usb0/pkg.tar.gz", content);
    root.WriteFile("/fs/images/tiro_installcache/pkg.tar.gz", std::string(500000, 'x'));
    EXPECT_TRUE(copier.copy("/fs/usb0/pkg.tar.gz", "/fs/images/tiro_installcache/pkg.tar.gz", 0));
    EXPECT_EQ(root.ReadFile("/fs/images/tiro_installcache/pkg.tar.gz"), content);

    root.WriteFile("/fs/usb0/empty", "");
    EXPECT_TRUE(copier.copy("/fs/usb0/empty", "/tmp/empty", 0));
    EXPECT_TRUE(root.Exists("/tmp/empty"));
    EXPECT_EQ(root.ReadFile("/tmp/empty"), "");
}

TEST_F(FileCopierTest, FailuresReturnFalse) {
    root.WriteFile("/fs/usb0/a", "data");
    EXPECT_FALSE(copier.copy("/fs/usb0/missing", "/tmp/x", 0));
    EXPECT_FALSE(root.Exists("/tmp/x"));
    EXPECT_FALSE(copier.copy("/fs/usb0/a", "/tmp/no/such/dir/x", 0));
    EXPECT_FALSE(copier.copy("/fs/usb0", "/tmp/x", 0));  // a directory is no file to copy
    EXPECT_FALSE(copier.copy(nullptr, "/tmp/x", 0));
    EXPECT_FALSE(copier.copy("/fs/usb0/a", nullptr, 0));
    // Copying a file onto itself must not destroy it.
    EXPECT_FALSE(copier.copy("/fs/usb0/a", "/fs/usb0/a", 0));
    EXPECT_EQ(root.ReadFile("/fs/usb0/a"), "data");
    // A write error (device full) is a failure.
    ASSERT_EQ(::symlink("/dev/full", root.Host("/dev/full").c_str()), 0);
    EXPECT_FALSE(copier.copy("/fs/usb0/a", "/dev/full", 0));
}

TEST_F(FileCopierTest, LargeSparseFileKeepsSizeContentAndHoles) {
    const uint64_t size = (5ull << 30) + 12345;  // beyond 4 GiB, not a multiple of the block
    const std::string src = root.Host("/fs/images/big.img");
    {
        const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, "HEAD", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "BEYOND4G", 8, static_cast<off_t>((4ull << 30) + 3)), 8);
        ASSERT_EQ(::pwrite(fd, "NEAR-END", 8, static_cast<off_t>(size - 5000)), 8);
        ::close(fd);
    }
    ASSERT_TRUE(copier.copy("/fs/images/big.img", "/fs/images/copy.img", 0));

    const std::string dst = root.Host("/fs/images/copy.img");
    struct stat st {};
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 16ull << 20) << "the copy is not sparse";
    const int fd = ::open(dst.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(::pread(fd, buf, 4, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "HEAD");
    EXPECT_EQ(::pread(fd, buf, 8, static_cast<off_t>((4ull << 30) + 3)), 8);
    EXPECT_EQ(std::string(buf, 8), "BEYOND4G");
    EXPECT_EQ(::pread(fd, buf, 8, static_cast<off_t>(size - 5000)), 8);
    EXPECT_EQ(std::string(buf, 8), "NEAR-END");
    EXPECT_EQ(::pread(fd, buf, 8, static_cast<off_t>(3ull << 30)), 8);
    EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
    ::close(fd);
}

// The source is a FIFO, so the copy is surely running (blocked in a read) when the stop comes.
TEST_F(FileCopierTest, StopRequestFromAnotherThreadEndsRunningCopy) {
    ASSERT_EQ(::mkfifo(root.Host("/tmp/feed").c_str(), 0600), 0);
    auto result = std::async(std::launch::async, [this] { return copier.copy("/tmp/feed", "/tmp/out", 0); });
    const int w = ::open(root.Host("/tmp/feed").c_str(), O_WRONLY);  // waits for the copy to open it
    ASSERT_GE(w, 0);
    copier.stopRequest();
    // Wakes the copy, which then sees the stop. The copy may also have seen it before reading
    // and closed the FIFO already: the write then fails with EPIPE instead of raising SIGPIPE.
    void (*previous)(int) = ::signal(SIGPIPE, SIG_IGN);
    const ssize_t written = ::write(w, "chunk", 5);
    (void)written;
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ::close(w);  // a copy that ignored the stop ends here at end of file, with true
    EXPECT_FALSE(result.get());
    ::signal(SIGPIPE, previous);

    // The request stays until cleanup(): a new copy refuses to start.
    root.WriteFile("/fs/usb0/a", "payload");
    EXPECT_FALSE(copier.copy("/fs/usb0/a", "/tmp/a", 0));
    copier.cleanup();
    EXPECT_TRUE(copier.copy("/fs/usb0/a", "/tmp/a", 0));
    EXPECT_EQ(root.ReadFile("/tmp/a"), "payload");
}

}  // namespace
