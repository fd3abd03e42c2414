// Digests against sha256sum / sha1sum, the data-blob envelope against openssl cms, and package
// decryption against openssl enc.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/security.h"
#include "tests/support/build_cache.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"

namespace {

using tiro_test::LogCapture;
using tiro_test::SandboxRoot;
using tiro_test::Shell;
using tiro_test::ShellOutput;
using tiro_test::TestPki;

using tiro_test::ShellQuote;

// First word of the tool's output: the digest.
std::string ToolDigest(const std::string& tool, const std::string& hostPath) {
    std::string out = ShellOutput(tool + " " + ShellQuote(hostPath));
    return out.substr(0, out.find(' '));
}

// Deterministic non-repeating content so that a block read at a wrong offset changes the digest.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

size_t OpenDescriptors() {
    size_t n = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/fd"), closedir);
    while (dir && readdir(dir.get())) ++n;
    return n;
}

TEST(CalculateHash, MatchesSha256sumAcrossBlockAndTailSplits) {
    SandboxRoot root;
    // tail only, one block, block + tail, two blocks, a 1 MiB read boundary crossed with a tail
    for (size_t size : {size_t(1), size_t(100), size_t(511), size_t(512), size_t(1000), size_t(1024),
                        size_t(32768 + 7), size_t(3 * 1048576 + 13)}) {
        const std::string path = "/fs/images/tiro_installcache/f" + std::to_string(size);
        root.WriteFile(path, Pattern(size));
        EXPECT_EQ(TIRO_Calculate_Hash_Value(path.c_str()), ToolDigest("sha256sum", root.Host(path)))
            << size;
    }
}

TEST(CalculateHash, SparseFileBeyondFourGiBWithTail) {
    SandboxRoot root;
    const std::string path = "/fs/images/big.img";
    const std::string host = root.Host(path);
    // 4 GiB + 3 blocks of holes, then 300 bytes of data: the tail lies past the 32-bit offsets.
    const long long dataAt = (4LL << 30) + 3 * 512;
    root.WriteFile("/fs/images/tail", Pattern(300));
    const std::string tail = root.Host("/fs/images/tail");
    ASSERT_EQ(Shell("truncate -s " + std::to_string(dataAt) + " " + ShellQuote(host)), 0);
    ASSERT_EQ(Shell("cat " + ShellQuote(tail) + " >> " + ShellQuote(host)), 0);
    // sha256sum reads the 4 GiB as long as the code under test does: its answer is kept in the
    // build folder under a name that fixes the whole content (hole size and the tail's digest).
    const std::string tailDigest = ToolDigest("sha256sum", tail);
    ASSERT_EQ(tailDigest.size(), 64u);
    const std::string expected =
        tiro_test::CachedText("sha256-holes-" + std::to_string(dataAt) + "-then-" + tailDigest,
                              [&] { return ToolDigest("sha256sum", host); });
    ASSERT_EQ(expected.size(), 64u) << expected;
    EXPECT_EQ(TIRO_Calculate_Hash_Value(path.c_str()), expected);
}

TEST(CalculateHash, FailuresGiveEmptyTextAndCloseTheFile) {
    SandboxRoot root;
    root.WriteFile("/tmp/empty", "");
    root.MakeDir("/tmp/folder");
    LogCapture log;
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(TIRO_Calculate_Hash_Value("/tmp/missing"), "");
        EXPECT_EQ(TIRO_Calculate_Hash_Value("/tmp/empty"), "");   // not the digest of no bytes
        EXPECT_EQ(TIRO_Calculate_Hash_Value("/tmp/folder"), "");  // opens, then reads fail
    }
    EXPECT_EQ(TIRO_Calculate_Hash_Value(nullptr), "");
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(log.Contains("DOZOZO:: opening a file / stat failed: /tmp/missing"));
}

TEST(CompareHash, ExactTextComparison) {
    const std::string d(64, 'a');
    const std::string upper(64, 'A');
    const struct {
        const char* a;
        const char* b;
        eFwkStatus expected;
    } cases[] = {
        {d.c_str(), d.c_str(), 0},       {d.c_str(), upper.c_str(), -2}, {"", "", 0},
        {d.c_str(), "", -2},             {"abc", "abcd", -2},           {nullptr, d.c_str(), -2},
        {d.c_str(), nullptr, -2},        {nullptr, nullptr, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TIRO_Compare_Hash_Value(c.a, c.b), c.expected)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
    }
}

