#include "tests/support/test_pki.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "tests/support/build_cache.h"
#include "tests/support/sandbox.h"

namespace tiro_test {
namespace {


void Run(const std::string& line) {
    if (Shell(line + " >/dev/null 2>&1") != 0)
        throw std::runtime_error("test PKI: command failed: " + line);
}

void WriteText(const std::string& hostPath, const std::string& text) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("test PKI: cannot write " + hostPath);
}

const char* kConfig = R"([ ca ]
default_ca = CA_default
[ CA_default ]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
copy_extensions = none
[ policy_any ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ v3_ca ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_signer ]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
)";

class Builder {
public:
    explicit Builder(const std::string& folder) : m_dir(folder) {
        Run("mkdir -p " + ShellQuote(m_dir + "/newcerts"));
        WriteText(m_dir + "/openssl.cnf", kConfig);
        WriteText(m_dir + "/index.txt", "");
        WriteText(m_dir + "/serial", "1000\n");
    }

    // issuer null: self-signed. Dates in openssl's YYYYMMDDHHMMSSZ form.
    PkiIdentity Make(const std::string& name, const PkiIdentity* issuer, const char* extensions,
                     const char* start, const char* end) {
        PkiIdentity id{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
        const std::string csr = m_dir + "/" + name + ".csr";
        Run(In() + "openssl req -new -newkey rsa:2048 -nodes -config openssl.cnf -subj " +
            ShellQuote("/CN=TIRO test " + name) + " -keyout " + ShellQuote(id.key) + " -out " + ShellQuote(csr));
        std::string line = In() + "openssl ca -batch -notext -config openssl.cnf -extensions " +
                           extensions + " -startdate " + start + " -enddate " + end + " -in " +
                           ShellQuote(csr) + " -out " + ShellQuote(id.cert);
        if (issuer)
            line += " -cert " + ShellQuote(issuer->cert) + " -keyfile " + ShellQuote(issuer->key);
        else
            line += " -selfsign -keyfile " + ShellQuote(id.key);
        Run(line);
        return id;
    }

    PkiIdentity MakeRecipient(const std::string& name) {
        PkiIdentity id{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
        Run(In() + "openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -config openssl.cnf -subj " +
            ShellQuote("/CN=TIRO test " + name) + " -keyout " + ShellQuote(id.key) + " -out " + ShellQuote(id.cert));
        return id;
    }

private:
    std::string In() const { return "cd " + ShellQuote(m_dir) + " && "; }
    std::string m_dir;
};

// The identities in the order they are made (an issuer before what it issues). A row without
// extensions is the data-blob recipient, valid for ten years from when it is made.
struct Row {
    PkiIdentity TestPki::*member;
    const char* name;
    const char* issuer;  // null: self-signed
    const char* extensions;
    const char* start;
    const char* end;
};
const Row kRows[] = {
    {&TestPki::prodCa, "prod-ca", nullptr, "v3_ca", "20150101000000Z", "20450101000000Z"},
    {&TestPki::prodSigner, "prod-signer", "prod-ca", "v3_signer", "20150101010000Z", "20450101000000Z"},
    {&TestPki::expiredSigner, "expired-signer", "prod-ca", "v3_signer", "20150201000000Z", "20160201000000Z"},
    {&TestPki::devCa, "dev-ca", nullptr, "v3_ca", "20160101000000Z", "20460101000000Z"},
    {&TestPki::devSigner, "dev-signer", "dev-ca", "v3_signer", "20160101010000Z", "20460101000000Z"},
    {&TestPki::unknownCa, "unknown-ca", nullptr, "v3_ca", "20150101000000Z", "20450101000000Z"},
    {&TestPki::unknownSigner, "unknown-signer", "unknown-ca", "v3_signer", "20150101010000Z", "20450101000000Z"},
    {&TestPki::selfSigned, "self-signed", nullptr, "v3_signer", "20150101010000Z", "20450101000000Z"},
    {&TestPki::encryption, "encryption", nullptr, nullptr, nullptr, nullptr},
};

PkiIdentity IdentityIn(const std::string& folder, const std::string& name) {
    return PkiIdentity{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
}

// What the folder was made from: a PKI made by a different table or configuration is made again
// rather than half matching what the tests expect.
std::string Recipe() {
    std::string text = kConfig;
    for (const Row& r : kRows) {
        text += std::string(r.name) + " " + (r.issuer ? r.issuer : "-") + " " +
                (r.extensions ? r.extensions : "recipient") + " " + (r.start ? r.start : "now") + " " +
                (r.end ? r.end : "now+3650d") + "\n";
    }
    return text;
}

bool NonEmptyFile(const std::string& hostPath) {
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Complete: the recipe is written last, just before the folder is renamed into place.
bool IsComplete(const std::string& folder, const std::string& recipe) {
    std::ifstream in(folder + "/recipe", std::ios::binary);
    std::stringstream made;
    made << in.rdbuf();
    if (made.str() != recipe) return false;
    for (const Row& r : kRows) {
        const PkiIdentity id = IdentityIn(folder, r.name);
        if (!NonEmptyFile(id.cert) || !NonEmptyFile(id.key)) return false;
    }
    return true;
}

// Called with the PKI's lock held: nobody else is making it, so whatever a killed maker left
// beside it can go.
void MakeFolder(const std::string& folder, const std::string& recipe) {
    Shell("rm -rf " + ShellQuote(folder) + " " + ShellQuote(folder) + ".tmp-*");
    std::string tmpl = folder + ".tmp-XXXXXX";
    if (!::mkdtemp(&tmpl[0])) throw std::runtime_error("test PKI: mkdtemp failed in " + folder);
    const std::string partial = tmpl;
    try {
        Builder b(partial);
        std::map<std::string, PkiIdentity> made;
        for (const Row& r : kRows) {
            if (!r.extensions) {
                made[r.name] = b.MakeRecipient(r.name);
                continue;
            }
            const PkiIdentity* issuer = r.issuer ? &made.at(r.issuer) : nullptr;
            made[r.name] = b.Make(r.name, issuer, r.extensions, r.start, r.end);
        }
        WriteText(partial + "/recipe", recipe);
        if (std::rename(partial.c_str(), folder.c_str()) != 0)
            throw std::runtime_error("test PKI: cannot rename " + partial + " to " + folder);
    } catch (...) {
        Shell("rm -rf " + ShellQuote(partial));
        throw;
    }
}

}  // namespace

TestPki::TestPki() : m_folder(BuildCachePath("pki")) {
    const std::string recipe = Recipe();
    {
        BuildCacheLock lock("pki");
        if (!IsComplete(m_folder, recipe)) MakeFolder(m_folder, recipe);
    }
    for (const Row& r : kRows) this->*r.member = IdentityIn(m_folder, r.name);
}

const TestPki& TestPki::Get() {
    static std::once_flag once;
    static TestPki* pki = nullptr;
    std::call_once(once, [] { pki = new TestPki(); });
    return *pki;
}

void TestPki::InstallBundles(const SandboxRoot& root, bool prod, bool dev) const {
    root.MakeDir("/fs/mp/usr/share");
    const std::string prodPath = root.Host("/fs/mp/usr/share/orvo_prod_ca_certs.pem");
    const std::string devPath = root.Host("/fs/mp/usr/share/orvo_dev_ca_certs.pem");
    if (prod) Run("cp " + ShellQuote(prodCa.cert) + " " + ShellQuote(prodPath));
    else std::remove(prodPath.c_str());
    if (dev) Run("cp " + ShellQuote(devCa.cert) + " " + ShellQuote(devPath));
    else std::remove(devPath.c_str());
}

bool TestPki::SignFile(const std::string& contentHost, const std::string& derHost,
                       const PkiIdentity& signer, const std::string& extraCertFile) {
    std::string line = "openssl smime -sign -nodetach -binary -outform DER -in " + ShellQuote(contentHost) +
                       " -signer " + ShellQuote(signer.cert) + " -inkey " + ShellQuote(signer.key) + " -out " +
                       ShellQuote(derHost);
    if (!extraCertFile.empty()) line += " -certfile " + ShellQuote(extraCertFile);
    return Shell(line + " >/dev/null 2>&1") == 0;
}

bool TestPki::SignText(const SandboxRoot& root, const std::string& content,
                       const std::string& derModulePath, const PkiIdentity& signer,
                       const std::string& extraCertFile) {
    const std::string contentModule = derModulePath + ".content";
    root.WriteFile(contentModule, content);  // creates the parent folders
    const bool ok = SignFile(root.Host(contentModule), root.Host(derModulePath), signer, extraCertFile);
    std::remove(root.Host(contentModule).c_str());
    return ok;
}

}  // namespace tiro_test
