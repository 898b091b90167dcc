#pragma once

// The functions of OpenSSL's libcrypto that the program uses, opened at the
// first use (platform/on_demand_library.h): sealing user data, the
// subscription's ciphers, proof of work and update signatures all come after
// the first frame, and the library with its start-up work stays out of the
// process until one of them runs. Call them as crypto->EVP_...(...) on the
// table Crypto() gives; OpenSSL's macros and inline helpers that would call
// the library directly (sk_*, OPENSSL_free) are used by what they expand to.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "platform/on_demand_library.h"

// clang-format off
#define TARNWICK_LIBCRYPTO_CALLS(X)                                                       \
  X(RAND_bytes) X(CRYPTO_memcmp) X(CRYPTO_free) X(ERR_clear_error)                        \
  X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl)                     \
  X(EVP_CIPHER_CTX_set_padding) X(EVP_aes_256_gcm) X(EVP_aes_256_cbc) X(EVP_aes_128_ecb)  \
  X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex) \
  X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex)                                             \
  X(SHA256_Init) X(SHA256_Update) X(SHA256_Final)                                         \
  X(BIO_new) X(BIO_f_null) X(BIO_new_mem_buf) X(BIO_push) X(BIO_free) X(BIO_free_all)     \
  X(d2i_CMS_ContentInfo) X(CMS_ContentInfo_free) X(CMS_get0_type) X(CMS_is_detached)      \
  X(CMS_get0_SignerInfos) X(CMS_verify) X(CMS_get0_signers) X(OBJ_obj2nid)                \
  X(CMS_unsigned_get_attr_count) X(CMS_get1_certs) X(X509_free) X(OPENSSL_sk_pop_free)    \
  X(OPENSSL_sk_num) X(OPENSSL_sk_value) X(OPENSSL_sk_free) X(X509_get0_pubkey) X(i2d_PUBKEY)
// clang-format on

namespace tarnwick::platform {

// The SHA-256 calls of proof of work are marked deprecated in OpenSSL 3
// (their replacement allocates on every copy of a hash state).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct LibCrypto {
  TARNWICK_LIBCRYPTO_CALLS(TARNWICK_ON_DEMAND_MEMBER)
};
#pragma GCC diagnostic pop

// The table, opening the library at the first call; nullptr when it or one
// of the functions is missing (the operation that asked fails).
const LibCrypto* Crypto();

}  // namespace tarnwick::platform