TEST(DataBlobHash, AppendsSha1Hex) {
    SandboxRoot root;
    root.WriteFile(TIRO_DATA_BLOB_FILE, "");
    root.WriteFile("/tmp/inventory.xml", "<OTAModuleSnapShot/>");
    const std::string sha1 = ToolDigest("sha1sum", root.Host("/tmp/inventory.xml"));
    EXPECT_EQ(TIRO_DataBlob_Hash_Value("/tmp/inventory.xml"), 0);
    EXPECT_EQ(TIRO_DataBlob_Hash_Value("/tmp/absent.xml"), 0);  // hashes empty content
    EXPECT_EQ(root.ReadFile(TIRO_DATA_BLOB_FILE), sha1 + "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // Hashing the data-blob file itself appends the digest of its earlier content.
    root.WriteFile(TIRO_DATA_BLOB_FILE, "abc");
    EXPECT_EQ(TIRO_DataBlob_Hash_Value(TIRO_DATA_BLOB_FILE), 0);
    EXPECT_EQ(root.ReadFile(TIRO_DATA_BLOB_FILE), "abca9993e364706816aba3e25717850c26c9cd0d89d");
}

// A data-blob file that cannot be opened, or that takes the digest into its buffer but refuses it
// when it is closed (a full device: the file is /dev/full), is a failure.
TEST(DataBlobHash, UnwritableDataBlobIsAFailure) {
    SandboxRoot root;  // no /fs/images/tiro_cache
    LogCapture log;
    EXPECT_EQ(TIRO_DataBlob_Hash_Value("/tmp/absent.xml"), -2);
    EXPECT_TRUE(log.Contains("Unable to open /fs/images/tiro_cache/data_blob.txt"));

    root.MakeDir("/fs/images/tiro_cache");
    ASSERT_EQ(::symlink("/dev/full", root.Host(TIRO_DATA_BLOB_FILE).c_str()), 0);
    log.Clear();
    EXPECT_EQ(TIRO_DataBlob_Hash_Value("/tmp/absent.xml"), -2);
    EXPECT_TRUE(log.Contains("Unable to write the hash of /tmp/absent.xml into /fs/images/tiro_cache/data_blob.txt"));
}

class DataBlobEnvelope : public ::testing::Test {
protected:
    // Decrypts the envelope with the openssl tool and returns the plain content.
    std::string DecryptWithTool(const uint8_t* der, int32_t length) {
        root.WriteFile("/tmp/envelope.der", std::string(reinterpret_cast<const char*>(der), length));
        const TestPki& pki = TestPki::Get();
        EXPECT_EQ(Shell("openssl cms -decrypt -inform DER -in " + ShellQuote(root.Host("/tmp/envelope.der")) +
                        " -recip " + ShellQuote(pki.encryption.cert) + " -inkey " + ShellQuote(pki.encryption.key) +
                        " -out " + ShellQuote(root.Host("/tmp/plain")) + " 2>/dev/null"),
                  0);
        return root.ReadFile("/tmp/plain");
    }
    SandboxRoot root;
};

TEST_F(DataBlobEnvelope, DecryptsWithOpensslCmsBackToTheFile) {
    const TestPki& pki = TestPki::Get();
    const std::string blob = Pattern(5000) + "tail\n";
    root.WriteFile(TIRO_DATA_BLOB_FILE, blob);
    ASSERT_EQ(Shell("cp " + ShellQuote(pki.encryption.cert) + " " + ShellQuote(root.Host(TIRO_DATABLOB_PROD_CERT))), 0);

    uint8_t* buffer = nullptr;
    int32_t length = 0;
    ASSERT_EQ(TIRO_Encrypt_Data_Blob(&buffer, &length), 0);
    ASSERT_NE(buffer, nullptr);
    ASSERT_GT(length, 0);
    EXPECT_EQ(buffer[length], 0);  // one zero byte beyond the counted length
    EXPECT_EQ(DecryptWithTool(buffer, length), blob);
    // AES-256-CBC content encryption (OID 2.16.840.1.101.3.4.1.42).
    const std::string der(reinterpret_cast<const char*>(buffer), length);
    EXPECT_NE(der.find(std::string("\x60\x86\x48\x01\x65\x03\x04\x01\x2a", 9)), std::string::npos);
    free(buffer);
}

TEST_F(DataBlobEnvelope, DevCertificateWhenProductionAbsent) {
    const TestPki& pki = TestPki::Get();
    root.WriteFile(TIRO_DATA_BLOB_FILE, "blob");
    ASSERT_EQ(Shell("cp " + ShellQuote(pki.encryption.cert) + " " + ShellQuote(root.Host(TIRO_DATABLOB_DEV_CERT))), 0);
    LogCapture log;
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    ASSERT_EQ(TIRO_Encrypt_Data_Blob(&buffer, &length), 0);
    EXPECT_TRUE(log.Contains("Dev Certificate for DataBlob /fs/mp/usr/share/dev-koragen3-enc-1-pub.pem is present"));
    EXPECT_EQ(DecryptWithTool(buffer, length), "blob");
    free(buffer);
}

TEST_F(DataBlobEnvelope, Failures) {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    root.WriteFile(TIRO_DATA_BLOB_FILE, "blob");
    EXPECT_EQ(TIRO_Encrypt_Data_Blob(&buffer, &length), -2);  // no certificate
    root.WriteFile(TIRO_DATABLOB_PROD_CERT, "not a certificate");
    LogCapture log;
    EXPECT_EQ(TIRO_Encrypt_Data_Blob(&buffer, &length), -2);
    EXPECT_TRUE(log.Contains("Failed to parse certificate file(/fs/mp/usr/share/prod-kora-modenc-g3-a2.pem)"));
    ASSERT_EQ(Shell("cp " + ShellQuote(TestPki::Get().encryption.cert) + " " +
                    ShellQuote(root.Host(TIRO_DATABLOB_PROD_CERT))), 0);
    ASSERT_EQ(Shell("rm " + ShellQuote(root.Host(TIRO_DATA_BLOB_FILE))), 0);
    EXPECT_EQ(TIRO_Encrypt_Data_Blob(&buffer, &length), -2);  // no data blob
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(TIRO_Encrypt_Data_Blob(nullptr, &length), -2);
}

const char* const kKey = "00112233445566778899aabbccddeeff";
const char* const kIv = "0F0E0D0C0B0A09080706050403020100";

class DecryptPackage : public ::testing::Test {
protected:
    void SetUp() override {
        plain = Pattern(1048576 * 2 + 77);  // crosses the read chunk, not a multiple of 16
        root.WriteFile("/tmp/pkg.tar.gz", plain);
        root.MakeDir("/fs/images/tiro_installcache");
        ASSERT_EQ(Shell(std::string("openssl enc -aes-128-cbc -K ") + kKey + " -iv " + kIv + " -in " +
                        ShellQuote(root.Host("/tmp/pkg.tar.gz")) + " -out " +
                        ShellQuote(root.Host("/fs/images/tiro_installcache/pkg.enc"))),
                  0);
    }
    SandboxRoot root;
    std::string plain;
};

TEST_F(DecryptPackage, SameFileAsOpensslEnc) {
    LogCapture log;
    ASSERT_EQ(TIRO_Decrypt_Pckg("/fs/images/tiro_installcache/pkg.enc", kKey, kIv,
                                "/fs/images/tiro_installcache/pkg.tar.gz"),
              0);
    ASSERT_EQ(Shell(std::string("openssl enc -d -aes-128-cbc -K ") + kKey + " -iv " + kIv + " -in " +
                    ShellQuote(root.Host("/fs/images/tiro_installcache/pkg.enc")) + " -out " +
                    ShellQuote(root.Host("/tmp/tool.out"))),
              0);
    const std::string ours = root.ReadFile("/fs/images/tiro_installcache/pkg.tar.gz");
    EXPECT_TRUE(ours == root.ReadFile("/tmp/tool.out"));
    EXPECT_TRUE(ours == plain);
    EXPECT_TRUE(log.Contains("Success in decryption."));
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.text.find(kKey), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(kIv), std::string::npos) << line.text;
    }
}

