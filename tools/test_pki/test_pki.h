// The throwaway PKI of the tests and of the simulator's sandbox, made with the openssl command
// line in a given host folder: no key is ever committed, and each folder holds a PKI of its own.
//
// Every certificate but the recipient has fixed validity dates in the past:
//   prodCa        2015-01-01 00:00Z .. 2045-01-01  (production bundle)
//   prodSigner    2015-01-01 01:00Z .. 2045-01-01  issued by prodCa, S/MIME signing use
//   expiredSigner 2015-02-01 00:00Z .. 2016-02-01  issued by prodCa, long expired
//   devCa         2016-01-01 00:00Z .. 2046-01-01  (development bundle)
//   devSigner     2016-01-01 01:00Z .. 2046-01-01  issued by devCa
//   unknownCa     2015-01-01 00:00Z .. 2045-01-01  in no bundle
//   unknownSigner 2015-01-01 01:00Z .. 2045-01-01  issued by unknownCa
//   selfSigned    2015-01-01 01:00Z .. 2045-01-01  its own issuer, S/MIME signing use
//   encryption    now .. now + 10 years            self-signed RSA recipient (data-blob envelope)
// "now" is when the folder's PKI was made.
// A signer starts one hour after its CA: a verification whose time moved by a time-zone offset
// east of UTC falls before the CA's start and fails.
//
// The programs are started without a shell, the paths passed as single arguments.
#pragma once

#include <string>
#include <vector>

namespace tiro_tools {

// Runs the program (argv[0], looked up on PATH) with its arguments in the working folder `dir`
// ("" this process's), without a shell and with its output discarded. True when it exited with 0.
bool RunTool(const std::string& dir, const std::vector<std::string>& argv);

// A certificate and its private key (host paths of PEM files, RSA 2048, key unencrypted).
struct PkiIdentity {
    std::string cert;
    std::string key;
};

struct PkiIdentities {
    PkiIdentity prodCa, devCa, unknownCa;
    PkiIdentity prodSigner, devSigner, expiredSigner, unknownSigner, selfSigned;
    PkiIdentity encryption;
};

// Makes the PKI in `folder` (a few seconds): whatever the folder held is replaced. The PKI is
// made in a temporary folder beside it and renamed into place, so a maker killed half way leaves
// no half PKI under the name. The caller keeps two makers of one folder apart. Throws
// std::runtime_error when openssl fails.
PkiIdentities MakePki(const std::string& folder);

// Makes the PKI in `folder` unless it holds a complete one made by this builder's present recipe
// already; answers its identities.
PkiIdentities EnsurePki(const std::string& folder);

// openssl smime -sign -nodetach -binary -outform DER: signs the host file `contentHost` into the
// host file `derHost`. `extraCertFile` (host PEM path) adds its certificates to the structure
// beside the signer's. True on success.
bool SignSmime(const std::string& contentHost, const std::string& derHost, const PkiIdentity& signer,
               const std::string& extraCertFile = "");

}  // namespace tiro_tools
