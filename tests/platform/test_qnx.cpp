#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/linux/sandbox.h"
#include "platform/qnx.h"
#include "tests/support/sandbox.h"

namespace {

class QnxTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot root;

    // A sparse file of `bytes` bytes at a module path.
    void MakeSparse(const std::string& modulePath, uint64_t bytes) {
        const int fd = ::open(root.Host(modulePath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
        ::close(fd);
    }
};

TEST_F(QnxTest, WaitforSeesPathAppearOrTimesOut) {
    EXPECT_EQ(waitfor("/pps/qnx/mount", 30, 10), -1);
    auto creator = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        root.MakeDir("/pps/qnx/mount");
    });
    EXPECT_EQ(waitfor("/pps/qnx/mount", 5000, 10), 0);
    creator.get();
    EXPECT_EQ(waitfor("/pps/qnx/mount", 0, 10), 0);  // already there: no waiting needed
}

TEST_F(QnxTest, DelayAndPriority) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(delay(20), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(getprio(0), 10);
}

TEST_F(QnxTest, BlockRoundTripAndShortRead) {
    const int fd = plat::Open("/dev/hd0", O_RDWR | O_CREAT, 0644).release();
    ASSERT_GE(fd, 0);
    std::vector<char> out(3 * 512);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
    EXPECT_EQ(writeblock(fd, 512, 5, 3, out.data()), 3);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 8 * 512);  // blocks 5 to 7 written at block * blockSize

    std::vector<char> in(3 * 512, 'z');
    EXPECT_EQ(readblock(fd, 512, 5, 3, in.data()), 3);
    EXPECT_EQ(in, out);
    // Blocks 7 and 8 asked for, only block 7 present: one whole block.
    EXPECT_EQ(readblock(fd, 512, 7, 2, in.data()), 1);
    EXPECT_EQ(std::memcmp(in.data(), out.data() + 1024, 512), 0);
    EXPECT_EQ(readblock(fd, 512, 100, 1, in.data()), 0);  // past the end
    // A partial block at the end does not count as a block.
    ASSERT_EQ(::ftruncate(fd, 8 * 512 + 100), 0);
    EXPECT_EQ(readblock(fd, 512, 8, 1, in.data()), 0);
    // Blocks beyond 4 GiB use 64-bit offsets.
    EXPECT_EQ(writeblock(fd, 512, 9000000u, 1, out.data()), 1);
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 9000001ull * 512);
    EXPECT_EQ(readblock(fd, 512, 9000000u, 1, in.data()), 1);
    EXPECT_EQ(std::memcmp(in.data(), out.data(), 512), 0);
    ::close(fd);

    EXPECT_EQ(readblock(-1, 512, 0, 1, in.data()), -1);
    EXPECT_EQ(readblock(fd, 512, 0, 1, in.data()), -1);  // closed descriptor
    EXPECT_EQ(writeblock(fd, 512, 0, 1, out.data()), -1);
    const int ro = plat::Open("/dev/hd0", O_RDONLY).release();
    ASSERT_GE(ro, 0);
    EXPECT_EQ(writeblock(ro, 512, 0, 1, out.data()), -1);  // not open for writing
    EXPECT_EQ(readblock(ro, 0, 0, 1, in.data()), -1);
    ::close(ro);
}

TEST_F(QnxTest, GeometryOfAFileBackedDevice) {
    // 7,634,944 KiB: the size of the 8 GB module's flash device.
    MakeSparse("/dev/hd0", 7634944ull * 1024);
    const int fd = plat::Open("/dev/hd0", O_RDWR).release();
    ASSERT_GE(fd, 0);
    QnxDriveGeometry g {};
    ASSERT_EQ(devctl(fd, DCMD_CAM_DEVINFO_GEOMETRY, &g, sizeof g, nullptr), 0);
    EXPECT_EQ(g.word[4], 512u);
    const uint32_t product = g.word[1] * g.word[2] * g.word[3];  // 32-bit, as the caller computes it
    EXPECT_EQ(product >> 1, 7634944u);
    EXPECT_EQ(devctl(fd, 0x12345678, &g, sizeof g, nullptr), ENOTTY);
    EXPECT_EQ(devctl(fd, DCMD_CAM_DEVINFO_GEOMETRY, &g, 20, nullptr), EINVAL);  // record too small
    ::close(fd);
    EXPECT_EQ(devctl(fd, DCMD_CAM_DEVINFO_GEOMETRY, &g, sizeof g, nullptr), EBADF);

    // One KiB more is another size.
    MakeSparse("/dev/hd0", 7634945ull * 1024);
    const int fd2 = plat::Open("/dev/hd0", O_RDONLY).release();
    ASSERT_GE(fd2, 0);
    ASSERT_EQ(devctl(fd2, DCMD_CAM_DEVINFO_GEOMETRY, &g, sizeof g, nullptr), 0);
    EXPECT_EQ((g.word[1] * g.word[2] * g.word[3]) >> 1, 7634945u);
    ::close(fd2);
}

TEST_F(QnxTest, DeviceSize) {
    MakeSparse("/dev/hd0t177", (6ull << 30) + 512);
    EXPECT_EQ(plat::DeviceSize("/dev/hd0t177"), (6ull << 30) + 512);
    root.WriteFile("/fs/images/small.img", "12345");
    EXPECT_EQ(plat::DeviceSize("/fs/images/small.img"), 5u);
    EXPECT_EQ(plat::DeviceSize("/dev/absent"), 0u);
    EXPECT_EQ(plat::DeviceSize("/fs/images"), 0u);  // a directory has no device size
    EXPECT_EQ(plat::DeviceSize(nullptr), 0u);
}

