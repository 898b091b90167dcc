#include "app/update/setup_signature.h"

#include <QCryptographicHash>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/libcrypto.h"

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

using platform::LibCrypto;

// Each frees through the library's own call; BIOs as a whole chain.
using CmsInfo = std::unique_ptr<CMS_ContentInfo, decltype(LibCrypto::CMS_ContentInfo_free)>;
using BioChain = std::unique_ptr<BIO, decltype(LibCrypto::BIO_free_all)>;
struct X509StackFree {
  decltype(LibCrypto::OPENSSL_sk_free) free;
  void operator()(STACK_OF(X509) * p) const { free(reinterpret_cast<OPENSSL_STACK*>(p)); }
};
struct OpenSslFree {
  decltype(LibCrypto::CRYPTO_free) free;
  void operator()(unsigned char* p) const { free(p, OPENSSL_FILE, OPENSSL_LINE); }
};

// OpenSSL notes why a check failed in the thread's error queue, with texts
// it allocates; a refused file must leave none of them behind (nor stale
// errors for the next TLS call on this thread to trip over).
class ErrorQueueCleared {
 public:
  explicit ErrorQueueCleared(const LibCrypto& crypto) : crypto_(crypto) {}
  ErrorQueueCleared(const ErrorQueueCleared&) = delete;
  ErrorQueueCleared& operator=(const ErrorQueueCleared&) = delete;
  ~ErrorQueueCleared() { crypto_.ERR_clear_error(); }

 private:
  const LibCrypto& crypto_;
};

// The X.509 certificates the signature carries.
int certificateCount(const LibCrypto& crypto, CMS_ContentInfo* cms) {
  STACK_OF(X509)* certificates = crypto.CMS_get1_certs(cms);
  if (certificates == nullptr) return 0;
  auto* stack = reinterpret_cast<OPENSSL_STACK*>(certificates);
  const int count = crypto.OPENSSL_sk_num(stack);
  crypto.OPENSSL_sk_pop_free(stack, reinterpret_cast<OPENSSL_sk_freefunc>(crypto.X509_free));
  return count;
}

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
  // Exactly as the signer writes it, compact: the footer's metadata length
  // lies outside the signature, and a length moved over blanks before or
  // after the text would still name the same object.
  const auto asWritten = nlohmann::ordered_json::parse(parts->metadata.begin(),
                                                       parts->metadata.end(), nullptr, false);
  if (QByteArrayView(asWritten.dump()) != parts->metadata)
    throw std::runtime_error("installer metadata is not compact");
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
  const LibCrypto* crypto = platform::Crypto();
  if (crypto == nullptr) return {};
  const ErrorQueueCleared cleared(*crypto);
  unsigned char* encoded = nullptr;
  const int length = crypto->i2d_PUBKEY(key, &encoded);
  const std::unique_ptr<unsigned char, OpenSslFree> der(encoded, {crypto->CRYPTO_free});
  if (length <= 0 || !der) return {};
  return QCryptographicHash::hash(QByteArrayView(der.get(), length), QCryptographicHash::Sha256)
      .toHex();
}

QString verifySetupSignature(QByteArrayView file, const QByteArray& publisherPin) {
  if (!isLowerHexPin(publisherPin)) return QStringLiteral("no publisher key is pinned");
  const LibCrypto* crypto = platform::Crypto();
  if (crypto == nullptr) return QStringLiteral("installer signature cannot be checked");
  const ErrorQueueCleared cleared(*crypto);
  const auto parts = splitSignedSetup(file);
  if (!parts) return QStringLiteral("installer is not signed");

  const auto* der = reinterpret_cast<const unsigned char*>(parts->signature.data());
  const unsigned char* cursor = der;
  const CmsInfo cms(
      crypto->d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(parts->signature.size())),
      crypto->CMS_ContentInfo_free);
  if (!cms || cursor != der + parts->signature.size())
    return QStringLiteral("installer signature unreadable");
  if (crypto->OBJ_obj2nid(crypto->CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      crypto->CMS_is_detached(cms.get()) != 1)
    return QStringLiteral("installer signature is not a detached signature");
  STACK_OF(CMS_SignerInfo)* signerInfos = crypto->CMS_get0_SignerInfos(cms.get());
  if (signerInfos == nullptr ||
      crypto->OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(signerInfos)) != 1)
    return QStringLiteral("installer signature must have exactly one signer");
  // Nothing rides along outside the signed bytes: no unsigned attributes,
  // no certificate but the signer's. Neither is covered by the signature,
  // and both would be started with the program.
  const auto* signerInfo = static_cast<const CMS_SignerInfo*>(
      crypto->OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(signerInfos), 0));
  if (signerInfo == nullptr || crypto->CMS_unsigned_get_attr_count(signerInfo) > 0)
    return QStringLiteral("installer signature carries unsigned attributes");
  if (certificateCount(*crypto, cms.get()) > 1)
    return QStringLiteral("installer signature carries other certificates");

  // Read by OpenSSL in pieces, as a stream, straight from the held bytes.
  if (parts->signedBytes.size() > std::numeric_limits<int>::max())
    return QStringLiteral("installer signature unreadable");
  // Behind a pass-through filter: handed a memory BIO, CMS_verify makes a
  // memory BIO of its own over the same bytes, which it loses when the
  // signed data names a digest algorithm it does not know.
  const BioChain content(crypto->BIO_new(crypto->BIO_f_null()), crypto->BIO_free_all);
  BIO* bytes = crypto->BIO_new_mem_buf(parts->signedBytes.data(),
                                       static_cast<int>(parts->signedBytes.size()));
  if (!content || !bytes) {
    crypto->BIO_free(bytes);
    return QStringLiteral("installer signature unreadable");
  }
  crypto->BIO_push(content.get(), bytes);
  // The chain is not checked on purpose: the publisher is its key, compared
  // with the pin below, not whoever issued its certificate.
  if (crypto->CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                         CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return QStringLiteral("installer signature is not valid");

  const std::unique_ptr<STACK_OF(X509), X509StackFree> signers(crypto->CMS_get0_signers(cms.get()),
                                                               {crypto->OPENSSL_sk_free});
  const auto* signerStack = reinterpret_cast<const OPENSSL_STACK*>(signers.get());
  if (!signers || crypto->OPENSSL_sk_num(signerStack) != 1)
    return QStringLiteral("installer signer unreadable");
  const QByteArray pin = publisherPinOf(
      crypto->X509_get0_pubkey(static_cast<const X509*>(crypto->OPENSSL_sk_value(signerStack, 0))));
  if (pin.size() != publisherPin.size() ||
      crypto->CRYPTO_memcmp(pin.constData(), publisherPin.constData(),
                            static_cast<size_t>(pin.size())) != 0)
    return QStringLiteral("installer is signed by another publisher");
  return {};
}

}  // namespace tarnwick::app
