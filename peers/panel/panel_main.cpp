// The stand-in panel as a program, for the demo run:
//
//   tarnwick-panel [--http-port N] [--https-port N --tls-dir DIR] [--challenge]
//
// Plain HTTP on 127.0.0.1 (default port 18080) and, when asked, HTTPS on
// 127.0.0.1 with a certification authority made at start; its certificate is
// written to DIR/ca.pem for whoever wants to trust it. Once it listens, the
// panel prints its demo account ("[panel] demo account: E-MAIL / PASSWORD"),
// then each request, on standard output. With --challenge a browser
// challenge stands in front of the panel (ChallengeFront): only a browser
// engine gets through.
// The stand-in update site the panel's "app/version" answer names listens on
// https://127.0.0.1:18444 with the same authority.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "peers/panel/challenge_front.h"
#include "peers/panel/demo_panel.h"
#include "peers/panel/panel_server.h"
#include "peers/panel/portal_panel.h"
#include "peers/panel/test_pki.h"
#include "peers/update/update_site.h"

using namespace tarnwick::peers;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Stand-in panel on loopback"));
  parser.addHelpOption();
  const QCommandLineOption httpPort(QStringLiteral("http-port"), QStringLiteral("HTTP port"),
                                    QStringLiteral("port"), QString::number(kDemoHttpPort));
  const QCommandLineOption httpsPort(QStringLiteral("https-port"),
                                     QStringLiteral("HTTPS port (0: no HTTPS)"),
                                     QStringLiteral("port"), QStringLiteral("0"));
  const QCommandLineOption tlsDir(QStringLiteral("tls-dir"),
                                  QStringLiteral("folder for the CA certificate"),
                                  QStringLiteral("dir"), QStringLiteral("."));
  const QCommandLineOption challenge(QStringLiteral("challenge"),
                                     QStringLiteral("put a browser challenge in front"));
  parser.addOptions({httpPort, httpsPort, tlsDir, challenge});
  parser.process(app);

  PanelServer panel;
  const auto portal = installDemoRoutes(panel);
  if (parser.isSet(challenge)) ChallengeFront::install(panel);
  QObject::connect(&panel, &PanelServer::requestReceived, [](const PanelRequest& r) {
    std::printf("[panel] %s %s%s%s\n", r.method.constData(), qPrintable(r.path),
                r.query.isEmpty() ? "" : "?", qPrintable(r.query));
    std::fflush(stdout);
  });

  if (!panel.listenHttp(static_cast<quint16>(parser.value(httpPort).toUInt()))) {
    std::fprintf(stderr, "[panel] cannot listen on HTTP port %s\n",
                 qPrintable(parser.value(httpPort)));
    return 1;
  }
  std::printf("[panel] listening on %s\n", qPrintable(panel.httpUrl()));
  std::printf("[panel] demo account: %s / %s\n", qPrintable(portal->email),
              qPrintable(portal->password));

  const TestPki pki = TestPki::make();
  UpdateSite updates;
  if (updates.listen(pki.serverCertificate(), pki.serverKey(), kDemoUpdatePort)) {
    std::printf("[panel] update site on %s\n", qPrintable(updates.url()));
  } else {
    std::fprintf(stderr, "[panel] cannot listen on update port %u\n", kDemoUpdatePort);
  }

  const auto tlsPort = static_cast<quint16>(parser.value(httpsPort).toUInt());
  if (tlsPort != 0) {
    const QString caPath = QDir(parser.value(tlsDir)).filePath(QStringLiteral("ca.pem"));
    QFile ca(caPath);
    if (!ca.open(QIODevice::WriteOnly | QIODevice::Truncate) || ca.write(pki.caCertPem) < 0) {
      std::fprintf(stderr, "[panel] cannot write %s\n", qPrintable(caPath));
      return 1;
    }
    ca.close();
    if (!panel.listenHttps(pki.serverCertificate(), pki.serverKey(), {}, tlsPort)) {
      std::fprintf(stderr, "[panel] cannot listen on HTTPS port %u\n", tlsPort);
      return 1;
    }
    std::printf("[panel] listening on %s (CA in %s)\n", qPrintable(panel.httpsUrl()),
                qPrintable(caPath));
  }
  std::fflush(stdout);
  return app.exec();
}
