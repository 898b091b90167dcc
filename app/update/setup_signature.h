#pragma once

// A setup program carries its own metadata and signature at its end:
//
//   program bytes | metadata | signature | footer
//
// metadata   compact JSON: {"productName": text, "productVersion": text,
//            "fileVersion": [major, minor, build, private]}
// signature  a detached CMS (PKCS#7) SignedData in DER, over the program
//            bytes and the metadata together, by one signer whose
//            certificate travels inside it
// footer     "TWKSETUP" | metadata length | signature length, each length
//            four bytes, big-endian
//
// The publisher is the signer's public key: a setup program is accepted
// only when the SHA-256 of the signer's SubjectPublicKeyInfo (DER) equals
// the pinned one. The certificate's names and dates mean nothing here.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>
#include <openssl/types.h>
#include <optional>

namespace tarnwick::app {

inline constexpr QByteArrayView kSetupFooterMagic = "TWKSETUP";
inline constexpr qsizetype kSetupFooterSize = 16;

struct SignedSetupParts {
  QByteArrayView signedBytes;  // program + metadata
  QByteArrayView metadata;
  QByteArrayView signature;
};

// Splits a signed setup program; nothing when the footer is missing or its
// lengths do not fit the file.
std::optional<SignedSetupParts> splitSignedSetup(QByteArrayView file);

// The metadata object of a signed setup program. Throws std::runtime_error
// with a readable message when there is no footer or the metadata is no
// JSON object in the compact form the signer writes.
nlohmann::json readSetupMetadata(QByteArrayView file);

// Appends the footer to `program + metadata + signature`.
QByteArray assembleSignedSetup(QByteArrayView signedBytes, QByteArrayView metadata,
                               QByteArrayView signature);

// Checks the signature of a signed setup program against the pinned
// publisher (64 hex digits, see above). Empty when it is good; otherwise
// which test failed. Fails closed: an empty or malformed pin, a missing or
// unreadable signature, more than one signer, unsigned attributes, a
// certificate beside the signer's, a bad signature or another key all fail.
QString verifySetupSignature(QByteArrayView file, const QByteArray& publisherPin);

// The pin of a public key: SHA-256 of its SubjectPublicKeyInfo, as 64
// lower-case hex digits; empty when the key cannot be encoded.
QByteArray publisherPinOf(const EVP_PKEY* key);

}  // namespace tarnwick::app
