// Verification of PKCS#7 signed version records against the module's CA bundles.
//
// The module has no trusted clock and packages stay stored for years, so a record is verified
// as of its signer's own start of validity, chains may end at any certificate of the bundle,
// and both bundles are tried. The signed content is written to a temporary file beside the
// output and renamed to the ".inf" only after the signature verified, so a failure never leaves
// a readable record behind.
#include "common/security.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "common/file_utils.h"
#include "common/ssl_holders.h"
#include "platform/files.h"
#include "platform/holders.h"
#include "platform/nslog.h"

// Decides how a package file is treated from its name and, for a signed record, extracts its
// content. TIRO_Unsign_Decrypt is the entry point: it returns archives and PFX files under their
// own path and sends a ".der" to TIRO_Unsign_using_date with one CA bundle at a time. That
// function parses the PKCS#7 structure, builds a new store through create_store, obtains the
// verification time through GetTimefrmASN1Format and lets PendingOutput carry the content to its
// final name. Attempts share no objects, so each starts from the files on disk. TIRO_IsCertType is
// independent of this path and just reads a marker file.
const char* const TIRO_PROD_CA_BUNDLE = "/fs/mp/usr/share/orvo_prod_ca_certs.pem";
const char* const TIRO_DEV_CA_BUNDLE = "/fs/mp/usr/share/orvo_dev_ca_certs.pem";
const char* const TIRO_SIGN_TYPE_FILE = "/fs/rwdata/Tiro_Sign_File.txt";

namespace {

enum : unsigned { ZONE_INFO = 29, ZONE_ERROR = 31 };

// Rounds over the bundles in TIRO_Unsign_Decrypt. With both bundles present, a record that never
// verifies is tried ten times before the call gives up.
constexpr int kUnsignPasses = 5;
constexpr const char* kSignTypeProd = "KUSK_Frjzjsvy";
// Starts with the whole production text, so the two can be told apart only by comparing complete
// lines, not prefixes.
constexpr const char* kSignTypeDev = "KUSK_Frjzjsvy_Dev";

// A temporary file in the folder of the final output; removed unless committed by rename.
class PendingOutput {
public:
    // Construction does not report failure directly: file() is then null and Commit returns false.
    // The temporary name is built from m_target, which therefore has to be declared before m_temp.
    explicit PendingOutput(const std::string& moduleTarget)
        : m_target(moduleTarget), m_temp(m_target + ".XXXXXX") {
        plat::Fd fd = plat::MakeTempFile(m_temp);
        if (!fd) {
            // An empty name means there is nothing to remove, so the destructor leaves the disk
            // alone.
            m_temp.clear();
            return;
        }
        fchmod(fd.get(), 0644);
        m_file.reset(fdopen(fd.get(), "wb"));
        if (m_file) {
            (void)fd.release();  // the stream owns the descriptor now
        } else {
            // fdopen did not take the descriptor, so it is still owned here and is closed before
            // the file is removed.
            fd.reset();
            plat::Unlink(m_temp);
            m_temp.clear();
        }
    }
    ~PendingOutput() {
        // Closes the stream before the name is removed. The name is still set when Commit was
        // never called or failed, and that is what discards the content of a record that did not
        // verify.
        m_file.reset();
        if (!m_temp.empty()) plat::Unlink(m_temp);
    }
    // A copy would hold the same temporary name, and the first of the two to be destroyed would
    // delete the file under the other.
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The stream stays owned by this object; a user may write to it but must not close it.
    FILE* file() const { return m_file.get(); }

    // Closes the file and moves it to the target name; false when either step fails.
    bool Commit() {
        if (!m_file) return false;
        bool ok = fflush(m_file.get()) == 0;
        // Written with the close first so that it runs even when the flush failed. A full disk may
        // show up in either step, and in both cases the rename is skipped.
        ok = (plat::CloseFile(m_file) == 0) && ok;
        if (ok && plat::Rename(m_temp, m_target) == 0) {
            // The file now lives under the target name; clearing the old one tells the destructor
            // that there is nothing left to delete.
            m_temp.clear();
            return true;
        }
        return false;
    }

private:
    std::string m_target;
    std::string m_temp;
    plat::FilePtr m_file;
};

// "…Version.der" → "…Version.inf": the last three characters give way to "inf".
std::string UnsignedOutputName(const char* derPath) {
    std::string out(derPath);
    // A name shorter than three characters is kept whole and only extended: "ab" gives "abinf".
    if (out.size() >= 3) out.erase(out.size() - 3);
    return out + "inf";
}

void LoadCryptoLibrary() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
}

