// Download throughput of the update downloader against the stand-in update
// site on loopback (TLS, streamed to disk, SHA-256 verified, moved into
// place), beside its floor: the same bytes copied from a plain loopback
// socket into a file on the same event loop, with no TLS and no digest.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/testing/scripted_download_transport.h"
#include "app/update/io_download_transport.h"
#include "app/update/update_downloader.h"
#include "peers/panel/test_pki.h"
#include "peers/update/update_site.h"
#include "platform/write_stream.h"
#include "testing/run_task.h"

namespace {

using namespace tarnwick;

// Both benchmarks move this many bytes per iteration, 32 * 1024 * 1024 = 33,554,432, so their
// throughput figures compare directly.
constexpr qsizetype kPackageBytes = 32 * 1024 * 1024;

// Built on the first call and kept until the program ends, so the raw copy can write straight from
// its constData().
const QByteArray& package() {
  static const QByteArray bytes = app::testPackage(kPackageBytes);
  return bytes;
}

void BM_UpdateDownloaderLoopback(benchmark::State& state) {
  const peers::TestPki pki = peers::TestPki::make();
  peers::UpdateSite site;
  if (!site.listen(pki.serverCertificate(), pki.serverKey())) {
    state.SkipWithError("the stand-in site cannot listen");
    return;
  }
  const QUrl url(site.url() + site.addPackage("tw", "1.0", "windows", package()));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // This replaces the list of authorities with the test one that goes with the site's certificate,
  // so the TLS handshake can verify it.
  tls.setCaCertificates({pki.caCertificate()});
  app::IoDownloadTransport transport(tls);
  app::UpdateDownloader downloader(transport, "bench", [](const QString&) {});
  QTemporaryDir dir;
  for (auto _ : state) {
    // Every round downloads afresh: a finished package would be reused.
    QFile::remove(dir.path() + "/pkg.zip");
    try {
      testing::runTask(downloader.download(app::DownloadCancelToken(), dir.path(), "pkg.zip", {},
                                           {}, {url}, "1.0"));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

void BM_RawSocketCopyLoopback(benchmark::State& state) {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost)) {
    state.SkipWithError("cannot listen");
    return;
  }
  // Server and client share this thread: connections are accepted and fed only while the client's
  // loop.exec() below runs.
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      // The connection below stores its own copy of pump, so the offset is shared: the direct
      // first call and the later signal calls must advance the same count.
      auto sent = std::make_shared<qint64>(0);
      auto pump = [socket, sent] {
        // Keeps at most about 256 KiB queued: from an empty buffer it writes four 64 KiB pieces,
        // then returns until bytesWritten calls it again.
        while (*sent < kPackageBytes && socket->bytesToWrite() < 256 * 1024) {
          const qint64 n = std::min<qint64>(64 * 1024, kPackageBytes - *sent);
          socket->write(package().constData() + *sent, n);
          *sent += n;
        }
        // Closes only once everything is handed over and drained; this disconnect is what ends the
        // client's loop.
        if (*sent == kPackageBytes && socket->bytesToWrite() == 0) socket->disconnectFromHost();
      };
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      // The first push is made by hand, since bytesWritten fires only after something has been
      // written.
      pump();
    }
  });
  QTemporaryDir dir;
  const std::string target = QFile::encodeName(dir.path() + "/copy.bin").toStdString();
  for (auto _ : state) {
    platform::WriteStream out;
    out.open(target, platform::WriteStream::Start::kTruncate);
    QTcpSocket client;
    QEventLoop loop;
    qint64 received = 0;
    const auto take = [&] {
      const QByteArray chunk = client.readAll();
      out.write(std::string_view(chunk.constData(), chunk.size()));
      received += chunk.size();
    };
    QObject::connect(&client, &QTcpSocket::readyRead, &client, take);
    QObject::connect(&client, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // An error also quits the loop, so a failed connection ends in the size check below instead of
    // waiting forever.
    QObject::connect(&client, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    loop.exec();
    // Takes whatever is still buffered when the loop quits; with nothing left it adds 0 bytes.
    take();
    out.close();
    if (received != kPackageBytes) {
      state.SkipWithError("short copy");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

// Rates are taken over wall time, because CPU time would leave out the waits on the socket.
BENCHMARK(BM_RawSocketCopyLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateDownloaderLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The downloader's timers run on the scheduler start-up would install.
  tarnwick::app::RealScheduler scheduler;
  tarnwick::app::setScheduler(&scheduler);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleared while the scheduler still exists, so the installed pointer never outlives it.
  tarnwick::app::setScheduler(nullptr);
  return 0;
}
