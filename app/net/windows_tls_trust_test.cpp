#include "app/net/windows_tls_trust.h"

#include <gtest/gtest.h>
#include <QFile>

#include "peers/panel/test_pki.h"

namespace tarnwick::app {
namespace {

QString builtInText() {
  QFile file(QString::fromLatin1(WindowsTlsTrust::kAssetPath));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromLatin1(file.readAll());
}

TEST(WindowsTlsTrustTest, BuiltInRootsAreCurrentPublicRoots) {
  const WindowsTlsTrust trust(builtInText());
  const QList<QByteArray> blocks = trust.pemBlocks();
  EXPECT_GE(blocks.size(), 100);
  for (const auto& block : blocks) {
    const auto certs = QSslCertificate::fromData(block, QSsl::Pem);
    ASSERT_EQ(certs.size(), 1) << block.left(120).toStdString();
    EXPECT_TRUE(certs.first().isSelfSigned());
    EXPECT_FALSE(certs.first().isBlacklisted());
  }
}

TEST(WindowsTlsTrustTest, ContextTrustsExactlyTheBlocksThatParse) {
  const QByteArray ca = peers::TestPki::make().caCertPem;
  const QString text = QStringLiteral("# comment\n") + QString::fromLatin1(ca) +
                       QStringLiteral(
                           "\njunk between\n-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n"
                           "-----END CERTIFICATE-----\n") +
                       QString::fromLatin1(peers::TestPki::make().caCertPem);
  // Built on the first request, or taken from a build on a worker thread
  // (asked for twice, as a second install would).
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "on first use");
    WindowsTlsTrust trust(text);
    if (background) {
      trust.prepareInBackground();
      trust.prepareInBackground();
    }
    EXPECT_EQ(trust.pemBlocks().size(), 3);
    const auto context = trust.context();
    ASSERT_TRUE(context);
    const auto roots = context->caCertificates();
    ASSERT_EQ(roots.size(), 2);
    EXPECT_EQ(roots.first(), QSslCertificate(ca, QSsl::Pem));
    // Built once, then kept; a late request for a background build changes
    // nothing.
    trust.prepareInBackground();
    EXPECT_EQ(trust.context()->caCertificates(), roots);
  }
}

TEST(WindowsTlsTrustTest, InstallIsOnceForTheProcess) {
  WindowsTlsTrust& trust = WindowsTlsTrust::install();
  EXPECT_EQ(&WindowsTlsTrust::install(), &trust);
  EXPECT_EQ(WindowsTlsTrust::installed(), &trust);
  EXPECT_EQ(trust.pemText(), builtInText());
  const auto context = trust.context();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->caCertificates().size(), trust.pemBlocks().size());
}

}  // namespace
}  // namespace tarnwick::app