bool ReadDigits(const unsigned char* text, int length, int pos, int count, int& value) {
    // The bound is tested before any character is read, so the text need not be terminated. After
    // a false result `value` may hold a partial number and must not be used.
    if (pos + count > length) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char c = text[pos + i];
        if (!std::isdigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool PresentQuietly(const char* path) { return plat::Exists(path); }

// Adds every certificate and revocation list of a PEM bundle to the store, as OpenSSL's file
// lookup does with a bundle it loads itself: the number added, 0 when the bundle cannot be read
// or holds neither.
int AddPemBundle(X509_STORE* store, const char* caFile) {
    plat::FilePtr file = plat::FOpen(caFile, "r");
    ssl::BioPtr in = ssl::FileBio(file);
    if (!in) return 0;
    // An empty passphrase, as OpenSSL's own loader gives: reading a bundle never prompts.
    static char kNoPassphrase[] = "";
    // Reads the whole bundle into a list that owns its entries. The store takes its own references
    // when they are added, so the list can be freed on return.
    ssl::X509InfoStackPtr items(PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, kNoPassphrase));
    if (!items) return 0;
    int count = 0;
    for (int i = 0; i < sk_X509_INFO_num(items.get()); ++i) {
        X509_INFO* item = sk_X509_INFO_value(items.get(), i);
        if (item->x509) {
            // One entry that cannot be added fails the whole bundle. Returning 0 makes
            // create_store discard the partly filled store, so verification never runs against
            // half a bundle.
            if (!X509_STORE_add_cert(store, item->x509)) return 0;
            ++count;
        }
        if (item->crl) {
            if (!X509_STORE_add_crl(store, item->crl)) return 0;
            ++count;
        }
    }
    return count;
}

}  // namespace

TiroSecurityType TIRO_Get_Security_Type(const char* name) {
    TIRO_LOG(ZONE_INFO, "File Ext %s", name ? name : "");
    if (!name) {
        TIRO_LOG(ZONE_INFO, "Invalid Security Type");
        return TIRO_SECTYPE_INVALID;
    }
    struct Rule {
        const char* fragment;
        TiroSecurityType type;
        const char* text;
    };
    static const Rule kRules[] = {
        {".lst", TIRO_SECTYPE_LST, "LST File"},     {".der", TIRO_SECTYPE_DER, "DER File"},
        {".enc", TIRO_SECTYPE_ENC, "ENC File"},     {".tar.gz", TIRO_SECTYPE_TAR, "TAR File"},
        {".tar", TIRO_SECTYPE_TAR, "TAR File"},     {".xml", TIRO_SECTYPE_XML, "xml File"},
        {".pfx", TIRO_SECTYPE_PFX, "PFX File"},
    };
    // The first matching rule wins, not the last extension in the name: "pkg.enc.tar" is
    // classified as ENC because ".enc" is listed before ".tar". Reordering the table changes the
    // result for such names. TIRO_Unsign_Decrypt passes a full path, so folder names take part
    // too.
    for (const Rule& rule : kRules) {
        if (std::strstr(name, rule.fragment)) {
            TIRO_LOG(ZONE_INFO, "%s", rule.text);
            return rule.type;
        }
    }
    TIRO_LOG(ZONE_INFO, "Invalid Security Type");
    return TIRO_SECTYPE_INVALID;
}

X509_STORE* create_store(const char* caFile) {
    ssl::StorePtr store(X509_STORE_new());
    if (!store) {
        TIRO_LOG(ZONE_ERROR, "Error in creating store!");
        return nullptr;
    }
    if (!caFile) {
        TIRO_LOG(ZONE_ERROR, "CA File is Empty!");
        return nullptr;
    }
    // The count covers certificates and revocation lists together; 0 stands for an unreadable
    // bundle, one without either, or a failed add.
    if (AddPemBundle(store.get(), caFile) <= 0) {
        TIRO_LOG(ZONE_ERROR, "Error loading file %s\n", caFile);
        ERR_clear_error();
        return nullptr;
    }
    ERR_clear_error();
    // Gives up ownership to the caller. On the failure returns above, the holder still owns the
    // store and frees it.
    return store.release();
}

