/*
 * Shares one set of test identities across the process and uses it to install CA bundles and sign
 * content. Get builds the object on first use; the signing helpers are static and work on host
 * files, with SignText mapping sandbox paths before it calls SignFile.
 */
#include "tests/support/test_pki.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "tests/support/build_cache.h"
#include "tests/support/sandbox.h"

namespace tiro_test {

TestPki::TestPki() : m_folder(BuildCachePath("pki")) {
    BuildCacheLock lock("pki");
    // The lock is held until the constructor ends, so EnsurePki runs under it. The assignment
    // fills only the base part and leaves m_folder alone.
    static_cast<tiro_tools::PkiIdentities&>(*this) = tiro_tools::EnsurePki(m_folder);
}

const TestPki& TestPki::Get() {
    static std::once_flag once;
    static TestPki* pki = nullptr;
    // Never deleted, so the reference stays valid until the process exits. If the constructor
    // throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(once, [] { pki = new TestPki(); });
    return *pki;
}

void TestPki::InstallBundles(const SandboxRoot& root, bool prod, bool dev) const {
    root.MakeDir("/fs/mp/usr/share");
    const struct {
        bool wanted;
        const PkiIdentity& ca;
        const char* modulePath;
    } bundles[] = {{prod, prodCa, "/fs/mp/usr/share/orvo_prod_ca_certs.pem"},
                   {dev, devCa, "/fs/mp/usr/share/orvo_dev_ca_certs.pem"}};
    for (const auto& b : bundles) {
        const std::string path = root.Host(b.modulePath);
        if (!b.wanted) {
            std::remove(path.c_str());
        } else if (!tiro_tools::RunTool("", {"cp", b.ca.cert, path})) {
            throw std::runtime_error(std::string("test PKI: cannot copy ") + b.modulePath);
        }
    }
}

bool TestPki::SignFile(const std::string& contentHost, const std::string& derHost,
                       const PkiIdentity& signer, const std::string& extraCertFile) {
    return tiro_tools::SignSmime(contentHost, derHost, signer, extraCertFile);
}

bool TestPki::SignText(const SandboxRoot& root, const std::string& content,
                       const std::string& derModulePath, const PkiIdentity& signer,
                       const std::string& extraCertFile) {
    const std::string contentModule = derModulePath + ".content";
    root.WriteFile(contentModule, content);  // creates the parent folders
    const bool ok = SignFile(root.Host(contentModule), root.Host(derModulePath), signer, extraCertFile);
    // The content file is only input for the signing, so it goes whether or not that succeeded.
    std::remove(root.Host(contentModule).c_str());
    return ok;
}

}  // namespace tiro_test
