// The inventory data blob: MAC answers through the real handlers on a framework dispatcher, the
// head unit's identifier answers, and the step that envelopes the blob, taken apart with the
// openssl tool and the throwaway recipient key while a watch on the cache folder looks for any
// file that would hold a key.
#include "inventory/data_blob.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/security.h"
#include "common/tiro_messages.h"
#include "inventory/dil_document.h"
#include "inventory/outbound_requests.h"
#include "inventory/raw_store/raw_store.h"
#include "tests/support/handler_dispatcher.h"
#include "tests/support/keyed_raw_store.h"
#include "tests/support/outbound_records.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"

namespace {

using tiro_test::MakeAnswer;
using tiro_test::ShellQuote;
using tiro_test::main_thread::HandlerDispatcher;
using Bytes = std::vector<uint8_t>;

// DataBlobStep creates this folder before FolderWatch is placed on it, and the names the watch
// reports are joined to it again when the files are read back.
const char* const kCache = "/fs/images/tiro_cache";

// Byte i of a record's key is 0xA0 + 5 * record + i, so record 1 starts a5 a6 a7 and record 8 runs
// from c8 to d7. All sums for records 1 to 8 fit in a byte, and no two of those keys are equal.
std::array<uint8_t, 16> KeyOfRecord(uint32_t record) {
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + record * 5 + i);
    return key;
}
// Two lowercase digits per byte, high half first, give 32 characters. The blob's key lines are
// compared with this text, so digit case and order matter.
std::string KeyHex(uint32_t record) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : KeyOfRecord(record)) text += {kDigits[b >> 4], kDigits[b & 15]};
    return text;
}
// Built from the iterator range, so zero bytes survive. The first MAC below starts with 0x00 and
// would be empty if taken as a C string.
std::string Raw(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Only text that ends in a newline counts as a line; whatever follows the last newline goes to
// `rest`, which may be null. For "a\nb\nc" the result is {a, b} and the rest is "c". That is how
// the digest is split from the blob.
std::vector<std::string> Lines(const std::string& text, std::string* rest) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    if (rest != nullptr) *rest = text.substr(at);
    return lines;
}

// Both handlers take the first six bytes and print them in hexadecimal, but pad differently: byte
// 0x0C is "c" for Bluetooth and " c" for Wi-Fi. The expected texts below fix that difference.
TEST(DataBlobMac, AnswersAreFormattedReplacedAndShortOnesIgnored) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    HandlerDispatcher d({{BT_SERVICE_MAC_RES, HandlerDispatcher::Recorded<TIRO_DIL_UpdateBtMAC>},
                         {WIFI_SERVICE_MAC_RES, HandlerDispatcher::Recorded<TIRO_DIL_UpdateWiFiMAC>}},
                        {TIRO_APP_NAME, "WIFI_MID"});
    const Bytes mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(d.Call(TIRO_APP_NAME, BT_SERVICE_MAC_RES, Raw(mac)), 0);
    // Bytes after the sixth must not reach the field, as the expected Wi-Fi text has six parts
    // only.
    EXPECT_EQ(d.Call("WIFI_MID", WIFI_SERVICE_MAC_RES, Raw(mac) + "trailing"), 0);
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_BT_MAC), "0:1a:2b:3c:4d:5e");
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_WIFI_MAC), " 0:1a:2b:3c:4d:5e");
    EXPECT_TRUE(log.Contains("received MAC: 0:1a:2b:3c:4d:5e"));

    // The document's local identifiers read the same fields.
    std::string value;
    // Selector 5 reads the Bluetooth field and 6 the Wi-Fi one, with the same padding as above.
    tiro_get_IBdata(value, 5);
    EXPECT_EQ(value, "0:1a:2b:3c:4d:5e");
    tiro_get_IBdata(value, 6);
    EXPECT_EQ(value, " 0:1a:2b:3c:4d:5e");

    // A later answer replaces the whole field; a short one changes nothing.
    EXPECT_EQ(d.Call(TIRO_APP_NAME, BT_SERVICE_MAC_RES, Raw({0x11, 0x22, 0x33, 0x44, 0x55, 0x66})), 0);
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_BT_MAC), "11:22:33:44:55:66");
    // Five bytes are one short of a MAC, and the next call sends none. Both still return 0, so
    // only the unchanged fields and the two log lines show that they were dropped.
    EXPECT_EQ(d.Call(TIRO_APP_NAME, BT_SERVICE_MAC_RES, Raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), 0);
    EXPECT_EQ(d.Call("WIFI_MID", WIFI_SERVICE_MAC_RES, std::string()), 0);
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_BT_MAC), "11:22:33:44:55:66");
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_WIFI_MAC), " 0:1a:2b:3c:4d:5e");
    EXPECT_EQ(log.Count("is too short; ignored"), 2u);
    // Mixes one-digit and two-digit bytes, so the padding is seen in the middle and at the end,
    // not just in front.
    EXPECT_EQ(d.Call("WIFI_MID", WIFI_SERVICE_MAC_RES, Raw({0xAB, 0x0C, 0xFF, 0x01, 0x10, 0x02})), 0);
    EXPECT_EQ(TIRO_DataBlob_Get(KORA_WIFI_MAC), "ab: c:ff: 1:10: 2");
}

