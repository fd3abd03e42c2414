// The log copy of a process (TIRO_LOG_FILE): private, and within its bound by one roll-over.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/nslog.h"
#include "tests/platform/fwk_test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/scoped_setting.h"

namespace {

// A process that logs `count` numbered lines of about `width` bytes into the copy at `path`.
int LogLines(const std::string& path, const std::string& maxBytes, int count, int width) {
    NsLogZoneEnabled(0);  // this process's own log settings are read before the copy's are set
    tiro_test::ScopedSetting file("TIRO_LOG_FILE", path.c_str()), quiet("TIRO_LOG_QUIET", "1");
    tiro_test::ScopedSetting bound("TIRO_LOG_FILE_MAX_BYTES", maxBytes.empty() ? nullptr : maxBytes.c_str());
    fwk_test::PeerProcess logger("log-lines", {std::to_string(count), std::to_string(width)});
    return logger.Wait(30000);
}

struct Copy {
    mode_t mode = 0;
    off_t size = -1;  // -1: absent
    std::vector<int> numbers;  // of the whole lines, in order
    bool allWhole = true;
};

// The number of a whole line "HH:MM:SS.mmm NSLOG[1] RunRole:<n> line <6 digits> <dots>", or -1.
int NumberOf(const std::string& line) {
    const std::string tag = " line ";
    const size_t head = line.find(" NSLOG[1] RunRole:");
    const size_t at = line.find(tag);
    if (head != 12 || at == std::string::npos || line.size() < at + tag.size() + 7) return -1;
    const std::string digits = line.substr(at + tag.size(), 6);
    if (digits.find_first_not_of("0123456789") != std::string::npos || line[at + tag.size() + 6] != ' ') return -1;
    if (line.find_first_not_of('.', at + tag.size() + 7) != std::string::npos) return -1;
    return std::stoi(digits);
}

Copy Read(const std::string& path) {
    Copy copy;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return copy;
    copy.mode = st.st_mode & 07777;
    copy.size = st.st_size;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const int number = NumberOf(line);
        if (number >= 0)
            copy.numbers.push_back(number);
        else if (line != "an older line")
            copy.allWhole = false;
    }
    return copy;
}

TEST(LogCopy, IsPrivateAndRollsOverOnceAtItsBound) {
    tiro_test::SandboxRoot root;
    const std::string path = root.host() + "/tmp/zuridiz_ora.log";

    // A new copy, within the default bound: created 0600, nothing rolled.
    ASSERT_EQ(LogLines(path, "", 20, 10), 0);
    Copy current = Read(path);
    EXPECT_EQ(current.mode, 0600u);
    EXPECT_EQ(current.numbers.size(), 20u);
    EXPECT_EQ(Read(path + ".1").size, -1);

    // Copies left readable by others are made private; one that passes its bound rolls over:
    // the full copy becomes ".1" (replacing the older one), a new one takes the next lines.
    for (const std::string& p : {path, path + ".1"}) {
        std::ofstream(p, std::ios::trunc) << "an older line\n";
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    }
    const int bound = 4096, lines = 100, width = 60;  // each line about 100 bytes: many roll-overs
    ASSERT_EQ(LogLines(path, std::to_string(bound), lines, width), 0);
    current = Read(path);
    const Copy previous = Read(path + ".1");
    for (const Copy* c : {static_cast<const Copy*>(&current), &previous}) {
        EXPECT_EQ(c->mode, 0600u);
        EXPECT_GT(c->size, 0);
        EXPECT_LE(c->size, bound);
        EXPECT_TRUE(c->allWhole);
    }
    EXPECT_EQ(Read(path + ".2").size, -1);
    // The two copies hold the last lines without a gap, the last line last.
    std::vector<int> numbers = previous.numbers;
    numbers.insert(numbers.end(), current.numbers.begin(), current.numbers.end());
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), lines - 1);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
    // A copy is rolled over before the line that would pass the bound, not earlier (all lines
    // are as long).
    ASSERT_FALSE(previous.numbers.empty());
    const off_t lineBytes = previous.size / static_cast<off_t>(previous.numbers.size());
    EXPECT_GT(previous.size + lineBytes, bound);
}

}  // namespace
