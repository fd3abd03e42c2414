// Package security: signature verification of signed version records, SHA-256 and SHA-1
// digests, the inventory data-blob envelope and AES decryption of packages.
//
// Every path argument is a module path ("/tmp/Version.der", "/dev/hd0"), opened through the
// platform's file calls. All of them run on the caller's thread and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include <openssl/types.h>

#include "platform/fwk_types.h"

// Security type of a file, decided by its name (see TIRO_Get_Security_Type).
enum TiroSecurityType : uint32_t {
    TIRO_SECTYPE_LST = 0,      // ".lst"  package list
    TIRO_SECTYPE_TAR = 1,      // ".tar.gz" / ".tar" package archive
    TIRO_SECTYPE_ENC = 2,      // ".enc"  encrypted file
    TIRO_SECTYPE_DER = 3,      // ".der"  PKCS#7 signed file
    TIRO_SECTYPE_XML = 4,      // ".xml"
    TIRO_SECTYPE_PFX = 5,      // ".pfx"
    TIRO_SECTYPE_INVALID = 6,  // none of them
};

// Certificate-authority bundles (PEM) trusted for signed version records.
extern const char* const TIRO_PROD_CA_BUNDLE;  // "/fs/mp/usr/share/orvo_prod_ca_certs.pem"
extern const char* const TIRO_DEV_CA_BUNDLE;   // "/fs/mp/usr/share/orvo_dev_ca_certs.pem"

// Inventory data blob and the module-encryption certificates it is enveloped for.
extern const char* const TIRO_DATA_BLOB_FILE;       // "/fs/images/tiro_cache/data_blob.txt"
extern const char* const TIRO_DATABLOB_PROD_CERT;   // "/fs/mp/usr/share/prod-kora-modenc-g3-a2.pem"
extern const char* const TIRO_DATABLOB_DEV_CERT;    // "/fs/mp/usr/share/dev-koragen3-enc-1-pub.pem"

// Sign-type marker file read by TIRO_IsCertType.
extern const char* const TIRO_SIGN_TYPE_FILE;       // "/fs/rwdata/Tiro_Sign_File.txt"

// ---------------------------------------------------------------------------------------------
// Signature verification (security_verify.cpp)

// Classifies a file name by the first of ".lst", ".der", ".enc", ".tar.gz", ".tar", ".xml",
// ".pfx" that it contains (case-sensitive, anywhere in the name).
TiroSecurityType TIRO_Get_Security_Type(const char* name);

// A store trusting exactly the certificates of the PEM file caFile (module path); null on
// failure. The caller releases it with X509_STORE_free.
X509_STORE* create_store(const char* caFile);

// Converts an ASN.1 UTC or generalized time into calendar seconds (UTC, independent of the
// time zone). 0 on success; -2 when the text is too short or not digits (out is then 0).
int32_t GetTimefrmASN1Format(const ASN1_TIME* time, time_t* out);

// Verifies one PKCS#7 signed file against one CA bundle as of the signer's start of validity and
// writes the signed content next to it (last three characters of derPath replaced by "inf").
// The content reaches that name only after the signature verified. 0 verified, -2 otherwise.
int32_t TIRO_Unsign_using_date(const char* derPath, const char* caBundle);

// 0 verified signed file (outPath = its ".inf") or package archive / PFX (outPath = path);
// 10 the file does not exist; 17 verification failed or unsupported type; 19 no CA bundle.
uint32_t TIRO_Unsign_Decrypt(const char* path, std::string& outPath);

// Sign type from the first line of "/fs/rwdata/Tiro_Sign_File.txt": 1 "KUSK_Frjzjsvy",
// 2 "KUSK_Frjzjsvy_Dev", 0 anything else or no readable file.
uint32_t TIRO_IsCertType();

// ---------------------------------------------------------------------------------------------
// Digests, data blob, decryption (security_digest.cpp)

// Bytes as lowercase hexadecimal text, two digits each (digests, keys, identifier values).
std::string TIRO_HexText(const void* bytes, size_t count);

// SHA-256 of a file's content, or of a whole block device, as 64 lowercase hexadecimal
// characters. Empty text on any failure and for an empty file: callers test for it.
std::string TIRO_Calculate_Hash_Value(const char* path);

// 0 when both texts are equal (case-sensitive; two empty texts are equal), -2 otherwise and
// when either argument is null.
eFwkStatus TIRO_Compare_Hash_Value(const char* a, const char* b);

// Appends the SHA-1 of the whole file at path (missing file: empty content) as 40 lowercase
// hexadecimal characters to "/fs/images/tiro_cache/data_blob.txt". 0 once the digest is in the
// file; -2 when the data-blob file cannot be opened, or the write or the close fails.
eFwkStatus TIRO_DataBlob_Hash_Value(const char* path);
// The same digest text of `size` bytes in memory, for a data blob that is never written as a
// file; empty when the digest cannot be made.
std::string TIRO_DataBlob_Hash_Text(const void* data, size_t size);

// Encrypts "/fs/images/tiro_cache/data_blob.txt" as DER PKCS#7 enveloped data (AES-256-CBC) for
// the production module-encryption certificate, else the development one. 0 with *outBuf a
// malloc'ed buffer of *outLen bytes plus one zero byte (release with free), -2 otherwise.
eFwkStatus TIRO_Encrypt_Data_Blob(uint8_t** outBuf, int32_t* outLen);
// The same envelope of `size` bytes in memory (read in place, not copied); -2 also for no data.
eFwkStatus TIRO_Encrypt_Data_Blob_Buffer(const uint8_t* data, size_t size, uint8_t** outBuf, int32_t* outLen);

// AES-128-CBC decryption (standard padding) of inPath into outPath with the key and IV of a
// package-list entry, each exactly 32 hexadecimal digits. Runs in-process; key and IV are
// never logged. 0 when outPath has been written, -2 otherwise (no outPath is left then).
eFwkStatus TIRO_Decrypt_Pckg(const char* inPath, const char* keyHex, const char* ivHex,
                             const char* outPath);