TEST(DataBlobAnswers, EachDataBlobIdentifierFillsItsOwnField) {
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
    Bytes partNumber = {0x62, 0xF1, 0x88};
    // Twenty bytes, 0x41 to 0x54, are more than the field takes: the expected text stops at 4c,
    // the twelfth byte.
    for (int i = 0; i < 20; ++i) partNumber.push_back(static_cast<uint8_t>(0x41 + i));
    // The three leading bytes, 0x62 and the identifier, are skipped and the rest is stored as
    // hexadecimal digits. A non-zero status stores "0" even with data present, and D704 keeps four
    // of its five bytes. The last row uses the field of the second again, so its empty text has to
    // replace that "0"; keep their order.
    struct Case {
        uint32_t status, appId;
        Bytes data;
        KoraDataField field;
        const char* expected;
    } const cases[] = {
        {0, 0xF111DB, {0x62, 0xF1, 0x11, 0x41, 0x42, 0x43}, KORA_DID_F111, "414243"},
        {5, 0xF113DB, {0x62, 0xF1, 0x13, 0x41}, KORA_DID_F113, "0"},
        {0, 0xF188DB, partNumber, KORA_DID_F188, "4142434445464748494a4b4c"},
        {0, 0xD704DB, {0x62, 0xD7, 0x04, 0x12, 0x34, 0x56, 0x78, 0x9A}, KORA_DID_D704, "12345678"},
        {0, 0xF113DB, {0x62, 0xF1, 0x13}, KORA_DID_F113, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TIRO_Process_DataBolb_Status(MakeAnswer(c.status, c.appId, c.data).get());
        EXPECT_EQ(TIRO_DataBlob_Get(c.field), c.expected);
    }
    EXPECT_TRUE(log.Contains("DOZOZO:: DID value processed =414243, for appId=F111DB"));

    // Another AppID stores nothing anywhere.
    const std::string before = TIRO_DataBlob_Text();
    // The whole text is compared, not one field, so a value stored in the wrong place would show
    // as well. The null answer must also leave it as it was.
    TIRO_Process_DataBolb_Status(MakeAnswer(0, 0xF18CDB, {0x62, 0xF1, 0x8C, 0x01}).get());
    TIRO_Process_DataBolb_Status(nullptr);
    EXPECT_EQ(TIRO_DataBlob_Text(), before);
    EXPECT_TRUE(log.Contains("DOZOZO:: Wrong AppId received!"));
}

// Every file name created, written or moved into a folder while it lives.
class FolderWatch {
public:
    // The watch reports only what happens after this point, so it must exist before the code under
    // test runs. The descriptor does not block, which lets Names() stop when the queue is empty.
    // Fatal assertions cannot be used in a constructor, hence EXPECT.
    explicit FolderWatch(const std::string& hostFolder) : m_fd(inotify_init1(IN_NONBLOCK)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, hostFolder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY), 0);
    }
    ~FolderWatch() { close(m_fd); }
    // Drains the queue, so a second call gives only newer events. A file appears once per event
    // and may be listed several times.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        // The events are read in place through a cast, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
                // Events about the folder itself carry no name and have a length of 0.
                if (e->len > 0) names.push_back(e->name);
                // Events vary in size: `len` counts the name with its zero padding, so this step
                // lands on the next header.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int m_fd;
};

class DataBlobStep : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox.MakeDir(kCache);
        // The store's key records come from KeyOfRecord, which makes KeyHex(r) the expected text
        // for record r.
        tiro_test::MakeKeyedRawStore(sandbox, KeyOfRecord);
        ASSERT_EQ(tiro_test::Shell("cp " + ShellQuote(pki.encryption.cert) + " " +
                                   ShellQuote(sandbox.Host(TIRO_DATABLOB_PROD_CERT))),
                  0);
        TIRO_DataBlob_Set(KORA_ESN, "E1234567");
        TIRO_DataBlob_Set(KORA_VIN, "1FTEX1C80AFB12345XYZ");  // 17 characters kept
        TIRO_DataBlob_Set(KORA_APP_MPN, "APP-MPN-1");
        TIRO_DataBlob_Set(KORA_PROV_CRC, "abcd");
    }

    // The plain text of the envelope in "encoded_data_blob.txt", through base64 and openssl cms.
    std::string DecryptEncodedFile() {
        const std::string text = sandbox.ReadFile(TIRO_DATA_BLOB_ENCODED_FILE);
        int length = 0;
        uint8_t* der = Base64Decoding(text.data(), static_cast<int>(text.size()), &length);
        EXPECT_NE(der, nullptr);
        // After a failed decode the length is 0, so an empty file is written and the openssl step
        // fails too.
        sandbox.WriteFile("/tmp/blob.der", std::string(reinterpret_cast<char*>(der), der ? length : 0));
        std::free(der);
        EXPECT_EQ(tiro_test::Shell("openssl cms -decrypt -inform DER -in " + ShellQuote(sandbox.Host("/tmp/blob.der")) +
                                   " -recip " + ShellQuote(pki.encryption.cert) + " -inkey " +
                                   ShellQuote(pki.encryption.key) + " -out " + ShellQuote(sandbox.Host("/tmp/plain")) +
                                   " 2>/dev/null"),
                  0);
        return sandbox.ReadFile("/tmp/plain");
    }

    const tiro_test::TestPki& pki = tiro_test::TestPki::Get();
    tiro_test::SandboxRoot sandbox;
    tiro_test::LogCapture log;
};