// Reads the digits at fixed positions. The UTC time "240131120000Z" has a two-digit year, so
// month, day, hour, minute and second start at 2, 4, 6, 8 and 10; the generalized time
// "20240131120000Z" has them two places later. Both give 1706702400. The trailing zone letter is
// not examined.
int32_t GetTimefrmASN1Format(const ASN1_TIME* time, time_t* out) {
    if (out) *out = 0;
    if (!time || !out) return FWK_FAILURE;
    const unsigned char* text = ASN1_STRING_get0_data(time);
    int length = ASN1_STRING_length(time);
    int type = ASN1_STRING_type(time);

    struct tm fields = {};
    int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    int pos = 0;
    bool ok = true;
    if (type == V_ASN1_UTCTIME) {
        ok = ReadDigits(text, length, 0, 2, year);
        // Two-digit years from 70 up belong to the 1900s and the others to the 2000s: 99 becomes
        // 1999 and 24 becomes 2024.
        year += (year < 70) ? 2000 : 1900;
        pos = 2;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        ok = ReadDigits(text, length, 0, 4, year);
        pos = 4;
    } else {
        year = 1900;
    }
    ok = ok && ReadDigits(text, length, pos, 2, mon) && ReadDigits(text, length, pos + 2, 2, day) &&
         ReadDigits(text, length, pos + 4, 2, hour) && ReadDigits(text, length, pos + 6, 2, min) &&
         ReadDigits(text, length, pos + 8, 2, sec);
    if (!ok) {
        // Too short or not digits: nothing beyond the text is read and the caller refuses it.
        TIRO_LOG(ZONE_ERROR, "Invalid ASN.1 time of type %d and length %d", type, length);
        return FWK_FAILURE;
    }
    // struct tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = mon - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = min;
    fields.tm_sec = sec;

    char printable[64] = {};
    if (asctime_r(&fields, printable)) {
        // asctime_r ends its text with a line feed, which is removed to keep the log entry on one
        // line.
        size_t len = std::strlen(printable);
        if (len && printable[len - 1] == '\n') printable[len - 1] = '\0';
    }
    TIRO_LOG(ZONE_INFO, "Time [@ DER] in GMT: %s", printable);
    // The fields are UTC: converting them as local time would move the instant by the zone
    // offset and make the verification depend on the module's time zone.
    *out = timegm(&fields);
    return FWK_SUCCESS;
}

