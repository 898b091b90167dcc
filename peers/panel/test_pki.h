#pragma once

// Certificates made on the spot for HTTPS stand-ins: a certification
// authority of its own and a server certificate it signs, for loopback
// names. Nothing here is trusted by anyone until a test says so.
//
//   const TestPki pki = TestPki::make();
//   panel.listenHttps(pki.serverCertificate(), pki.serverKey());
//   WindowsTlsTrust::setExtraRootsForTesting({pki.caCertificate()});

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace tarnwick::peers {

struct TestPki {
  QByteArray caCertPem;
  QByteArray caKeyPem;
  QByteArray serverCertPem;
  QByteArray serverKeyPem;

  // A fresh CA (P-256, valid from an hour ago for `days`) and a server
  // certificate for `hosts` (IP addresses and DNS names) signed by it.
  // Throws std::runtime_error when OpenSSL fails.
  static TestPki make(const QStringList& hosts = {QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("localhost")},
                      int days = 30);

  QSslCertificate caCertificate() const;
  QSslCertificate serverCertificate() const;
  QSslKey serverKey() const;
};

}  // namespace tarnwick::peers
