#include "app/update/setup_signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QCryptographicHash>
#include <limits>
#include <memory>
#include <stdexcept>

namespace tarnwick::app {
namespace {

quint32 readBigEndian(QByteArrayView bytes) {
  quint32 v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

void appendBigEndian(QByteArray& out, quint32 v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xff));
}

bool isLowerHexPin(const QByteArray& pin) {
  if (pin.size() != 64) return false;
  for (char c : pin) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
// Frees a whole chain of BIOs.
struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
struct X509StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// OpenSSL notes why a check failed in the thread's error queue, with texts
// it allocates; a refused file must leave none of them behind (nor stale
// errors for the next TLS call on this thread to trip over).
class ErrorQueueCleared {
 public:
  ErrorQueueCleared() = default;
  ErrorQueueCleared(const ErrorQueueCleared&) = delete;
  ErrorQueueCleared& operator=(const ErrorQueueCleared&) = delete;
  ~ErrorQueueCleared() { ERR_clear_error(); }
};

}  // namespace

std::optional<SignedSetupParts> splitSignedSetup(QByteArrayView file) {
  if (file.size() < kSetupFooterSize) return std::nullopt;
  const QByteArrayView footer = file.last(kSetupFooterSize);
  if (footer.first(kSetupFooterMagic.size()) != kSetupFooterMagic) return std::nullopt;
  const qint64 metadataSize = readBigEndian(footer.sliced(8, 4));
  const qint64 signatureSize = readBigEndian(footer.sliced(12, 4));
  const qint64 body = file.size() - kSetupFooterSize;
  if (metadataSize == 0 || signatureSize == 0 || metadataSize + signatureSize > body)
    return std::nullopt;
  SignedSetupParts parts;
  parts.signedBytes = file.first(body - signatureSize);
  parts.metadata = parts.signedBytes.last(metadataSize);
  parts.signature = file.sliced(body - signatureSize, signatureSize);
  return parts;
}

nlohmann::json readSetupMetadata(QByteArrayView file) {
  const auto parts = splitSignedSetup(file);
  if (!parts) throw std::runtime_error("installer carries no metadata");
  auto metadata = nlohmann::json::parse(parts->metadata.begin(), parts->metadata.end(), nullptr,
                                        /*allow_exceptions=*/false);
  if (!metadata.is_object()) throw std::runtime_error("installer metadata unreadable");
  return metadata;
}

QByteArray assembleSignedSetup(QByteArrayView signedBytes, QByteArrayView metadata,
                               QByteArrayView signature) {
  QByteArray out;
  out.reserve(signedBytes.size() + signature.size() + kSetupFooterSize);
  out.append(signedBytes);
  out.append(signature);
  out.append(kSetupFooterMagic);
  appendBigEndian(out, static_cast<quint32>(metadata.size()));
  appendBigEndian(out, static_cast<quint32>(signature.size()));
  return out;
}

QByteArray publisherPinOf(const EVP_PKEY* key) {
  const ErrorQueueCleared cleared;
  unsigned char* encoded = nullptr;
  const int length = i2d_PUBKEY(key, &encoded);
  const std::unique_ptr<unsigned char, OpenSslFree> der(encoded);
  if (length <= 0 || !der) return {};
  return QCryptographicHash::hash(QByteArrayView(der.get(), length), QCryptographicHash::Sha256)
      .toHex();
}

QString verifySetupSignature(QByteArrayView file, const QByteArray& publisherPin) {
  const ErrorQueueCleared cleared;
  if (!isLowerHexPin(publisherPin)) return QStringLiteral("no publisher key is pinned");
  const auto parts = splitSignedSetup(file);
  if (!parts) return QStringLiteral("installer is not signed");

  const auto* der = reinterpret_cast<const unsigned char*>(parts->signature.data());
  const unsigned char* cursor = der;
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
      d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(parts->signature.size())));
  if (!cms || cursor != der + parts->signature.size())
    return QStringLiteral("installer signature unreadable");
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1)
    return QStringLiteral("installer signature is not a detached signature");
  STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms.get());
  if (signerInfos == nullptr || sk_CMS_SignerInfo_num(signerInfos) != 1)
    return QStringLiteral("installer signature must have exactly one signer");

  // Read by OpenSSL in pieces, as a stream, straight from the held bytes.
  if (parts->signedBytes.size() > std::numeric_limits<int>::max())
    return QStringLiteral("installer signature unreadable");
  // Behind a pass-through filter: handed a memory BIO, CMS_verify makes a
  // memory BIO of its own over the same bytes, which it loses when the
  // signed data names a digest algorithm it does not know.
  std::unique_ptr<BIO, BioFree> content(BIO_new(BIO_f_null()));
  BIO* bytes = BIO_new_mem_buf(parts->signedBytes.data(), static_cast<int>(parts->signedBytes.size()));
  if (!content || !bytes) {
    BIO_free(bytes);
    return QStringLiteral("installer signature unreadable");
  }
  BIO_push(content.get(), bytes);
  // The chain is not checked on purpose: the publisher is its key, compared
  // with the pin below, not whoever issued its certificate.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return QStringLiteral("installer signature is not valid");

  std::unique_ptr<STACK_OF(X509), X509StackFree> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1)
    return QStringLiteral("installer signer unreadable");
  const QByteArray pin = publisherPinOf(X509_get0_pubkey(sk_X509_value(signers.get(), 0)));
  if (pin.size() != publisherPin.size() ||
      CRYPTO_memcmp(pin.constData(), publisherPin.constData(), static_cast<size_t>(pin.size())) != 0)
    return QStringLiteral("installer is signed by another publisher");
  return {};
}

}  // namespace tarnwick::app
