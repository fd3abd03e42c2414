/*
 * Makes a set of throwaway keys and certificates with the openssl command line and signs files
 * with them. The table kRows drives the work: MakePki walks it from top to bottom, Builder runs
 * openssl for each row in a temporary folder, and the finished folder is renamed into place.
 * EnsurePki keeps a folder whose recipe and files fit the present table and has any other made
 * again. Failures while making the PKI are thrown as runtime_error, whereas RunTool and SignSmime
 * report theirs as false.
 */
#include "tools/test_pki/test_pki.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/holders.h"

namespace tiro_tools {

// The platform's process runner is not used: it takes module paths under the module root, and
// these are host paths wherever they lie.
bool RunTool(const std::string& dir, const std::vector<std::string>& argv) {
    // The pointers borrow the strings of argv, which outlive the exec; execvp needs the closing
    // null pointer and does not change the strings, hence the const_cast.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // With all three standard streams on /dev/null the tool can neither wait for input nor mix
        // its output into the caller's.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // _exit rather than exit: the child must not run the parent's exit handlers or flush its
        // copy of the parent's buffered output.
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait; giving up then would leave the child unreaped and report a
    // failure that did not happen.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// The tool's own messages are discarded, so the exception carries the whole command line to run by
// hand.
void Run(const std::string& dir, const std::vector<std::string>& argv) {
    if (!RunTool(dir, argv)) {
        std::string line;
        for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
        throw std::runtime_error("test PKI: command failed: " + line);
    }
}

void WriteText(const std::string& hostPath, const std::string& text) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("test PKI: cannot write " + hostPath);
}

// "dir = ." makes the database paths relative, so "openssl ca" has to run inside the PKI folder.
// The v3_ sections are picked by name from kRows. The text is part of Recipe(), so any edit here
// makes existing folders be built again.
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
    // Lays out what "openssl ca" expects to find: an empty database, a folder for issued
    // certificates and the first serial number, in hexadecimal. The certificates issued through
    // Make share them and get rising serials, 1000, then 1001.
    explicit Builder(const std::string& folder) : m_dir(folder) {
        Run("", {"mkdir", "-p", m_dir + "/newcerts"});
        WriteText(m_dir + "/openssl.cnf", kConfig);
        WriteText(m_dir + "/index.txt", "");
        WriteText(m_dir + "/serial", "1000\n");
    }