TEST_F(DataBlobStep, EnvelopeHoldsTheFieldsTheirDigestAndTheKeysOfTheStore) {
    // A plain blob of an earlier build is removed.
    sandbox.WriteFile(TIRO_DATA_BLOB_FILE, "stale keys\n");
    // Started after the stale file is written, so that write is not reported. Deletions are not in
    // the mask, so the removal adds no name either.
    FolderWatch watch(sandbox.Host(kCache));
    const std::optional<std::string> text = TIRO_DataBlob_Encode();
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(sandbox.Exists(TIRO_DATA_BLOB_FILE));
    EXPECT_EQ(sandbox.ReadFile(TIRO_DATA_BLOB_ENCODED_FILE), *text);

    const std::string plain = DecryptEncodedFile();
    std::string digest;
    const std::vector<std::string> lines = Lines(plain, &digest);
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[0], "E1234567");
    EXPECT_EQ(lines[1], "1FTEX1C80AFB12345");
    EXPECT_EQ(lines[6], "00");
    EXPECT_EQ(lines[7], "0");
    EXPECT_EQ(lines[8], "APP-MPN-1");
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(lines[10 + k], KeyHex(k + 1)) << k;
    for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(lines[18 + p], "0000000000000000") << p;
    EXPECT_EQ(lines[26], "abcd");
    EXPECT_EQ(lines[28], "0");
    // The digest is the SHA-1 of the 29 lines, as sha1sum gives it.
    const std::string body = plain.substr(0, plain.size() - digest.size());
    sandbox.WriteFile("/tmp/body", body);
    // sha1sum prints the digest, a file name and a newline; the pipe leaves the bare 40 digits
    // that end the blob.
    EXPECT_EQ(digest, tiro_test::ShellOutput("sha1sum " + ShellQuote(sandbox.Host("/tmp/body")) + " | cut -c1-40 | tr -d '\\n'"));
    EXPECT_EQ(body, TIRO_DataBlob_Text());

    // No file of the cache ever took a key: only the envelope's text was written (and seen).
    const std::vector<std::string> names = watch.Names();
    // Shows that the watch works at all; with an empty list the loop below would pass without
    // checking anything.
    EXPECT_NE(std::find(names.begin(), names.end(), "encoded_data_blob.txt"), names.end());
    for (const std::string& name : names) {
        // A file made and deleted again during the step still fails here by its name, although its
        // contents can no longer be read.
        EXPECT_TRUE(name == "encoded_data_blob.txt") << name;
        const std::string content = sandbox.ReadFile(std::string(kCache) + "/" + name);
        for (uint32_t r = 1; r <= 8; ++r) EXPECT_EQ(content.find(KeyHex(r)), std::string::npos) << name;
    }
}

TEST_F(DataBlobStep, UnreadableKeysKeepTheirTextAndNoCertificateGivesNoBlob) {
    // This first run puts the key texts into the fields. The second, with the device gone, must
    // keep them rather than blank them.
    ASSERT_TRUE(TIRO_DataBlob_Encode().has_value());
    ASSERT_EQ(unlink(sandbox.Host("/dev/hd0").c_str()), 0);
    // Cleared so that the count of eight, one message per key record, belongs to the second run
    // alone.
    log.Clear();
    ASSERT_TRUE(TIRO_DataBlob_Encode().has_value());
    EXPECT_EQ(log.Count("Data Blob: Error in reading Security Key"), 8u);
    const std::vector<std::string> lines = Lines(DecryptEncodedFile(), nullptr);
    ASSERT_EQ(lines.size(), 29u);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(lines[10 + k], KeyHex(k + 1)) << k;

    ASSERT_EQ(unlink(sandbox.Host(TIRO_DATABLOB_PROD_CERT).c_str()), 0);
    EXPECT_FALSE(TIRO_DataBlob_Encode().has_value());
    EXPECT_TRUE(log.Contains("Data Blob: Error in encryption due to a failure or invalid outputbuffer"));
    // The failed run must not leave the plain text behind in place of the envelope.
    EXPECT_FALSE(sandbox.Exists(TIRO_DATA_BLOB_FILE));
}

}  // namespace
