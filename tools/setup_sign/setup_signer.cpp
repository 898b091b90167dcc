/*
 * Builds a signed setup program in memory: the program bytes, then the metadata as JSON text, then
 * a CMS signature over both, with app::assembleSignedSetup producing the final layout.
 * signSetupProgram drives this through cmsSignature, which makes a throwaway certificate for each
 * key and returns DER. OpenSSL objects sit in unique_ptrs, so a failed step can throw through
 * require without leaking them.
 */
#include "tools/setup_sign/setup_signer.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

#include "app/update/setup_signature.h"

namespace tarnwick::tools {
namespace {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot sign: ") + what);
}

std::unique_ptr<X509, X509Free> selfSignedCertificate(EVP_PKEY* key) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  require(cert != nullptr, "certificate");
  require(X509_set_version(cert.get(), X509_VERSION_3) == 1, "certificate version");
  require(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial number");
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr, "validity");
  // 60 * 60 * 24 * 3650 is 315,360,000 seconds, or 3650 days from now, which still fits a 32-bit
  // long.
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 3650) != nullptr,
          "validity");
  X509_NAME* name = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("setup publisher"), -1,
                                     -1, 0) == 1,
          "subject");
  // Issuer equal to subject marks the certificate as self-issued. The name is copied, so the
  // subject must be filled in first.
  require(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  require(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // Comes last because the signature covers the fields set above. Success returns the signature's
  // length, hence the test for more than 0.
  require(X509_sign(cert.get(), key, EVP_sha256()) > 0, "certificate signature");
  return cert;
}

}  // namespace

nlohmann::json setupMetadata(const QString& productName, const QString& productVersion,
                             const nlohmann::json& fileVersion) {
  // Each inner pair starts with a string, so nlohmann builds an object, not an array.
  return {{"productName", productName.toStdString()},
          {"productVersion", productVersion.toStdString()},
          {"fileVersion", fileVersion}};
}

QByteArray cmsSignature(QByteArrayView content, const std::vector<EVP_PKEY*>& signers,
                        unsigned flags) {
  return cmsSignature(content, signers, flags, {});
}

QByteArray cmsSignature(QByteArrayView content, const std::vector<EVP_PKEY*>& signers,
                        unsigned flags, const CmsUnsignedExtras& extras) {
  std::unique_ptr<BIO, BioFree> data(
      BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  require(data != nullptr, "content");
  // CMS_PARTIAL keeps the structure open so that signers can be added; CMS_final then digests the
  // content and signs.
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
      CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
  require(cms != nullptr, "signature");
  for (EVP_PKEY* key : signers) {
    const auto cert = selfSignedCertificate(key);
    // The add1 call takes its own reference, so cert may be released at the end of each pass.
    require(CMS_add1_signer(cms.get(), cert.get(), key, EVP_sha256(), flags) != nullptr, "signer");
  }
  require(CMS_final(cms.get(), data.get(), nullptr, flags) == 1, "signature");
  for (EVP_PKEY* key : extras.moreCertificates) {
    require(CMS_add1_cert(cms.get(), selfSignedCertificate(key).get()) == 1, "certificate");
  }
  if (!extras.unsignedAttribute.isEmpty()) {
    // With no signers this is null, and require throws.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    require(signer != nullptr &&
                CMS_unsigned_add1_attr_by_txt(signer, "1.3.6.1.4.1.99999.1", V_ASN1_OCTET_STRING,
                                              extras.unsignedAttribute.constData(),
                                              static_cast<int>(extras.unsignedAttribute.size())) == 1,
            "unsigned attribute");
  }
  // Given a null pointer, i2d allocates the buffer itself; it is copied into the QByteArray and
  // then freed here.
  unsigned char* der = nullptr;
  const int derSize = i2d_CMS_ContentInfo(cms.get(), &der);
  require(derSize > 0, "signature encoding");
  const QByteArray signature(reinterpret_cast<const char*>(der), derSize);
  OPENSSL_free(der);
  return signature;
}

QByteArray signSetupProgram(QByteArrayView program, const nlohmann::json& metadata, EVP_PKEY* key) {
  QByteArray signedBytes(program.data(), program.size());
  signedBytes.append(QByteArray::fromStdString(metadata.dump()));
  // For a 1000-byte program and 60 bytes of JSON this is 1060 - 1000 = 60, so last(60) below is
  // exactly the metadata.
  const qsizetype metadataSize = signedBytes.size() - program.size();
  const QByteArray signature = cmsSignature(signedBytes, {key}, CMS_DETACHED | CMS_BINARY);
  return app::assembleSignedSetup(signedBytes, signedBytes.last(metadataSize), signature);
}

}  // namespace tarnwick::tools
