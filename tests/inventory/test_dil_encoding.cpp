// The inventory's cloud form in a sandbox module: the frame inside the JSON file taken apart
// field by field and its tag checked with OpenSSL's CMAC under the key of its record, new ids per
// call, and the previous JSON left whole by every failure.
#include "inventory/dil_encoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/persist.h"
#include "common/prov_flags.h"
#include "common/tiro_messages.h"
#include "inventory/raw_store/raw_store.h"
#include "platform/fwk.h"
#include "tests/support/korap_reference.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/sandbox.h"

namespace {

// The JSON form is these 10 characters, the Base64 text of the frame and the 3 characters of
// kTail. The arrays include their NUL, hence the "sizeof - 1" wherever their lengths are used.
constexpr char kHead[] = "{\"data\":[\"";
constexpr char kTail[] = "\"]}";

// Each record's key starts 7 higher than the one before: record 1 begins with 0x37, record 2 with
// 0x3E. A tag made with a neighbouring record's key would therefore not match.
tiro_test::RefKorapKey KeyOfRecord(uint32_t record) {
    tiro_test::RefKorapKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x30 + record * 7 + i);
    return key;
}

// Widens each byte before shifting, so a high bit in the first byte cannot overflow a signed int.
// It does not check the range: f must hold at least at + 4 bytes, which is why the tests assert
// the frame size first.
uint32_t BigEndian32(const std::vector<uint8_t>& f, size_t at) {
    return (uint32_t{f[at]} << 24) | (uint32_t{f[at + 1]} << 16) | (uint32_t{f[at + 2]} << 8) | f[at + 3];
}

class DilEncodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir("/fs/images/tiro_cache");
        tiro_test::MakeKeyedRawStore(sandbox, KeyOfRecord);
        ASSERT_EQ(DPS_WriteRecord(DPS_REC_ESN, reinterpret_cast<const uint8_t*>("E1234"), 5), 0);
        // Keeps both id pairs for TearDown, then sets known values. The document pair starts at
        // module id 41 and server id 7, and the status pair differs so that a mix-up would be
        // noticed.
        m_kept[0] = TIRO_GetKoraPIDs(false);
        m_kept[1] = TIRO_GetKoraPIDs(true);
        TIRO_SetKoraPIDs(false, {41, 7});
        TIRO_SetKoraPIDs(true, {500, 9});
    }
    void TearDown() override {
        TIRO_SetKoraPIDs(false, m_kept[0]);
        TIRO_SetKoraPIDs(true, m_kept[1]);
    }

    // A document of `size` bytes that is not all one byte.
    std::string WriteDocument(size_t size) const {
        // The padding letter depends on the position, so shifted or swapped blocks would not
        // compare equal. A size below the opening text simply cuts it. The result is not
        // well-formed XML, which the encoder does not require.
        std::string doc = "<?xml version=\"1.0\"?><OTAModuleSnapShot>";
        while (doc.size() < size) doc += static_cast<char>('a' + doc.size() % 26);
        doc.resize(size);
        sandbox.WriteFile(TIRO_DIL_XML_PATH, doc);
        return doc;
    }

    // The frame inside the JSON file; fails the test when the file is not the JSON form.
    std::vector<uint8_t> FrameInJson() const {
        const std::string json = sandbox.ReadFile(TIRO_DIL_JSON_PATH);
        const size_t head = sizeof kHead - 1, tail = sizeof kTail - 1;
        // The length test comes first because json.size() - tail is unsigned and would wrap around
        // on a shorter file.
        if (json.size() < head + tail || json.compare(0, head, kHead) != 0 ||
            json.compare(json.size() - tail, tail, kTail) != 0) {
            ADD_FAILURE() << "not the JSON form: " << json.substr(0, 40);
            return {};
        }
        const std::string text = json.substr(head, json.size() - head - tail);
        int length = 0;
        uint8_t* bytes = Base64Decoding(text.data(), static_cast<int>(text.size()), &length);
        // A null result from the decoder becomes an empty range and so an empty frame, which the
        // callers' size assertions then reject.
        std::vector<uint8_t> frame(bytes, bytes + (bytes != nullptr ? length : 0));
        // The decoder's buffer belongs to the caller; the bytes have been copied into the vector
        // by now, and freeing null does nothing.
        free(bytes);
        return frame;
    }

    tiro_test::SandboxRoot sandbox;

private:
    TIRO_KoraPIDs m_kept[2] = {};
};

