// Base64 conversions and the buffer writer, on a sandbox module root.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "tests/support/sandbox.h"

namespace {

uint8_t* HeapCopy(const std::string& bytes) {
    uint8_t* block = static_cast<uint8_t*>(malloc(bytes.size() ? bytes.size() : 1));
    memcpy(block, bytes.data(), bytes.size());
    return block;
}

std::string Encode(const std::string& bytes, int* textLength = nullptr) {
    char* text = Base64Encoding(reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int>(bytes.size()), textLength);
    if (text == nullptr) return "<null>";
    std::string out(text);
    free(text);
    return out;
}

// The decoded bytes, or "<null>"; *length receives the out-length.
std::string Decode(const std::string& text, int* length) {
    uint8_t* data = Base64Decoding(text.data(), static_cast<int>(text.size()), length);
    if (data == nullptr) return "<null>";
    std::string out(reinterpret_cast<char*>(data), static_cast<size_t>(*length));
    free(data);
    return out;
}

TEST(Base64Test, Rfc4648VectorsBothWays) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        int textLength = -1;
        EXPECT_EQ(Encode(c.bytes, &textLength), c.text);
        EXPECT_EQ(textLength, static_cast<int>(strlen(c.text)));

        int dataLength = -1;
        EXPECT_EQ(Decode(c.text, &dataLength), c.bytes);
        EXPECT_EQ(dataLength, static_cast<int>(strlen(c.bytes)));
    }
}

TEST(Base64Test, LongInputsStayOnOneLineAndRoundTrip) {
    std::mt19937 gen(4648);
    for (size_t size : {100u, 256u, 10u * 1024u, 100u * 1024u + 1u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(gen());
        int textLength = 0;
        const std::string text = Encode(bytes, &textLength);
        EXPECT_EQ(text.size(), 4 * ((size + 2) / 3));
        EXPECT_EQ(textLength, static_cast<int>(text.size()));
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);

        int dataLength = 0;
        EXPECT_EQ(Decode(text, &dataLength), bytes);
        EXPECT_EQ(dataLength, static_cast<int>(size));
    }
}

TEST(Base64Test, EncodingArgumentsAndTerminator) {
    int textLength = 77;
    EXPECT_EQ(Base64Encoding(nullptr, 3, &textLength), nullptr);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Base64Encoding(abc, 0, &textLength), nullptr);
    EXPECT_EQ(Base64Encoding(abc, -1, &textLength), nullptr);
    EXPECT_EQ(textLength, 77);

    // A null out-length still gives the text, terminated.
    char* text = Base64Encoding(abc, 3, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "YWJj");
    EXPECT_EQ(text[4], '\0');
    free(text);
}

TEST(Base64Test, DecodingReadsOnlyTheGivenLength) {
    // No terminator needed: the length bounds the text.
    const char text[] = {'Z', 'm', '9', 'v', 'Y', 'm', 'F', 'y', 'Z', 'g', '=', '='};
    int dataLength = 0;
    uint8_t* data = Base64Decoding(text, 8, &dataLength);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(dataLength, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "foobar");
    free(data);
}

TEST(Base64Test, TextThatDecodesToNothingGivesNullAndZero) {
    for (const char* text : {"!!!!", "****####", "\x01\x02\x03\x04", "ab cd", "-_-_"}) {
        SCOPED_TRACE(text);
        int dataLength = 55;
        EXPECT_EQ(Decode(text, &dataLength), "<null>");
        EXPECT_EQ(dataLength, 0);
    }
    // Lengths of 0 or less never reach the chain (a negative one would measure the text).
    for (int length : {0, -1, -100}) {
        int dataLength = 55;
        EXPECT_EQ(Base64Decoding("Zm9v", length, &dataLength), nullptr);
        EXPECT_EQ(dataLength, 0);
    }
    // Null arguments leave the out-length alone.
    int dataLength = 55;
    EXPECT_EQ(Base64Decoding(nullptr, 4, &dataLength), nullptr);
    EXPECT_EQ(dataLength, 55);
    EXPECT_EQ(Base64Decoding("Zm9v", 4, nullptr), nullptr);
}

