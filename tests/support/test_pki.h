// The throwaway PKI of the signature tests (see tools/test_pki/test_pki.h for its identities and
// their dates), made the first time a test of the build asks for it and kept in the build folder
// ("test_cache/pki", see build_cache.h), where every later test process of that build reads it: no
// key is ever committed, and a fresh build folder makes a fresh PKI.
//
//   const tiro_test::TestPki& pki = tiro_test::TestPki::Get();
//   tiro_test::SandboxRoot root;
//   pki.InstallBundles(root);                                     // both CA bundles
//   pki.SignText(root, "Orvo Part Number = X\n", "/tmp/Version.der", pki.prodSigner);
#pragma once

#include <string>

#include "tests/support/sandbox.h"
#include "tools/test_pki/test_pki.h"

namespace tiro_test {

using tiro_tools::PkiIdentity;

class TestPki : public tiro_tools::PkiIdentities {
public:
    // The shared PKI: read from the build folder, or made there (a few seconds) by the first
    // process that asks while the others wait. Fails the calling test with a fatal message
    // through std::runtime_error when openssl cannot make it.
    static const TestPki& Get();

    const std::string& folder() const { return m_folder; }

    // Writes the production bundle (prodCa) to "/fs/mp/usr/share/orvo_prod_ca_certs.pem" and the
    // development bundle (devCa) to "/fs/mp/usr/share/orvo_dev_ca_certs.pem" of the sandbox;
    // a bundle that is not wanted is removed.
    void InstallBundles(const SandboxRoot& root, bool prod = true, bool dev = true) const;

    // openssl smime -sign -nodetach -binary -outform DER: signs the host file `contentHost`
    // into the host file `derHost`. `extraCertFile` (host PEM path) adds its certificates to the
    // structure beside the signer's. True on success.
    static bool SignFile(const std::string& contentHost, const std::string& derHost,
                         const PkiIdentity& signer, const std::string& extraCertFile = "");

    // Signs `content` into the module path `derModulePath` of the sandbox (parent folders are
    // created). True on success.
    static bool SignText(const SandboxRoot& root, const std::string& content,
                         const std::string& derModulePath, const PkiIdentity& signer,
                         const std::string& extraCertFile = "");

    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

private:
    TestPki();
    std::string m_folder;
};

}  // namespace tiro_test
