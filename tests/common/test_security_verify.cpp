// Signature verification of version records against the CA bundles, with a PKI made at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/x509_vfy.h>

#include "common/security.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_pki.h"

namespace {

using tiro_test::LogCapture;
using tiro_test::PkiIdentity;
using tiro_test::SandboxRoot;
using tiro_test::TestPki;

// The mix of CRLF and LF line ends makes any newline translation show up in the byte comparison.
// Tamper searches for the part number, so a change to it here must be made there too.
const char* const kRecord =
    "Orvo Part Number = AB12-14C000-AA\r\nVersion Number = 1_2.3\nType = Application\n";

// Files under the sandbox's /tmp whose names hold "Version.inf" or a temporary name of one.
std::vector<std::string> UnsignedLeftovers(const SandboxRoot& root) {
    std::vector<std::string> found;
    // Matching .inf anywhere in the path catches the finished record, a temporary name built from
    // it, and Version.der.inf alike.
    for (const std::string& f : root.ListFiles())
        if (f.find(".inf") != std::string::npos) found.push_back(f);
    return found;
}

// Flips one byte of the signed content inside the DER structure.
void Tamper(const SandboxRoot& root, const std::string& modulePath) {
    std::string der = root.ReadFile(modulePath);
    size_t at = der.find("AB12-14C000-AA");
    // A failed ASSERT leaves only this helper. The calling test carries on with the file still
    // intact.
    ASSERT_NE(at, std::string::npos);
    // One byte is swapped for another, so every DER length stays right and the structure still
    // parses. Only the check of the signed content can then refuse it.
    der[at] = 'X';
    root.WriteFile(modulePath, der);
}

// ProdWithCaCert signs with the same identity as Prod; what differs is a second certificate
// embedded in the signature.
enum class Signer { Prod, Dev, Expired, SelfSigned, Unknown, ProdWithCaCert };

const PkiIdentity& IdentityOf(const TestPki& pki, Signer s) {
    switch (s) {
    case Signer::Prod: return pki.prodSigner;
    case Signer::ProdWithCaCert: return pki.prodSigner;
    case Signer::Dev: return pki.devSigner;
    case Signer::Expired: return pki.expiredSigner;
    case Signer::SelfSigned: return pki.selfSigned;
    case Signer::Unknown: return pki.unknownSigner;
    }
    // Reached only for a value outside the enumerators. Without a default label the compiler can
    // still warn when a new Signer has no case.
    return pki.prodSigner;
}

// One row of the table: how the signed file is made, which CA bundles are installed, and what must
// come back.
struct UnsignCase {
    const char* name;
    Signer signer;
    bool prodBundle;
    bool devBundle;
    bool tamper;
    // 0 for a verified record, 17 for a refused one, 19 when neither bundle is installed. Any
    // non-zero value also selects the checks that no output was left behind.
    uint32_t expected;
    const char* logFragment;  // must appear ("" for none)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnsignCase. Failure messages then show the row's name instead of its raw bytes.
void PrintTo(const UnsignCase& c, std::ostream* os) { *os << c.name; }

class UnsignDecryptTable : public ::testing::TestWithParam<UnsignCase> {};

// Each row builds its own sandbox, signs the record, optionally damages it, and then checks the
// result code, the log, the returned path and the files left on disk.
TEST_P(UnsignDecryptTable, ResultAndOutput) {
    const UnsignCase& c = GetParam();
    const TestPki& pki = TestPki::Get();
    SandboxRoot root;
    pki.InstallBundles(root, c.prodBundle, c.devBundle);
    // Only this row embeds the CA certificate next to the signer's, which gives the two
    // certificates that must be refused even though the signer itself is good.
    const std::string extra = c.signer == Signer::ProdWithCaCert ? pki.prodCa.cert : "";
    ASSERT_TRUE(TestPki::SignText(root, kRecord, "/tmp/Version.der", IdentityOf(pki, c.signer), extra));
    if (c.tamper) Tamper(root, "/tmp/Version.der");

    LogCapture log;
    // A marker value shows whether the call writes to the output argument: it must be replaced on
    // success and left alone on failure.
    std::string out = "unchanged";
    EXPECT_EQ(TIRO_Unsign_Decrypt("/tmp/Version.der", out), c.expected);
    if (c.logFragment[0]) {
        EXPECT_TRUE(log.Contains(c.logFragment)) << c.logFragment;
    }
    if (c.expected == 0) {
        EXPECT_EQ(out, "/tmp/Version.inf");
        EXPECT_EQ(root.ReadFile("/tmp/Version.inf"), kRecord);  // byte for byte, CR kept
        // Comparing the whole list, not just the existence of Version.inf, also catches a
        // temporary file left behind after success.
        EXPECT_EQ(UnsignedLeftovers(root), std::vector<std::string>{"/tmp/Version.inf"});
    } else {
        EXPECT_EQ(out, "unchanged");
        EXPECT_TRUE(UnsignedLeftovers(root).empty());
    }
}

// The last argument turns the name field into the test name suffix, so names must be unique and
// use only letters, digits and underscores. DevSignedOnlyProdBundle expects 17 and not 19, because
// one bundle is present and was tried; 19 needs both to be absent.
INSTANTIATE_TEST_SUITE_P(
    Signers, UnsignDecryptTable,
    ::testing::Values(
        UnsignCase{"ProdSigned", Signer::Prod, true, true, false, 0, "Verification Success"},
        UnsignCase{"DevSignedAfterProdAttempt", Signer::Dev, true, true, false, 0,
                   "Unsign unsuccessfully using prod"},
        UnsignCase{"DevSignedOnlyDevBundle", Signer::Dev, false, true, false, 0, ""},
        UnsignCase{"DevSignedOnlyProdBundle", Signer::Dev, true, false, false, 17, ""},
        UnsignCase{"ExpiredSignerVerifiesAtItsStart", Signer::Expired, true, true, false, 0, ""},
        UnsignCase{"SelfSignedRefused", Signer::SelfSigned, true, true, false, 17, ""},
        UnsignCase{"UnknownCaRefused", Signer::Unknown, true, true, false, 17, ""},
        UnsignCase{"TamperedContentRefused", Signer::Prod, true, true, true, 17, "Verification Failure"},
        UnsignCase{"TwoCertificatesRefused", Signer::ProdWithCaCert, true, true, false, 17,
                   "More than 1 Cert @ DER, can't proceed"},
        UnsignCase{"NoBundle", Signer::Prod, false, false, false, 19,
                   "Opps....None of the Certificates are found on this KORA module"}),
    [](const ::testing::TestParamInfo<UnsignCase>& info) { return std::string(info.param.name); });

// One log line per bundle proves that success ends the work: production is tried, fails,
// development succeeds, and no second pass logs either certificate again.
TEST(UnsignDecrypt, DevSignedTriesProdOnceThenDevInFirstPass) {
    const TestPki& pki = TestPki::Get();
    SandboxRoot root;
    pki.InstallBundles(root);
    ASSERT_TRUE(TestPki::SignText(root, kRecord, "/tmp/Version.der", pki.devSigner));
    LogCapture log;
    std::string out;
    ASSERT_EQ(TIRO_Unsign_Decrypt("/tmp/Version.der", out), 0u);
    EXPECT_EQ(log.Count("Production Certificate /fs/mp/usr/share/orvo_prod_ca_certs.pem is present"), 1u);
    EXPECT_EQ(log.Count("Development Certificate /fs/mp/usr/share/orvo_dev_ca_certs.pem is present"), 1u);
}

// An unknown signer fails against both bundles, so five passes give ten failed attempts, five
// logged for each bundle, before 17 is returned.
TEST(UnsignDecrypt, FailureMakesFivePassesOverBothBundles) {
    const TestPki& pki = TestPki::Get();
    SandboxRoot root;
    pki.InstallBundles(root);
    ASSERT_TRUE(TestPki::SignText(root, kRecord, "/tmp/Version.der", pki.unknownSigner));
    LogCapture log;
    std::string out;
    EXPECT_EQ(TIRO_Unsign_Decrypt("/tmp/Version.der", out), 17u);
    EXPECT_EQ(log.Count("Unsign unsuccessfully using prod"), 5u);
    EXPECT_EQ(log.Count("Unsign unsuccessfully using dev cert"), 5u);
}

TEST(UnsignDecrypt, StaleRecordOfEarlierPackageRemovedOnFailure) {
    const TestPki& pki = TestPki::Get();
    SandboxRoot root;
    pki.InstallBundles(root);
    // An older record already sits at the output path. It must be deleted on failure, since a
    // later reader could otherwise take it for the record of the refused package.
    root.WriteFile("/tmp/Version.inf", "Orvo Part Number = OLD-PACKAGE\n");
    ASSERT_TRUE(TestPki::SignText(root, kRecord, "/tmp/Version.der", pki.selfSigned));
    std::string out;
    EXPECT_EQ(TIRO_Unsign_Decrypt("/tmp/Version.der", out), 17u);
    EXPECT_FALSE(root.Exists("/tmp/Version.inf"));
}

TEST(UnsignDecrypt, IndependentOfTimeZone) {
    const TestPki& pki = TestPki::Get();
    SandboxRoot root;
    pki.InstallBundles(root);
    ASSERT_TRUE(TestPki::SignText(root, kRecord, "/tmp/Version.der", pki.prodSigner));

    const char* previous = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved = previous ? previous : "";
    // The signer starts one hour after its CA: read as Tokyo local time its start would move
    // nine hours back, before the CA's own start.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    std::string out;
    // The result is only stored here and checked after TZ is restored, so a failed check cannot
    // leak the zone into later tests. A start one hour after the CA's, moved back nine hours,
    // would fall eight hours before it.
    uint32_t result = TIRO_Unsign_Decrypt("/tmp/Version.der", out);
    // A variable that was absent is removed again, not set to empty text, as the C library treats
    // the two differently.
    if (previous) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(root.ReadFile("/tmp/Version.inf"), kRecord);
}

// No bundle is installed, so the zero results show that archives and .pfx files return before any
// certificate is needed. The 10 for an absent file likewise takes precedence over the 19 for
// missing bundles.
TEST(UnsignDecrypt, PathsWithoutSignature) {
    SandboxRoot root;
    root.WriteFile("/fs/images/tiro_installcache/pkg.tar.gz", "archive");
    root.WriteFile("/fs/images/tiro_installcache/cert.pfx", "pfx");
    root.WriteFile("/fs/usb0/dir.lst/Version.der", "not parsed");
    root.WriteFile("/tmp/notes.txt", "x");
    std::string out;
    // Archives come back unverified: their members are proven by the record's hashes.
    EXPECT_EQ(TIRO_Unsign_Decrypt("/fs/images/tiro_installcache/pkg.tar.gz", out), 0u);
    EXPECT_EQ(out, "/fs/images/tiro_installcache/pkg.tar.gz");
    EXPECT_EQ(TIRO_Unsign_Decrypt("/fs/images/tiro_installcache/cert.pfx", out), 0u);
    EXPECT_EQ(out, "/fs/images/tiro_installcache/cert.pfx");
    // The calls above wrote their paths into out, so the marker is set again to show that none of
    // the refused calls below touches it.
    out = "unchanged";
    // The .lst in the folder name decides the type before .der is considered, so the file is never
    // treated as a signature.
    EXPECT_EQ(TIRO_Unsign_Decrypt("/fs/usb0/dir.lst/Version.der", out), 17u);  // ".lst" first
    EXPECT_EQ(TIRO_Unsign_Decrypt("/tmp/notes.txt", out), 17u);
    EXPECT_EQ(TIRO_Unsign_Decrypt("/tmp/absent.der", out), 10u);
    EXPECT_EQ(TIRO_Unsign_Decrypt(nullptr, out), 10u);
    EXPECT_EQ(out, "unchanged");
}

TEST(UnsignDecrypt, BakSuffixGivesDerInf) {
    const TestPki& pki = TestPki::Get();
    SandboxRoot root;
    pki.InstallBundles(root);
    // The .der fragment still marks this as a signed file, but only the last suffix is replaced:
    // Version.der.bak loses .bak and gains .inf.
    ASSERT_TRUE(TestPki::SignText(root, kRecord, "/tmp/Version.der.bak", pki.prodSigner));
    std::string out;
    ASSERT_EQ(TIRO_Unsign_Decrypt("/tmp/Version.der.bak", out), 0u);
    EXPECT_EQ(out, "/tmp/Version.der.inf");
    EXPECT_EQ(root.ReadFile("/tmp/Version.der.inf"), kRecord);
}

TEST(UnsignUsingDate, GarbageAndMissingInputs) {
    const TestPki& pki = TestPki::Get();
    SandboxRoot root;
    pki.InstallBundles(root);
    root.WriteFile("/tmp/Version.der", "this is not DER");
    LogCapture log;
    EXPECT_EQ(TIRO_Unsign_using_date("/tmp/Version.der", TIRO_PROD_CA_BUNDLE), -2);
    EXPECT_TRUE(log.Contains("failed to create PKCS7 structure from given DER encrypted file:/tmp/Version.der"));
    EXPECT_EQ(TIRO_Unsign_using_date("/tmp/Version.der", "/fs/mp/usr/share/none.pem"), -2);
    EXPECT_TRUE(log.Contains("Error: One of the file path does not exists!"));
    root.WriteFile("/fs/mp/usr/share/broken.pem", "not a certificate");
    // A properly signed file replaces the garbage, so the broken bundle is the only reason left
    // for the next call to fail.
    ASSERT_TRUE(TestPki::SignText(root, kRecord, "/tmp/Version.der", pki.prodSigner));
    EXPECT_EQ(TIRO_Unsign_using_date("/tmp/Version.der", "/fs/mp/usr/share/broken.pem"), -2);
    EXPECT_TRUE(log.Contains("Failed to create X509_STORE!"));
    EXPECT_TRUE(UnsignedLeftovers(root).empty());
}

TEST(CreateStore, Failures) {
    SandboxRoot root;
    LogCapture log;
    EXPECT_EQ(create_store(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("CA File is Empty!"));
    EXPECT_EQ(create_store("/fs/mp/usr/share/none.pem"), nullptr);
    EXPECT_TRUE(log.Contains("Error loading file /fs/mp/usr/share/none.pem"));
    const TestPki& pki = TestPki::Get();
    pki.InstallBundles(root);
    X509_STORE* store = create_store(TIRO_PROD_CA_BUNDLE);
    EXPECT_NE(store, nullptr);
    // The caller owns the returned store. X509_STORE_free accepts null, so the non-fatal check
    // above is enough.
    X509_STORE_free(store);
}

struct TimeCase {
    int type;
    const char* text;
    int32_t result;
    // Expected seconds since 1970 in UTC. Rows that fail expect 0, not an untouched output.
    long long seconds;
};

TEST(GetTimefrmASN1Format, UtcWhateverTheZone) {
    // The first row is 1 January 2015 at 01:00 UTC, 1420070400 + 3600 = 1420074000; read as Tokyo
    // time it would come out 32400 lower. The last row has the right length of 13 but a letter in
    // its seconds, so a length check alone would not refuse it.
    const TimeCase cases[] = {
        {V_ASN1_UTCTIME, "150101010000Z", 0, 1420074000LL},
        {V_ASN1_UTCTIME, "691231235959Z", 0, 3155759999LL},   // below 70: 20xx
        {V_ASN1_UTCTIME, "700101000000Z", 0, 0LL},            // 70 and above: 19xx
        {V_ASN1_GENERALIZEDTIME, "20500101000000Z", 0, 2524608000LL},
        {V_ASN1_UTCTIME, "1501010100", -2, 0},                // too short: nothing read beyond
        {V_ASN1_GENERALIZEDTIME, "201501010100Z", -2, 0},
        {V_ASN1_UTCTIME, "15010101000AZ", -2, 0},
    };
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    for (const TimeCase& c : cases) {
        std::unique_ptr<ASN1_STRING, void (*)(ASN1_STRING*)> t(ASN1_STRING_type_new(c.type), ASN1_STRING_free);
        // The setter copies the bytes without checking them as a date, which lets malformed text
        // reach the function under test. Length -1 means up to the terminating zero.
        ASSERT_TRUE(ASN1_STRING_set(t.get(), c.text, -1));
        // A non-zero start value proves that the function itself writes the 0 expected for the
        // epoch row and for the failures.
        time_t out = 12345;
        EXPECT_EQ(GetTimefrmASN1Format(t.get(), &out), c.result) << c.text;
        EXPECT_EQ(static_cast<long long>(out), c.seconds) << c.text;
    }
    if (previous) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// Fragments are looked for anywhere in the path and their order matters: .lst beats .der in
// a.lst/Version.der, and .enc beats .tar in pkg.enc.tar.gz.
TEST(SecurityType, FirstMatchingFragmentWins) {
    const struct {
        const char* name;
        TiroSecurityType type;
    } cases[] = {
        {"/fs/usb0/install.lst", TIRO_SECTYPE_LST},
        {"/fs/usb0/a.lst/Version.der", TIRO_SECTYPE_LST},
        {"/tmp/Version.der", TIRO_SECTYPE_DER},
        {"/tmp/Version.der.bak", TIRO_SECTYPE_DER},
        {"/tmp/pkg.enc.tar.gz", TIRO_SECTYPE_ENC},
        {"/tmp/pkg.tar.gz", TIRO_SECTYPE_TAR},
        {"/tmp/pkg.tar", TIRO_SECTYPE_TAR},
        {"/tmp/odl.xml", TIRO_SECTYPE_XML},
        {"/tmp/c.pfx", TIRO_SECTYPE_PFX},
        {"/tmp/PKG.TAR.GZ", TIRO_SECTYPE_INVALID},  // case-sensitive
        {"", TIRO_SECTYPE_INVALID},
    };
    for (const auto& c : cases) EXPECT_EQ(TIRO_Get_Security_Type(c.name), c.type) << c.name;
    EXPECT_EQ(TIRO_Get_Security_Type(nullptr), TIRO_SECTYPE_INVALID);
}

TEST(IsCertType, MarkerFile) {
    SandboxRoot root;
    // With no marker file the answer is 0, the same as for unrecognised content.
    EXPECT_EQ(TIRO_IsCertType(), 0u);
    const struct {
        const char* content;
        uint32_t expected;
    } cases[] = {
        {"KUSK_Frjzjsvy\n", 1}, {"KUSK_Frjzjsvy", 1}, {"KUSK_Frjzjsvy_Dev\n", 2},
        {"kusk_frjzjsvy\n", 0}, {"", 0}, {"KUSK_Frjzjsvy and more text beyond 29\n", 0},
    };
    // The file is rewritten for each row and the whole text must match, apart from an optional
    // final newline. A prefix match would confuse the _Dev marker with the shorter one and accept
    // the row with trailing text.
    for (const auto& c : cases) {
        root.WriteFile("/fs/rwdata/Tiro_Sign_File.txt", c.content);
        EXPECT_EQ(TIRO_IsCertType(), c.expected) << c.content;
    }
}

}  // namespace
