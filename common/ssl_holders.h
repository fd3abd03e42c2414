// Owners of the OpenSSL objects the system makes: every early return of a verification, a digest
// or an envelope frees what it made. One set for the whole codebase.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/holders.h"

namespace ssl {

struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
// The whole chain: a filter pushed onto a sink goes together with the sink.
struct BioFree { void operator()(BIO* p) const { BIO_free_all(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
// The list only: its certificates stay with the holders that own them.
struct X509StackFree { void operator()(STACK_OF(X509)* p) const { sk_X509_free(p); } };
// The list and every certificate in it.
struct X509StackWithCertsFree { void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); } };
struct X509InfoStackFree {
    void operator()(STACK_OF(X509_INFO)* p) const { sk_X509_INFO_pop_free(p, X509_INFO_free); }
};
struct Pkcs7Free { void operator()(PKCS7* p) const { PKCS7_free(p); } };
struct StoreFree { void operator()(X509_STORE* p) const { X509_STORE_free(p); } };
struct StoreCtxFree { void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); } };
struct VerifyParamFree { void operator()(X509_VERIFY_PARAM* p) const { X509_VERIFY_PARAM_free(p); } };
struct MacFree { void operator()(EVP_MAC* p) const { EVP_MAC_free(p); } };
struct MacCtxFree { void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using X509StackWithCertsPtr = std::unique_ptr<STACK_OF(X509), X509StackWithCertsFree>;
using X509InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), X509InfoStackFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxFree>;
using VerifyParamPtr = std::unique_ptr<X509_VERIFY_PARAM, VerifyParamFree>;
using MacPtr = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A BIO over a file opened with plat::FOpen, so that OpenSSL reads and writes module paths the
// way every other file call does. The file stays with its holder, which must outlive the BIO.
// Empty when the file is not open or the BIO cannot be made.
inline BioPtr FileBio(const plat::FilePtr& file) {
    return BioPtr(file ? BIO_new_fp(file.get(), BIO_NOCLOSE) : nullptr);
}

}  // namespace ssl