class BufferWriterTest : public ::testing::Test {
protected:
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(BufferWriterTest, WritesTheWholeFileAndReplacesOldContent) {
    sandbox.WriteFile("/fs/images/tiro_cache/out.txt", "an older and much longer content");
    EXPECT_EQ(writeBufferToFile(HeapCopy("new"), 3, "/fs/images/tiro_cache/out.txt"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/tiro_cache/out.txt"), "new");
    EXPECT_FALSE(log.Contains("FAILED"));

    // Binary content, NUL bytes included.
    const std::string bytes("\x00\x01\xff\x00z", 5);
    EXPECT_EQ(writeBufferToFile(HeapCopy(bytes), 5, "/fs/images/bin"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/bin"), bytes);
}

TEST_F(BufferWriterTest, EncodeThenWriteAndDecodeThenWrite) {
    int textLength = 0;
    const uint8_t raw[] = {0xde, 0xad, 0xbe, 0xef, 0x00};
    char* text = Base64Encoding(raw, sizeof(raw), &textLength);
    EXPECT_EQ(writeBufferToFile(reinterpret_cast<uint8_t*>(text), textLength, "/fs/images/enc"), 0);
    const std::string written = sandbox.ReadFile("/fs/images/enc");
    EXPECT_EQ(written, "3q2+7wA=");

    int dataLength = 0;
    uint8_t* data = Base64Decoding(written.data(), static_cast<int>(written.size()), &dataLength);
    EXPECT_EQ(writeBufferToFile(data, dataLength, "/fs/images/dec"), 0);
    EXPECT_EQ(sandbox.ReadFile("/fs/images/dec"), std::string(reinterpret_cast<const char*>(raw), 5));

    // A failed conversion chains into a refused write.
    data = Base64Decoding("!!!!", 4, &dataLength);
    EXPECT_EQ(writeBufferToFile(data, dataLength, "/fs/images/none"), -2);
    EXPECT_TRUE(log.Contains("Buffer is NULL"));
    EXPECT_FALSE(sandbox.Exists("/fs/images/none"));
}

TEST_F(BufferWriterTest, InvalidBufferIsRefusedAndNotFreed) {
    EXPECT_EQ(writeBufferToFile(nullptr, 10, "/fs/images/x"), -2);
    uint8_t* block = HeapCopy("abc");
    EXPECT_EQ(writeBufferToFile(block, 0, "/fs/images/x"), -2);
    EXPECT_EQ(writeBufferToFile(block, -5, "/fs/images/x"), -2);
    EXPECT_EQ(log.Count("Buffer is NULL"), 3u);
    EXPECT_FALSE(sandbox.Exists("/fs/images/x"));
    // Still ours: a free inside the writer would show here as a double free under ASan.
    block[0] = 'z';
    free(block);
}

TEST_F(BufferWriterTest, UnopenableFileFailsAndFreesTheBuffer) {
    // The buffer is freed inside; the leak checker catches it if it were not.
    EXPECT_EQ(writeBufferToFile(HeapCopy("abc"), 3, "/fs/images/missing/dir/x"), -2);
    EXPECT_EQ(writeBufferToFile(HeapCopy("abc"), 3, nullptr), -2);
    EXPECT_EQ(log.Count("Writing File = FAILED"), 2u);
}

TEST_F(BufferWriterTest, FullFileSystemIsAFailure) {
    // A module path that leads to a device on which every write fails with ENOSPC.
    ASSERT_EQ(access("/dev/full", W_OK), 0) << "needs /dev/full";
    ASSERT_EQ(symlink("/dev/full", sandbox.Host("/fs/images/full.bin").c_str()), 0);
    // A small buffer sits in the stdio buffer and fails at the close; a large one fails at the
    // write itself.
    for (size_t size : {16u, 256u * 1024u}) {
        SCOPED_TRACE(size);
        log.Clear();
        EXPECT_EQ(writeBufferToFile(HeapCopy(std::string(size, 'q')), static_cast<int>(size),
                                    "/fs/images/full.bin"),
                  -2);
        EXPECT_TRUE(log.Contains("Writing File = FAILED"));
    }
}

}  // namespace
