#include "app/net/windows_tls_trust.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <future>
#include <optional>

#include "app/net/qt_http_transport.h"
#include "peers/panel/refusing_port.h"
#include "peers/panel/test_pki.h"

namespace tarnwick::app {
namespace {

QString builtInText() {
  QFile file(QString::fromLatin1(WindowsTlsTrust::kAssetPath));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll());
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

// Turns the event loop until the trust's build has started, a few turns at
// most.
bool startsWithinAFewTurns(const WindowsTlsTrust& trust) {
  for (int turn = 0; turn < 5 && !trust.started(); ++turn) QCoreApplication::processEvents();
  return trust.started();
}

// The roots are parsed after the first frame, not before it, unless a
// request needs them first: then on the worker at once, awaited.
TEST(WindowsTlsTrustTest, TheBuildWaitsForTheFirstFrameOrTheFirstNeed) {
  const QByteArray ca = peers::TestPki::make().caCertPem;
  QObject window;
  QEvent paint(QEvent::Paint);
  {
    SCOPED_TRACE("first frame");
    WindowsTlsTrust trust(QString::fromLatin1(ca));
    trust.prepareAfterFirstFrame();
    QCoreApplication::processEvents();
    EXPECT_FALSE(trust.started());
    QCoreApplication::sendEvent(&window, &paint);
    EXPECT_FALSE(trust.started()) << "started inside the frame's painting";
    EXPECT_TRUE(startsWithinAFewTurns(trust));
    ASSERT_TRUE(trust.context());
    EXPECT_EQ(trust.context()->caCertificates(), QList<QSslCertificate>{QSslCertificate(ca)});
  }
  {
    SCOPED_TRACE("first need");
    WindowsTlsTrust trust(QString::fromLatin1(ca));
    trust.prepareAfterFirstFrame();
    QCoro::waitFor(trust.whenReady());
    EXPECT_TRUE(trust.ready());
    ASSERT_TRUE(trust.context());
    EXPECT_EQ(trust.context()->caCertificates().size(), 1);
    QCoreApplication::sendEvent(&window, &paint);
    QCoreApplication::processEvents();
    EXPECT_EQ(trust.context()->caCertificates().size(), 1);
  }
}

// An HTTPS request made before the installed trust is built starts the
// parse on a worker and waits for it without holding the event loop; the UI
// thread never parses the roots itself. (In a process of its own, as the
// test runner starts it: the installed trust is once per process.)
TEST(WindowsTlsTrustTest, RequestsAwaitTheParseOnAWorker) {
  if (WindowsTlsTrust::installed() != nullptr) GTEST_SKIP() << "installed earlier in this process";
  std::promise<void> open;
  const std::shared_future<void> opened = open.get_future().share();
  QThread* const ui = QThread::currentThread();
  std::atomic<bool> onWorker = false;
  WindowsTlsTrust::setBuildGateForTesting([opened, ui, &onWorker] {
    onWorker = QThread::currentThread() != ui;
    opened.wait();
  });
  struct Opener {
    std::promise<void>& open;
    bool opened = false;
    void now() {
      if (!std::exchange(opened, true)) open.set_value();
      WindowsTlsTrust::setBuildGateForTesting({});
    }
    ~Opener() { now(); }
  } opener{open};

  WindowsTlsTrust& trust = WindowsTlsTrust::install();
  const peers::RefusingPort refusing;
  HttpRequest request;
  request.url = QStringLiteral("https://127.0.0.1:%1/").arg(refusing.port());
  request.connectTimeout = std::chrono::seconds(5);
  request.totalTimeout = std::chrono::seconds(20);
  QtHttpTransport transport;
  std::optional<HttpExchange> result;
  const auto send = [](QtHttpTransport& t, HttpRequest r,
                       std::optional<HttpExchange>& out) -> QCoro::Task<> {
    out = co_await t.send(std::move(r));
  };
  QCoro::Task<> sending = send(transport, request, result);
  EXPECT_TRUE(trust.started());
  for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
  EXPECT_FALSE(result) << "the request went out before the roots were parsed";
  EXPECT_FALSE(trust.ready());

  opener.now();
  QElapsedTimer waited;
  waited.start();
  while (!result && waited.elapsed() < 15'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->response);  // nobody listens there
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(trust.ready());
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