TEST_F(DecryptPackage, RefusedKeysAndIvsTouchNothing) {
    const std::string k64 = std::string(kKey) + kKey;
    const struct {
        const char* key;
        const char* iv;
    } cases[] = {
        {"0011223344556677889aabbccddeeff", kIv},         // 31 digits
        {"00112233445566778899aabbccddeeff0", kIv},       // 33 digits
        {k64.c_str(), kIv},                               // an AES-256 key
        {"", kIv},
        {"0011223344556677889;aabbccddeeff", kIv},        // shell character
        {"0011223344556677889 aabbccddeeff", kIv},
        {kKey, "0F0E0D0C0B0A0908070605040302010G"},
        {kKey, "0F0E0D0C0B0A090807060504030201"},
        {nullptr, kIv},
        {kKey, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TIRO_Decrypt_Pckg("/fs/images/tiro_installcache/pkg.enc", c.key, c.iv, "/tmp/out.tar.gz"), -2)
            << (c.key ? c.key : "null") << " " << (c.iv ? c.iv : "null");
        EXPECT_FALSE(root.Exists("/tmp/out.tar.gz"));
    }
}

TEST_F(DecryptPackage, WrongKeyOrMissingInputLeavesNoOutput) {
    // The wrong key fails the padding check (checked deterministic for this key and data).
    EXPECT_EQ(TIRO_Decrypt_Pckg("/fs/images/tiro_installcache/pkg.enc", "ffeeddccbbaa99887766554433221100",
                                kIv, "/tmp/out.tar.gz"),
              -2);
    EXPECT_EQ(TIRO_Decrypt_Pckg("/fs/images/tiro_installcache/none.enc", kKey, kIv, "/tmp/out.tar.gz"), -2);
    // A truncated package (not a multiple of the block size) is refused.
    root.WriteFile("/tmp/cut.enc", root.ReadFile("/fs/images/tiro_installcache/pkg.enc").substr(0, 1000));
    EXPECT_EQ(TIRO_Decrypt_Pckg("/tmp/cut.enc", kKey, kIv, "/tmp/out.tar.gz"), -2);
    EXPECT_EQ(TIRO_Decrypt_Pckg("/tmp/cut.enc", kKey, kIv, nullptr), -2);
    EXPECT_FALSE(root.Exists("/tmp/out.tar.gz"));
    for (const std::string& f : root.ListFiles()) EXPECT_EQ(f.find("out.tar.gz"), std::string::npos) << f;
}

}  // namespace