    // issuer null: self-signed. Dates in openssl's YYYYMMDDHHMMSSZ form.
    PkiIdentity Make(const std::string& name, const PkiIdentity* issuer, const char* extensions,
                     const char* start, const char* end) {
        // The paths carry m_dir although the commands also run inside it, so the folder must be
        // absolute; a relative one would be looked up a second time from within itself.
        PkiIdentity id{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
        const std::string csr = m_dir + "/" + name + ".csr";
        Run(m_dir, {"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-config", "openssl.cnf",
                    "-subj", "/CN=TIRO test " + name, "-keyout", id.key, "-out", csr});
        // The request is signed by "openssl ca" because it takes explicit start and end dates,
        // which is how a certificate that has already expired can be made. -batch answers its
        // questions, as there is no input to read.
        std::vector<std::string> line{"openssl", "ca", "-batch", "-notext", "-config", "openssl.cnf",
                                      "-extensions", extensions, "-startdate", start, "-enddate", end,
                                      "-in", csr, "-out", id.cert};
        if (issuer) {
            line.insert(line.end(), {"-cert", issuer->cert, "-keyfile", issuer->key});
        } else {
            // A self-signed certificate is signed with the key that made its request, so no issuer
            // certificate is passed.
            line.insert(line.end(), {"-selfsign", "-keyfile", id.key});
        }
        Run(m_dir, line);
        return id;
    }

    // Self-signed in one step, without the database and serial file that Make uses.
    PkiIdentity MakeRecipient(const std::string& name) {
        PkiIdentity id{m_dir + "/" + name + ".pem", m_dir + "/" + name + ".key"};
        Run(m_dir, {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-config",
                    "openssl.cnf", "-subj", "/CN=TIRO test " + name, "-keyout", id.key, "-out", id.cert});
        return id;
    }

private:
    std::string m_dir;
};

// The identities in the order they are made (an issuer before what it issues). A row without
// extensions is the data-blob recipient, valid for ten years from when it is made.
struct Row {
    // The member pointer ties a row to its field, so that PkiIn can fill PkiIdentities in a loop.
    PkiIdentity PkiIdentities::*member;
    const char* name;
    const char* issuer;  // null: self-signed
    const char* extensions;
    const char* start;
    const char* end;
};
// An issuer must be the name of an earlier row, or made.at() in MakePki throws. Signers start an
// hour after their CA, 01:00 against 00:00, so they lie within its validity; expired-signer ends
// on 1 February 2016.
const Row kRows[] = {
    {&PkiIdentities::prodCa, "prod-ca", nullptr, "v3_ca", "20150101000000Z", "20450101000000Z"},
    {&PkiIdentities::prodSigner, "prod-signer", "prod-ca", "v3_signer", "20150101010000Z", "20450101000000Z"},
    {&PkiIdentities::expiredSigner, "expired-signer", "prod-ca", "v3_signer", "20150201000000Z", "20160201000000Z"},
    {&PkiIdentities::devCa, "dev-ca", nullptr, "v3_ca", "20160101000000Z", "20460101000000Z"},
    {&PkiIdentities::devSigner, "dev-signer", "dev-ca", "v3_signer", "20160101010000Z", "20460101000000Z"},
    {&PkiIdentities::unknownCa, "unknown-ca", nullptr, "v3_ca", "20150101000000Z", "20450101000000Z"},
    {&PkiIdentities::unknownSigner, "unknown-signer", "unknown-ca", "v3_signer", "20150101010000Z",
     "20450101000000Z"},
    {&PkiIdentities::selfSigned, "self-signed", nullptr, "v3_signer", "20150101010000Z", "20450101000000Z"},
    {&PkiIdentities::encryption, "encryption", nullptr, nullptr, nullptr, nullptr},
};

// Must build the same file names as Make and MakeRecipient, since the files are later found only
// through these paths.
PkiIdentity IdentityIn(const std::string& folder, const std::string& name) {
    return PkiIdentity{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
}

// What the folder was made from: a PKI made by a different table or configuration is made again
// rather than half matching what its users expect.
std::string Recipe() {
    // A row adds a line such as "prod-ca - v3_ca 20150101000000Z 20450101000000Z"; missing fields
    // get fixed words, so the recipient's line does not change with the day.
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

// What a maker killed half way left beside the folder ("<folder>.tmp-XXXXXX").
void RemoveLeftovers(const std::string& folder) {
    // "/a/pki" is split into the parent "/a" and the prefix "pki.tmp-"; "pki" has the parent "."
    // and "/pki" the parent "/".
    const size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    const std::string prefix = folder.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
    plat::DirPtr dir(::opendir(parent.c_str()));
    if (!dir) return;
    // Names are gathered first and removed after the walk, so the folder does not change under
    // readdir.
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(dir.get())) {
        if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) found.push_back(parent + "/" + e->d_name);
    }
    for (const std::string& f : found) RunTool("", {"rm", "-rf", f});
}

// The identities of the PKI in `folder`, whether made or not.
PkiIdentities PkiIn(const std::string& folder) {
    PkiIdentities ids;
    for (const Row& r : kRows) ids.*r.member = IdentityIn(folder, r.name);
    return ids;
}

// True when `folder` holds a complete PKI made by this builder's present recipe. The recipe is
// written last, just before the folder is renamed into place.
bool IsPkiComplete(const std::string& folder) {
    // A missing recipe reads as empty text, which never equals Recipe(), so such a folder counts
    // as incomplete.
    std::ifstream in(folder + "/recipe", std::ios::binary);
    std::stringstream made;
    made << in.rdbuf();
    if (made.str() != Recipe()) return false;
    for (const Row& r : kRows) {
        const PkiIdentity id = IdentityIn(folder, r.name);
        if (!NonEmptyFile(id.cert) || !NonEmptyFile(id.key)) return false;
    }
    return true;
}

}  // namespace

// Only one maker may work on a folder at a time: RemoveLeftovers would delete the temporary folder
// of a second one still running.
PkiIdentities MakePki(const std::string& folder) {
    // The old folder has to go first, because rename does not replace a folder that still has
    // files in it.
    Run("", {"rm", "-rf", folder});
    RemoveLeftovers(folder);
    // Made beside the target so that both are normally on one file system, which rename needs; the
    // parent folder must already exist.
    std::string tmpl = folder + ".tmp-XXXXXX";
    if (!::mkdtemp(&tmpl[0])) throw std::runtime_error("test PKI: mkdtemp failed beside " + folder);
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
        WriteText(partial + "/recipe", Recipe());
        if (std::rename(partial.c_str(), folder.c_str()) != 0)
            throw std::runtime_error("test PKI: cannot rename " + partial + " to " + folder);
    } catch (...) {
        // RunTool instead of Run: a failed clean-up must not throw and hide the error that led
        // here.
        RunTool("", {"rm", "-rf", partial});
        throw;
    }
    // The identities in `made` still name the temporary folder, which is gone after the rename, so
    // the paths are built anew.
    return PkiIn(folder);
}

PkiIdentities EnsurePki(const std::string& folder) {
    return IsPkiComplete(folder) ? PkiIn(folder) : MakePki(folder);
}

bool SignSmime(const std::string& contentHost, const std::string& derHost, const PkiIdentity& signer,
               const std::string& extraCertFile) {
    // -nodetach puts the content inside the signature file, and -binary keeps its bytes from being
    // converted as text. With no folder given to RunTool, relative paths count from the caller's
    // current folder.
    std::vector<std::string> line{"openssl", "smime", "-sign", "-nodetach", "-binary", "-outform", "DER",
                                  "-in", contentHost, "-signer", signer.cert, "-inkey", signer.key,
                                  "-out", derHost};
    if (!extraCertFile.empty()) line.insert(line.end(), {"-certfile", extraCertFile});
    return RunTool("", line);
}

}  // namespace tiro_tools