TEST_F(DilEncodingTest, TheDocumentTravelsWholeInOneSignedFrameWithTheNextIds) {
    const std::string doc = WriteDocument(10000);
    ASSERT_EQ(DIL_TO_JSON(), FWK_SUCCESS);
    const std::string json = sandbox.ReadFile(TIRO_DIL_JSON_PATH);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    const std::vector<uint8_t> f = FrameInJson();
    // 24 header bytes, 10000 document bytes and a 16-byte tag. This has to be an ASSERT, as the
    // lines below index the frame without checks.
    ASSERT_EQ(f.size(), 10040u);
    // Base64 turns each started group of 3 bytes into 4 characters: 10042 / 3 is 3347, times 4 is
    // 13388, plus the 13 characters of kHead and kTail.
    EXPECT_EQ(json.size(), 13 + (f.size() + 2) / 3 * 4);
    EXPECT_EQ(f[0], 0x1D);
    EXPECT_EQ(f[1], 0x04);
    EXPECT_EQ(f[2] & 0xF8, 0x18) << "sub-command 1 and the cpu flag";
    // The low three bits name the key. Index 0 stands for record 1, so the tag check below adds
    // one.
    const uint32_t keyIndex = f[2] & 0x07u;
    EXPECT_LE(keyIndex, 6u);
    EXPECT_EQ(BigEndian32(f, 3), 10000u);
    EXPECT_EQ(std::string(f.begin() + 7, f.begin() + 15), std::string("E1234\0\0\0", 8)) << "zero-padded ESN";
    // SetUp stored 41; the id is advanced before it goes into the frame, while the server id is
    // passed on unchanged.
    EXPECT_EQ(BigEndian32(f, 15), 42u);
    EXPECT_EQ(BigEndian32(f, 19), 7u);
    EXPECT_EQ(f[23], 0) << "status";
    EXPECT_EQ(std::string(f.begin() + 24, f.begin() + 10024), doc);
    // The tag covers the header as well as the document, so a change to the ids or the length also
    // changes it.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 10024, f.end()), tiro_test::RefCmac(KeyOfRecord(keyIndex + 1), f.data(), 10024));

    TIRO_KoraPIDs stored{};
    // Reads the stored pair directly, to show that the new id was persisted and not just kept in
    // memory.
    ASSERT_EQ(NPSynchronousReadPersistentData(TIRO_APP_NAME, TIRO_NTFY_KORAP_MIDSID, &stored, sizeof stored,
                                              TIRO_PERSIST_CATEGORY_DEFAULT),
              0);
    EXPECT_EQ(stored.moduleId, 42u);
    EXPECT_EQ(stored.serverId, 7u);
    EXPECT_EQ(TIRO_GetKoraPIDs(true).moduleId, 500u) << "the status pair stays";
    EXPECT_FALSE(sandbox.Exists(TIRO_DIL_JSON_PATH ".tmp"));

    // The same document again: the next module id, hence another tag.
    ASSERT_EQ(DIL_TO_JSON(), FWK_SUCCESS);
    const std::vector<uint8_t> again = FrameInJson();
    ASSERT_EQ(again.size(), f.size());
    EXPECT_EQ(BigEndian32(again, 15), 43u);
    EXPECT_EQ(std::string(again.begin() + 24, again.begin() + 10024), doc);
    EXPECT_NE(std::vector<uint8_t>(again.end() - 16, again.end()), std::vector<uint8_t>(f.end() - 16, f.end()));
}

TEST_F(DilEncodingTest, EveryFailureLeavesThePreviousJsonWhole) {
    const struct {
        const char* name;
        std::function<void(const tiro_test::SandboxRoot&)> breakIt;
        // Shows when the id is spent: a missing document fails before one is taken, so 41 stays,
        // while the failures that come later leave 42. A spent id is not given back.
        uint32_t moduleIdAfter;
    } cases[] = {
        {"no document", [](const tiro_test::SandboxRoot& s) { unlink(s.Host(TIRO_DIL_XML_PATH).c_str()); }, 41},
        {"an unreadable key uses up its id",
         [](const tiro_test::SandboxRoot& s) { unlink(s.Host("/dev/hd0").c_str()); }, 42},
        {"the new file cannot be written",
         [](const tiro_test::SandboxRoot& s) { s.MakeDir(TIRO_DIL_JSON_PATH ".tmp/x"); }, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids, the document and the earlier JSON are set up anew for each case, before breakIt
        // does its damage.
        TIRO_SetKoraPIDs(false, {41, 7});
        WriteDocument(300);
        sandbox.WriteFile(TIRO_DIL_JSON_PATH, "{\"data\":[\"previous\"]}");
        c.breakIt(sandbox);
        EXPECT_EQ(DIL_TO_JSON(), FWK_FAILURE);
        EXPECT_EQ(sandbox.ReadFile(TIRO_DIL_JSON_PATH), "{\"data\":[\"previous\"]}");
        EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, c.moduleIdAfter);
    }
}

// The inventory thread and both consumer-update threads encode: each call takes an id of its
// own, and the file holds the frame of the last id given out.
TEST_F(DilEncodingTest, CallsFromSeveralThreadsAreOneAfterTheOther) {
    WriteDocument(2000);
    const int kThreads = 3, kEach = 5;
    std::vector<std::thread> threads;
    // Each thread writes its own element, so no lock is needed; the values are read after the
    // joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kEach; ++i) failures[t] += DIL_TO_JSON() != FWK_SUCCESS;
        });
    }
    for (std::thread& t : threads) t.join();
    for (int n : failures) EXPECT_EQ(n, 0);
    // 41 + 3 * 5 = 56. A lost or doubled id under concurrent calls would end on another number.
    const uint32_t last = 41 + kThreads * kEach;
    EXPECT_EQ(TIRO_GetKoraPIDs(false).moduleId, last);
    const std::vector<uint8_t> f = FrameInJson();
    ASSERT_EQ(f.size(), 2040u);
    // Holds only if taking an id and replacing the file are one uninterrupted step; otherwise a
    // slower thread could overwrite the file with an older frame.
    EXPECT_EQ(BigEndian32(f, 15), last);
}

}  // namespace
