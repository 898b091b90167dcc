/*
 * Runs the real HTTPS transport and the UpdateDownloader against a local UpdateSite whose
 * certificate is signed by an authority made for the test. The fixture publishes one generated
 * package, and the tests fetch it whole, after a cut, through redirects, on top of a leftover
 * partial file and across a killed process. They judge the result by the file on disk and by the
 * requests the site recorded. The last test body is the program that the restart test starts as a
 * child process, with its inputs passed in environment variables.
 */
#include "app/update/io_download_transport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/testing/scripted_download_transport.h"
#include "app/testing/test_printers.h"
#include "app/update/update_downloader.h"
#include "peers/panel/test_pki.h"
#include "peers/update/update_site.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using peers::TestPki;
using peers::UpdateSite;
using tarnwick::testing::runTask;

const QString kFile = QStringLiteral("windows-1.5.0.zip");
// The restart test hands its child the URL, the authority's file and the staging folder under
// these names. The URL's presence also tells the child body that it was started on purpose.
constexpr char kChildUrl[] = "TARNWICK_UPDATE_CHILD_URL";
constexpr char kChildCa[] = "TARNWICK_UPDATE_CHILD_CA";
constexpr char kChildDir[] = "TARNWICK_UPDATE_CHILD_DIR";

// Trusts the test's own authority and nothing else.
QSslConfiguration trusting(const QSslCertificate& ca) {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // Replaces the default list instead of adding to it, so the platform's roots do not count
  // either.
  config.setCaCertificates({ca});
  return config;
}

// Drives the download coroutine to its end. A failed download leaves as an
// UpdateDownloadException, which the tests of refusals catch.
VerifiedPackage download(UpdateDownloader& downloader, const QString& staging, const QUrl& url) {
  return runTask(downloader.download(DownloadCancelToken(), staging, kFile, {}, {}, {url},
                                    QStringLiteral("1.5.0")));
}

class UpdateSiteDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site.listen(pki.serverCertificate(), pki.serverKey()));
    path = site.addPackage("tw", "1.5.0", "windows", package);
  }

  QString staging() const { return dir.path() + QStringLiteral("/staging"); }
  // No suffix names the finished zip, ".part" the partial body and ".part.etag" the tag stored
  // beside it.
  QString file(const QString& suffix = {}) const { return staging() + "/" + kFile + suffix; }
  QByteArray read(const QString& suffix = {}) const {
    QFile f(file(suffix));
    // A file that cannot be opened reads as a marker text, so a failed comparison shows that it
    // was missing and not just empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  QUrl url(const QString& p) const { return QUrl(site.url() + p); }
  VerifiedPackage run(const QString& p) { return download(downloader, staging(), url(p)); }

  // 716,813 bytes, so the faults at 300,000 and 200,000 bytes both fall inside the body.
  const QByteArray package = testPackage(700 * 1024 + 13);
  // The order of these members matters: the transport is built from the authority in pki, and the
  // downloader takes the transport and a callback that writes to log. Each has to be declared
  // before what uses it.
  const TestPki pki = TestPki::make();
  UpdateSite site;
  QString path;
  IoDownloadTransport transport{trusting(pki.caCertificate())};
  QStringList log;
  UpdateDownloader downloader{transport, QStringLiteral("Tarnwick-test/1.5"),
                              [this](const QString& line) { log.append(line); }};
  QTemporaryDir dir;
};

TEST_F(UpdateSiteDownloadTest, WholePackageOverTls) {
  EXPECT_EQ(run(path).zipPath, file());
  EXPECT_EQ(read(), package);

  ASSERT_EQ(site.requests(path).size(), 1);
  const auto request = site.requests(path).first();
  EXPECT_EQ(request.header("accept-encoding"), "identity");
  EXPECT_EQ(request.header("connection").toLower(), "close");
  EXPECT_EQ(request.header("user-agent"), "Tarnwick-test/1.5");
  // Nothing is on disk yet, so a first attempt must not ask for a range.
  EXPECT_EQ(request.header("range"), "");
}

