/*
 * Makes a certificate authority and a server certificate signed by it, and returns both with their
 * keys as PEM. For each of the two, make() creates a key, fills a certificate, sets the issuer,
 * adds the extensions and signs last. Keys, certificates and memory buffers sit in unique_ptr
 * aliases, so a failed check can throw without leaking them. The accessors parse the stored PEM on
 * each call.
 */
#include "peers/panel/test_pki.h"

#include <QHostAddress>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarnwick::peers {

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the value parser both certificates: "hash" is computed from the subject's key, "keyid"
  // is taken from the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  const int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so ext is still owned here and is freed before the check can
  // throw.
  X509_EXTENSION_free(ext);
  check(added == 1, "adding an extension");
}

CertPtr newCert(const char* commonName, EVP_PKEY* key, int days) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starts an hour back, so a peer whose clock runs slightly behind doesn't find the certificate
  // not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Counted from now: 1 day gives 86400 seconds, and a negative count gives a certificate that has
  // already expired.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tarnwick tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  return cert;
}

QByteArray certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  char* data = nullptr;
  // data points into memory the BIO owns, so the bytes are copied out before it is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, size);
}

QByteArray keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, size);
}

}  // namespace

TestPki TestPki::make(const QStringList& hosts, int days) {
  KeyPtr caKey = newKey();
  CertPtr ca = newCert("Tarnwick test CA", caKey.get(), days);
  // Issuer equal to subject makes this a self-signed root.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be present before the server certificate is built, whose authority key identifier is read
  // from it.
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // The signature covers the extensions, so they must all be added before this.
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the CA");

  KeyPtr serverKey = newKey();
  const QByteArray cn = hosts.isEmpty() ? QByteArray("server") : hosts.first().toLatin1();
  CertPtr server = newCert(cn.constData(), serverKey.get(), days);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  if (!hosts.isEmpty()) {
    QStringList names;
    for (const auto& host : hosts) {
      names.append((QHostAddress(host).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) +
                   host);
    }
    addExtension(server.get(), ca.get(), NID_subject_alt_name, names.join(',').toStdString());
  }
  check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

  return TestPki{certPem(ca.get()), keyPem(caKey.get()), certPem(server.get()),
                 keyPem(serverKey.get())};
}

QSslCertificate TestPki::caCertificate() const { return QSslCertificate(caCertPem, QSsl::Pem); }

QSslCertificate TestPki::serverCertificate() const {
  return QSslCertificate(serverCertPem, QSsl::Pem);
}

// The algorithm is fixed to match the P-256 keys newKey() makes; change both together.
QSslKey TestPki::serverKey() const { return QSslKey(serverKeyPem, QSsl::Ec, QSsl::Pem); }

}  // namespace tarnwick::peers
