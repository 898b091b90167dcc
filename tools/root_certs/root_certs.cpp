// Extracts the built-in root certificates from a CA bundle.
//
//   tarnwick-root-certs [bundle] output.pem
//
// The bundle defaults to Debian's ca-certificates file. Every self-signed
// certificate in it that is valid today is written in PEM form (64-character
// base64 lines), each preceded by a comment line with its subject, in the
// bundle's order. Lines outside the certificate blocks are comments the
// application skips.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QTextStream>
#include <cstdio>

namespace {

constexpr char kDebianBundle[] = "/etc/ssl/certs/ca-certificates.crt";

QString subjectOf(const QSslCertificate& cert) {
  for (const auto attribute : {QSslCertificate::CommonName, QSslCertificate::Organization,
                               QSslCertificate::OrganizationalUnitName}) {
    const QStringList names = cert.subjectInfo(attribute);
    if (!names.isEmpty() && !names.first().isEmpty()) return names.first();
  }
  return QStringLiteral("(no name)");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty() || args.size() > 2) {
    std::fprintf(stderr, "usage: tarnwick-root-certs [bundle] output.pem\n");
    return 2;
  }
  const QString bundle = args.size() == 2 ? args[0] : QString::fromLatin1(kDebianBundle);
  const QString output = args.last();

  QFile in(bundle);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(bundle));
    return 1;
  }
  const auto all = QSslCertificate::fromData(in.readAll(), QSsl::Pem);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<QSslCertificate> roots;
  for (const auto& cert : all) {
    if (!cert.isNull() && cert.isSelfSigned() && cert.effectiveDate() <= now &&
        cert.expiryDate() > now) {
      roots.append(cert);
    }
  }
  if (roots.isEmpty()) {
    std::fprintf(stderr, "no usable root certificates in %s\n", qPrintable(bundle));
    return 1;
  }

  QFile out(output);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
    return 1;
  }
  QTextStream text(&out);
  text << "# Built-in root certificates of the application: " << roots.size()
       << " public roots from " << bundle << ",\n"
       << "# written by tools/root_certs on " << now.date().toString(Qt::ISODate) << ".\n";
  for (const auto& cert : roots) {
    text << "\n# " << subjectOf(cert) << "\n" << QString::fromLatin1(cert.toPem());
  }
  text.flush();
  std::fprintf(stderr, "%lld of %lld certificates written to %s\n",
               static_cast<long long>(roots.size()), static_cast<long long>(all.size()),
               qPrintable(output));
  return out.error() == QFileDevice::NoError ? 0 : 1;
}