int32_t TIRO_Unsign_using_date(const char* derPath, const char* caBundle) {
    if (!derPath || !caBundle) {
        TIRO_LOG(ZONE_ERROR, "Error: One of the file path does not exists! %s, %s",
                 derPath ? derPath : "(null)", caBundle ? caBundle : "(null)");
        return FWK_FAILURE;
    }
    // TIRO_Unsign_Decrypt derives the name it reports with the same helper, so both have to keep
    // using it for the reported path to be the written one.
    const std::string outName = UnsignedOutputName(derPath);
    LoadCryptoLibrary();

    if (TIRO_IsFilePresent(derPath) != FWK_SUCCESS || TIRO_IsFilePresent(caBundle) != FWK_SUCCESS) {
        TIRO_LOG(ZONE_ERROR, "Error: One of the file path does not exists! %s, %s", derPath,
                 caBundle);
        TIRO_LOG(ZONE_ERROR, "Failed to open file:%s \n", derPath);
        return FWK_FAILURE;
    }

    plat::FilePtr derFile = plat::FOpen(derPath, "rb");
    ssl::BioPtr in = ssl::FileBio(derFile);
    if (!in) {
        TIRO_LOG(ZONE_ERROR, "Failed to open file:%s \n", derPath);
        ERR_clear_error();
        return FWK_FAILURE;
    }
    ssl::Pkcs7Ptr p7(d2i_PKCS7_bio(in.get(), nullptr));
    if (!p7) {
        TIRO_LOG(ZONE_ERROR, "failed to create PKCS7 structure from given DER encrypted file:%s ",
                 derPath);
        ERR_clear_error();
        return FWK_FAILURE;
    }

    ssl::StorePtr store(create_store(caBundle));
    if (!store) {
        TIRO_LOG(ZONE_ERROR, "Failed to create X509_STORE!");
        return FWK_FAILURE;
    }
    TIRO_LOG(ZONE_INFO, "store created successfully");

    STACK_OF(X509)* certs = nullptr;
    // The members of p7->d share one union, so the type has to be known before one of them is
    // read. The pointer test covers a structure that names a type but carries no body.
    int p7type = OBJ_obj2nid(p7->type);
    if (p7type == NID_pkcs7_signed && p7->d.sign) {
        // Borrowed from `p7`, which has to live as long as the list is used.
        certs = p7->d.sign->cert;
    } else if (p7type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped) {
        certs = p7->d.signed_and_enveloped->cert;
    } else {
        TIRO_LOG(ZONE_INFO, "Value of l_p7type = %d", p7type);
    }
    int certCount = certs ? sk_X509_num(certs) : 0;
    TIRO_LOG(ZONE_INFO, "Number of certs in %s = %d", derPath, certCount);
    // Exactly one embedded certificate is required, since its start of validity becomes the
    // verification time; with several it would be unclear which one to take. A structure with
    // none, or of another type, has a count of 0 and is refused here too.
    if (certCount != 1) {
        TIRO_LOG(ZONE_ERROR, "More than 1 Cert @ DER, can't proceed");
        return FWK_FAILURE;
    }

    time_t signerStart = 0;
    if (GetTimefrmASN1Format(X509_get0_notBefore(sk_X509_value(certs, 0)), &signerStart) !=
        FWK_SUCCESS) {
        TIRO_LOG(ZONE_ERROR, "Unusable start of validity in the signer certificate of %s", derPath);
        return FWK_FAILURE;
    }
    TIRO_LOG(ZONE_INFO, "Time used for unsigning: %lld", static_cast<long long>(signerStart));

    ssl::VerifyParamPtr param(X509_VERIFY_PARAM_new());
    if (!param) {
        TIRO_LOG(ZONE_ERROR, "Failed to create X509_VERIFY_PARAM_new()");
        return FWK_FAILURE;
    }
    // Replaces the system clock for the validity checks of the whole chain, so the issuing
    // certificates must also be valid at that instant.
    X509_VERIFY_PARAM_set_time(param.get(), signerStart);
    int purposeIndex = X509_PURPOSE_get_by_sname("smimesign");
    X509_PURPOSE* purpose = purposeIndex >= 0 ? X509_PURPOSE_get0(purposeIndex) : nullptr;
    if (!purpose) {
        TIRO_LOG(ZONE_ERROR, "error: undefined purpose!");
        return FWK_FAILURE;
    }
    // The partial-chain flag lets a chain end at an intermediate certificate in the bundle;
    // without it OpenSSL would insist on a self-signed root. The store copies the parameters, so
    // this must happen before PKCS7_verify uses the store, and `param` may be freed afterwards.
    if (X509_VERIFY_PARAM_set_purpose(param.get(), X509_PURPOSE_get_id(purpose)) != 1 ||
        X509_VERIFY_PARAM_set_flags(param.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
        X509_STORE_set1_param(store.get(), param.get()) != 1) {
        TIRO_LOG(ZONE_ERROR, "failed to add X509_VERIFY_PARAM to X509_STORE");
        ERR_clear_error();
        return FWK_FAILURE;
    }

    // A stale record of an earlier package must not survive a failed verification.
    plat::Unlink(outName);
    PendingOutput output(outName);
    ssl::BioPtr outBio;
    // BIO_NOCLOSE leaves the stream to PendingOutput, which closes it in Commit or in its
    // destructor. Letting the BIO close it as well would close it twice.
    if (output.file()) outBio.reset(BIO_new_fp(output.file(), BIO_NOCLOSE));
    if (!outBio) TIRO_LOG(ZONE_ERROR, "Failed to create output file:%s ", outName.c_str());

    // Empties the queue so that the error read after a failed verification belongs to that
    // verification.
    ERR_clear_error();
    // The null arguments mean that the signer's certificate and the content are both taken from
    // the PKCS#7 structure itself. OpenSSL writes content to the output while it computes the
    // digest, before the signature is checked, which is why the output must not yet have its final
    // name.
    int verified = PKCS7_verify(p7.get(), nullptr, store.get(), nullptr, outBio.get(), PKCS7_NOCRL);
    if (verified != 1) {
        unsigned long err = ERR_get_error();
        char reason[256] = {};
        ERR_error_string_n(err, reason, sizeof(reason));
        TIRO_LOG(ZONE_ERROR, "Verification Failure with given DER encrypted File:%s, CertFile:%s, Error:%s",
                 derPath, caBundle, reason);
        ERR_clear_error();
        return FWK_FAILURE;
    }
    if (outBio) BIO_flush(outBio.get());
    // The BIO refers to the stream that Commit closes, so it is flushed and released first.
    outBio.reset();
    // Verified but without its content on disk: the caller would read a record that is not there.
    if (!output.Commit()) {
        TIRO_LOG(ZONE_ERROR, "Failed to create output file:%s ", outName.c_str());
        return FWK_FAILURE;
    }
    TIRO_LOG(ZONE_INFO, "Verification Success with given DER encrypted File:%s, CertFile:%s ",
             derPath, caBundle);
    return FWK_SUCCESS;
}

uint32_t TIRO_Unsign_Decrypt(const char* path, std::string& outPath) {
    if (!path || TIRO_IsFilePresent(path) != FWK_SUCCESS) {
        TIRO_LOG(ZONE_ERROR, "Unable to find the file %s", path ? path : "(null)");
        return 10;
    }
    TIRO_LOG(ZONE_INFO, "Able to find the file %s", path);

    switch (TIRO_Get_Security_Type(path)) {
    case TIRO_SECTYPE_TAR:
    case TIRO_SECTYPE_PFX:
        // Archives carry no signature of their own: the verified record's hashes prove them.
        outPath = path;
        return 0;
    case TIRO_SECTYPE_DER:
        break;
    default:
        // Lists, encrypted files, XML files and unknown names end here with the same code as a
        // failed verification; outPath is left unchanged.
        return 17;
    }

    const std::string outName = UnsignedOutputName(path);
    bool prodPresent = PresentQuietly(TIRO_PROD_CA_BUNDLE);
    bool devPresent = PresentQuietly(TIRO_DEV_CA_BUNDLE);
    // Checked ahead of the loop so that a module without bundles reports 19. Inside the loop both
    // branches would merely be skipped and the result would be 17.
    if (!prodPresent && !devPresent) {
        TIRO_LOG(ZONE_ERROR, "Opps....None of the Certificates are found on this KORA module");
        return 19;
    }
    TIRO_LOG(ZONE_INFO, "Required Certificates are on KORA so can proceed with unsigning");

    for (int pass = 0; pass < kUnsignPasses; ++pass) {
        // Presence is tested again in each round, so a bundle that appears or disappears between
        // attempts is taken into account.
        if (PresentQuietly(TIRO_PROD_CA_BUNDLE)) {
            TIRO_LOG(ZONE_INFO, "Production Certificate %s is present", TIRO_PROD_CA_BUNDLE);
            if (TIRO_Unsign_using_date(path, TIRO_PROD_CA_BUNDLE) == FWK_SUCCESS) {
                outPath = outName;
                TIRO_LOG(ZONE_INFO, "Unsigned successfully in the path %s", outName.c_str());
                return 0;
            }
            TIRO_LOG(ZONE_INFO, "Unsign unsuccessfully using prod %s, so trying with dev cert %s",
                     TIRO_PROD_CA_BUNDLE, TIRO_DEV_CA_BUNDLE);
        }
        if (PresentQuietly(TIRO_DEV_CA_BUNDLE)) {
            TIRO_LOG(ZONE_INFO, "Development Certificate %s is present", TIRO_DEV_CA_BUNDLE);
            if (TIRO_Unsign_using_date(path, TIRO_DEV_CA_BUNDLE) == FWK_SUCCESS) {
                outPath = outName;
                TIRO_LOG(ZONE_INFO, "Unsigned successfully in the path %s", outName.c_str());
                return 0;
            }
            TIRO_LOG(ZONE_INFO, "Unsign unsuccessfully using dev cert %s", TIRO_DEV_CA_BUNDLE);
        }
    }
    return 17;
}

uint32_t TIRO_IsCertType() {
    const char* file = TIRO_SIGN_TYPE_FILE;
    if (!PresentQuietly(file)) {
        TIRO_LOG(ZONE_INFO, "File %s not present. Returning No sign required", file);
        return 0;
    }
    plat::FilePtr fp = plat::FOpen(file, "r");
    if (!fp) {
        TIRO_LOG(ZONE_INFO, "unable to open %s. Returning No sign required", file);
        return 0;
    }
    // Holds up to 29 characters, enough for the longest known text of 17 plus its line end. A
    // longer line is cut and then matches neither text.
    char line[30] = {};
    if (!fgets(line, sizeof(line), fp.get())) {
        TIRO_LOG(ZONE_INFO, "unable to read %s. Returning No sign required", file);
        return 0;
    }
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    // The comparison covers the whole line after its line end was stripped, so a trailing blank or
    // different case gives 0.
    if (std::strcmp(line, kSignTypeProd) == 0) return 1;
    if (std::strcmp(line, kSignTypeDev) == 0) return 2;
    TIRO_LOG(ZONE_INFO, "File contains %s. Unknown Value. Returning No Sign", line);
    return 0;
}
