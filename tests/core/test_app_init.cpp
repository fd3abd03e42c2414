// Hooks of the main thread and the flash-size test, in process.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_init.h"
#include "core/main_thread_tables.h"
#include "tests/support/sandbox.h"

namespace {

// The size must match to the KiB: 7634944 answers 1, while one KiB less or more answers 0. The
// first call runs before the sandbox holds a device file, so a failed open also answers 0 and
// differs from a wrong size only in the log.
TEST(IsKora8GB, OnlyTheExact8GBDeviceCounts) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    EXPECT_EQ(IsKora8GB(), 0);  // no device
    EXPECT_TRUE(log.Contains("ERROR: Unable to open /dev/hd0"));

    struct Case {
        off_t kib;
        uint8_t expected;
    } cases[] = {{7634944, 1}, {7634943, 0}, {7634945, 0}, {1024, 0}};
    for (const Case& c : cases) {
        const int fd = open(sandbox.Host("/dev/hd0").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The length is set in bytes: 7634944 KiB becomes 7818182656, which needs a 64-bit off_t.
        ASSERT_EQ(ftruncate(fd, c.kib * 1024), 0);  // sparse: takes no space
        close(fd);
        EXPECT_EQ(IsKora8GB(), c.expected) << c.kib;
    }
    // The capture spans all rows, so these two lines are checked once, after both outcomes have
    // occurred.
    EXPECT_TRUE(log.Contains("This is a 8GB module"));
    EXPECT_TRUE(log.Contains("This is an Non 8GB module"));
}

TEST(FrameworkHooks, EmptyHooksAnswerAsExpected) {
    EXPECT_EQ(FwkOnStart(nullptr), 0);
    EXPECT_EQ(FwkOnStop(nullptr), 0);
    EXPECT_EQ(FwkSSFrameworkInterface(nullptr), 0);
    EXPECT_EQ(FwkCreateStateMachine(nullptr), 0);
    EXPECT_EQ(FwkOnDestroy(nullptr), 0);
    EXPECT_EQ(FwkOnDebugDump(nullptr), 13);
}

// Entries are compared by index, so moving one in the table fails this test even if its name, size
// and type stay the same.
TEST(PublishedNotifications, FourInTheirOrderWithSizesAndTypes) {
    const struct {
        const char* name;
        uint32_t size, type;
    } expected[] = {{"TIRO/Availability", 4, 1},
                    {"TIRO/TIRO_LastUpdateCheck", 400, 2},
                    {"TIRO/TIRO_NTFY_KoraPMIDSID", 8, 2},
                    {"TIRO/TIRO_NTFY_KoraP_SM_MIDSID", 8, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(TIRO_PublishedNotifications[i].name, expected[i].name);
        EXPECT_EQ(TIRO_PublishedNotifications[i].size, expected[i].size);
        EXPECT_EQ(TIRO_PublishedNotifications[i].type, expected[i].type);
    }
}

}  // namespace
