// A throwaway PKI for signature tests, made with the openssl command line the first time a test
// of the build asks for it and kept in the build folder ("test_cache/pki", see build_cache.h),
// where every later test process of that build reads it: no key is ever committed, and a fresh
// build folder makes a fresh PKI.
//
//   const tiro_test::TestPki& pki = tiro_test::TestPki::Get();
//   tiro_test::SandboxRoot root;
//   pki.InstallBundles(root);                                     // both CA bundles
//   pki.SignText(root, "Orvo Part Number = X\n", "/tmp/Version.der", pki.prodSigner);
//
// Every certificate has fixed validity dates in the past so that tests can rely on them:
//   prodCa        2015-01-01 00:00Z .. 2045-01-01  (production bundle)
//   prodSigner    2015-01-01 01:00Z .. 2045-01-01  issued by prodCa, S/MIME signing use
//   expiredSigner 2015-02-01 00:00Z .. 2016-02-01  issued by prodCa, long expired
//   devCa         2016-01-01 00:00Z .. 2046-01-01  (development bundle)
//   devSigner     2016-01-01 01:00Z .. 2046-01-01  issued by devCa
//   unknownCa     2015-01-01 00:00Z .. 2045-01-01  in no bundle
//   unknownSigner 2015-01-01 01:00Z .. 2045-01-01  issued by unknownCa
//   selfSigned    2015-01-01 01:00Z .. 2045-01-01  its own issuer, S/MIME signing use
//   encryption    now .. now + 10 years            self-signed RSA recipient (data-blob envelope)
// "now" is when the build folder's PKI was made.
// A signer starts one hour after its CA: a verification whose time moved by a time-zone offset
// east of UTC falls before the CA's start and fails.
#pragma once

#include <string>

#include "tests/support/sandbox.h"

namespace tiro_test {

// A certificate and its private key (host paths of PEM files, RSA 2048, key unencrypted).
struct PkiIdentity {
    std::string cert;
    std::string key;
};

class TestPki {
public:
    // The shared PKI: read from the build folder, or made there (a few seconds) by the first
    // process that asks while the others wait. Fails the calling test with a fatal message
    // through std::runtime_error when openssl cannot make it.
    static const TestPki& Get();

    PkiIdentity prodCa, devCa, unknownCa;
    PkiIdentity prodSigner, devSigner, expiredSigner, unknownSigner, selfSigned;
    PkiIdentity encryption;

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