TEST_F(QnxTest, MediaObjectsAreFifosThatBlockUntilARecord) {
    EXPECT_EQ(std::string(QNX_PPS_MOUNT_OBJECT), "/pps/qnx/mount/.all?delta,wait");
    EXPECT_EQ(std::string(QNX_MCD_EJECT_OBJECT), "/dev/mcd/EJECTED");
    // No reader yet: a writer is told at once instead of waiting.
    ASSERT_EQ(plat::CreateMediaObjects(), 0);
    errno = 0;
    EXPECT_EQ(plat::WriteMediaRecord(QNX_PPS_MOUNT_OBJECT, "@usb0\nmount::/fs/usb0\n"), -1);
    EXPECT_EQ(errno, ENXIO);
    ASSERT_EQ(plat::CreateMediaObjects(), 0);  // existing objects are kept
    for (const char* object : {QNX_PPS_MOUNT_OBJECT, QNX_MCD_EJECT_OBJECT}) {
        struct stat st {};
        ASSERT_EQ(::stat(root.Host(object).c_str(), &st), 0) << object;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << object;
    }
    EXPECT_EQ(waitfor("/pps/qnx/mount", 0, 10), 0);

    // The reader opens without a writer present, and its read waits for the next record.
    const plat::Fd fd = plat::Open(QNX_PPS_MOUNT_OBJECT, O_RDONLY);
    ASSERT_TRUE(fd);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    auto reader = std::async(std::launch::async, [&fd] {
        char buf[1024] = {};
        const ssize_t n = plat::Read(fd.get(), buf, sizeof buf - 1);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(plat::WriteMediaRecord(QNX_PPS_MOUNT_OBJECT, "@usb0\nmount::/fs/usb0\n"), 0);
    EXPECT_EQ(reader.get(), "@usb0\nmount::/fs/usb0\n");
    // After the writer went away the next read waits again instead of reporting end of file.
    auto again = std::async(std::launch::async, [&fd] {
        char buf[16];
        return plat::Read(fd.get(), buf, sizeof buf);
    });
    EXPECT_EQ(again.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(plat::WriteMediaRecord(QNX_PPS_MOUNT_OBJECT, "x"), 0);
    EXPECT_EQ(again.get(), 1);
}

// Whatever the writers do, each read takes one whole record: records written together, a long
// one, one too long for the reader's buffer, one that arrives in pieces.
TEST_F(QnxTest, MediaObjectReadsDeliverOneWholeRecordEach) {
    ASSERT_EQ(plat::CreateMediaObjects(), 0);
    const plat::Fd fd = plat::Open(QNX_PPS_MOUNT_OBJECT, O_RDONLY);
    ASSERT_TRUE(fd);
    std::vector<char> buf(8192);
    auto next = [&fd, &buf](size_t size) {
        const ssize_t n = plat::Read(fd.get(), buf.data(), size);
        return n < 0 ? "error " + std::to_string(errno) : std::string(buf.data(), static_cast<size_t>(n));
    };

    const std::string sd = "@sd0\nmount::/fs/sd0\nfs_type::dos\n";
    const std::string usb = "@usb0\nmount::/fs/usb0\nfs_type::dos\n";
    ASSERT_EQ(plat::WriteMediaRecords(QNX_PPS_MOUNT_OBJECT, {sd, usb}), 0);
    EXPECT_EQ(next(1023), sd);
    EXPECT_EQ(next(1023), usb);

    // A record of 4 KiB and one a byte longer than the read: the first arrives whole, the second
    // is dropped without cutting it, and the record behind it is the next one read.
    const std::string big = "@usb1\n" + std::string(4096 - 23, 'a') + "\nmount::/fs/usb1\n";
    ASSERT_EQ(big.size(), 4096u);
    const std::string tooLong(1024, 'b');
    ASSERT_EQ(plat::WriteMediaRecords(QNX_PPS_MOUNT_OBJECT, {big, tooLong, usb}), 0);
    EXPECT_EQ(next(buf.size()), big);
    EXPECT_EQ(next(1023), "error " + std::to_string(EMSGSIZE));
    EXPECT_EQ(next(1023), usb);

    // A record exactly as long as the read fits; empty records between records are no change.
    const int w = ::open(root.Host(QNX_PPS_MOUNT_OBJECT).c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, "\0\0abc\0", 6), 6);
    EXPECT_EQ(next(3), "abc");
    // A record that comes in pieces (a writer that is slow, or a long record split by the FIFO)
    // is read once it is complete.
    auto reader = std::async(std::launch::async, [&next] { return next(1023); });
    const std::string first = "@usb2\nmou", rest = std::string("nt::/fs/usb2\n") + '\0';
    ASSERT_EQ(::write(w, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(::write(w, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(reader.get(), "@usb2\nmount::/fs/usb2\n");
    ::close(w);

    // What cannot be framed is not written.
    errno = 0;
    EXPECT_EQ(plat::WriteMediaRecord(QNX_PPS_MOUNT_OBJECT, std::string("a\0b", 3)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(plat::WriteMediaRecord(QNX_PPS_MOUNT_OBJECT, ""), -1);
}

}  // namespace