TEST_F(UpdateSiteDownloadTest, ACutBodyResumesWithARange) {
  // The fault holds for one request: the first answer breaks off after 300,000 bytes and the
  // second is served normally.
  site.setFault(path, UpdateSite::Fault::Truncated, 300'000, 1);
  run(path);
  EXPECT_EQ(read(), package);
  const auto requests = site.requests(path);
  ASSERT_EQ(requests.size(), 2);
  // Whatever of the cut body arrived stays; the rest is asked for.
  const QByteArray range = requests[1].header("range");
  // How much got through before the cut can vary, so the test only rules out a start at zero,
  // which would be a download from scratch.
  EXPECT_TRUE(range.startsWith("bytes=") && range != "bytes=0-") << range.toStdString();
  // If-Range makes the server send the rest only while the package still has this tag, and the
  // whole body otherwise, so pieces of two different packages are not joined.
  EXPECT_EQ(requests[1].header("if-range"), UpdateSite::etagOf(package));
  EXPECT_TRUE(log.join('\n').contains("sha256 ok"));
}

TEST_F(UpdateSiteDownloadTest, RedirectsStayOnTheSite) {
  site.redirect("/latest", path.toUtf8());
  EXPECT_EQ(run("/latest").zipPath, file());
  EXPECT_EQ(read(), package);

  // The same server under another name is another site.
  site.redirect("/elsewhere", QStringLiteral("https://localhost:%1%2").arg(site.port()).arg(path).toUtf8());
  site.redirect("/plain", QStringLiteral("http://127.0.0.1:%1%2").arg(site.port()).arg(path).toUtf8());
  for (const auto& [from, error] : {std::pair{"/elsewhere", "redirect off-site (localhost)"},
                                    std::pair{"/plain", "insecure url (http)"}}) {
    try {
      // Each refused redirect gets a staging folder of its own, such as "staging-/elsewhere", so
      // the package already finished by the first download cannot answer for it.
      download(downloader, staging() + "-" + from, url(from));
      ADD_FAILURE() << from;
    } catch (const UpdateDownloadException& e) {
      EXPECT_TRUE(e.message().contains(error)) << e.message().toStdString();
    }
  }
  // The one request belongs to the download through "/latest"; neither refused redirect was
  // followed to the package.
  EXPECT_EQ(site.requests(path).size(), 1);
}

// The partial file already holds all 716,813 bytes, so the resume asks for "bytes=716813-", which
// starts past the last byte and cannot be satisfied. One request must be enough: the package is
// completed from the disk, not fetched again.
TEST_F(UpdateSiteDownloadTest, AFullPartialFileIsCompletedByA416) {
  QDir().mkpath(staging());
  QFile part(file(".part"));
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  part.write(package);
  part.close();
  QFile tag(file(".part.etag"));
  ASSERT_TRUE(tag.open(QIODevice::WriteOnly));
  tag.write(UpdateSite::etagOf(package));
  tag.close();

  run(path);
  EXPECT_EQ(read(), package);
  ASSERT_EQ(site.requests(path).size(), 1);
  EXPECT_EQ(site.requests(path).first().header("range"),
            "bytes=" + QByteArray::number(package.size()) + "-");
}

TEST_F(UpdateSiteDownloadTest, AnUntrustedSiteGetsNothing) {
  const TestPki other = TestPki::make();
  IoDownloadTransport strangers(trusting(other.caCertificate()));
  UpdateDownloader d(strangers, "ua", [](const QString&) {});
  try {
    download(d, staging(), url(path));
    ADD_FAILURE();
  } catch (const UpdateDownloadException& e) {
    EXPECT_EQ(e.kind(), UpdateDownloadFailure::network);
    EXPECT_TRUE(e.message().contains("#1: SslHandshakeFailedError")) << e.message().toStdString();
  }
  // The handshake fails before any HTTP request is sent, so the site has recorded nothing and no
  // partial file was begun.
  EXPECT_TRUE(site.requests().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(file(".part")));
}

// A download killed mid-body leaves its partial file; the next process
// picks it up where it ended.
TEST_F(UpdateSiteDownloadTest, ARestartAfterTheProcessDiedResumes) {
  constexpr qint64 kCut = 200'000;
  site.setFault(path, UpdateSite::Fault::Stalled, kCut, 1);
  const QString caFile = dir.path() + "/ca.pem";
  {
    // The inner scope closes the file, and so flushes it, before the child reads it.
    QFile ca(caFile);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(pki.caCertPem);
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildUrl, url(path).toString());
  env.insert(kChildCa, caFile);
  env.insert(kChildDir, staging());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  // Starts this same test program again, narrowed to the one body written for the child.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=UpdateDownloadChild.DownloadsUntilKilled"});
  ASSERT_TRUE(child.waitForStarted());
  // qWaitFor keeps handling events while it waits, so a site served from this process can go on
  // answering the child. A new QFileInfo is made on each look because an existing one may return a
  // cached size.
  const bool cut = QTest::qWaitFor(
      [&] { return QFileInfo(file(".part")).size() == kCut || child.state() == QProcess::NotRunning; },
      60'000);
  ASSERT_TRUE(cut);
  // The wait also ends when the child stops early; this tells that case from a body that reached
  // the cut.
  ASSERT_EQ(child.state(), QProcess::Running) << "the child ended on its own";
  child.kill();
  child.waitForFinished();

  run(path);
  EXPECT_EQ(read(), package);
  const auto requests = site.requests(path);
  ASSERT_EQ(requests.size(), 2);
  // Unlike after a cut body, the offset is exact here: the parent waited until the partial file
  // held 200,000 bytes before it killed the child.
  EXPECT_EQ(requests[1].header("range"), "bytes=" + QByteArray::number(kCut) + "-");
}

// Runs only as the child of ARestartAfterTheProcessDiedResumes.
TEST(UpdateDownloadChild, DownloadsUntilKilled) {
  if (!qEnvironmentVariableIsSet(kChildUrl)) GTEST_SKIP() << "started by another test only";
  QFile ca(qEnvironmentVariable(kChildCa));
  ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
  IoDownloadTransport transport(trusting(QSslCertificate(ca.readAll())));
  UpdateDownloader downloader(transport, "child", [](const QString&) {});
  download(downloader, qEnvironmentVariable(kChildDir), QUrl(qEnvironmentVariable(kChildUrl)));
  // Reached only if the download returns. The child then ends by itself, which the parent reports
  // as a failure.
  ADD_FAILURE() << "the download should have stalled until the parent killed it";
}

}  // namespace
}  // namespace tarnwick::app
