#pragma once

// Signing a setup program for in-app updates: appends its metadata and a
// detached CMS signature by the publisher's key (format in
// app/update/setup_signature.h).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>
#include <openssl/types.h>

#include <vector>

namespace tarnwick::tools {

// The metadata a setup program carries.
nlohmann::json setupMetadata(const QString& productName, const QString& productVersion,
                             const nlohmann::json& fileVersion);

// `program` with `metadata` and a signature by `key` appended. The signer's
// certificate is made here, self-signed for `key`: only the key identifies
// the publisher. Throws std::runtime_error when OpenSSL fails.
QByteArray signSetupProgram(QByteArrayView program, const nlohmann::json& metadata, EVP_PKEY* key);

// A CMS SignedData (DER) over `content` with one signer per key, each with
// a self-signed certificate as above. `flags` are OpenSSL's CMS flags:
// CMS_DETACHED leaves the content out, CMS_NOCERTS the certificates.
// Setup programs take one signer and CMS_DETACHED | CMS_BINARY; tests make
// the signatures a setup program must not carry with the rest.
QByteArray cmsSignature(QByteArrayView content, const std::vector<EVP_PKEY*>& signers,
                        unsigned flags);

// What a signature may carry outside what it signs.
struct CmsUnsignedExtras {
  // A self-signed certificate for each key, beside the signers'.
  std::vector<EVP_PKEY*> moreCertificates;
  // An unsigned attribute of the first signer holding these bytes (none when
  // empty).
  QByteArray unsignedAttribute;
};
// As above, with `extras` added once the signature is made.
QByteArray cmsSignature(QByteArrayView content, const std::vector<EVP_PKEY*>& signers,
                        unsigned flags, const CmsUnsignedExtras& extras);

}  // namespace tarnwick::tools
