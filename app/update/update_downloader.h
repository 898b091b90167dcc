#pragma once

// Fetches an update package and hands back a file whose size and SHA-256
// match what the serving site announced in its ETag (expected_file.h).
//
// Sites are tried in a fixed order: the panel's own origin first (one try
// unless it made progress), then the brand's pinned sites, raced against
// each other to put the fastest first, three tries each with 2 s between.
// Interrupted bodies resume from the partial file ("<file>.part", its ETag
// in "<file>.part.etag") in this or a later process, as long as the site
// still announces the same package. Redirects are followed only to the same
// https host and port. When a finished file fails verification, the sites
// that delivered it are set aside and, if no other site delivers, each is
// retried alone from scratch.
//
// One download at a time per downloader; everything runs on the UI thread
// and every wait also watches the cancel token.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/base/update_download.h"
#include "app/update/download_cancel_token.h"
#include "app/update/download_transport.h"
#include "app/update/expected_file.h"

namespace tarnwick::app {

enum class UpdateDownloadFailure { network, notFound, corrupt, diskFull, cancelled };

QString failureName(UpdateDownloadFailure kind);

// The typed failure of a download; what() is its text form,
// "UpdateDownloadException(<kind>, <message>)".
class UpdateDownloadException : public std::runtime_error {
 public:
  UpdateDownloadException(UpdateDownloadFailure kind, QString message);
  UpdateDownloadFailure kind() const { return kind_; }
  const QString& message() const { return message_; }

 private:
  UpdateDownloadFailure kind_;
  QString message_;
};

struct VerifiedPackage {
  QString zipPath;  // absolute
  QString version;

  friend bool operator==(const VerifiedPackage&, const VerifiedPackage&) = default;
};

// scheme://host[:port]/path of `url`: what of an address may reach the log.
// User information, query and fragment never do.
QString redactUrl(const QUrl& url);

class UpdateDownloader {
 public:
  using LogSink = std::function<void(const QString& line)>;
  using Progress = std::function<void(qint64 received, qint64 total)>;

  static constexpr int kAttemptsPerSite = 3;
  static constexpr std::chrono::milliseconds kBackoff{2'000};
  static constexpr std::chrono::milliseconds kIdleTimeout{30'000};
  static constexpr std::chrono::milliseconds kProbeLimit{10'000};
  static constexpr int kMaxRequests = 6;
  // Progress is reported at most once per this many body bytes.
  static constexpr qint64 kProgressStep = 256 * 1024;

  // Whether the file at `path` has the size and SHA-256 its site announced.
  using FileVerifier = std::function<QCoro::Task<bool>(QString path, ExpectedFile expected)>;
  // Hashes on a worker thread (onWorker), so that a large package never
  // holds up the window; the default.
  static FileVerifier offThreadVerifier();
  // Hashes on the calling thread; for tests on the virtual clock, which then
  // have no worker to wait for.
  static FileVerifier inlineVerifier();

  // `transport` must outlive the downloader. A site that announces a
  // package larger than `maxPackageBytes` is not downloaded from.
  UpdateDownloader(DownloadTransport& transport, QString userAgent, LogSink log,
                   qint64 maxPackageBytes = UpdateDownload::kDefaultMaxPackageBytes,
                   FileVerifier verifier = offThreadVerifier());

  // Downloads the package into `stagingDir`/`fileName` (the folder is made
  // 0700 when missing, files 0600) and returns it verified. `fileName` is a
  // plain name: one with a path separator or ".." is refused. Throws
  // UpdateDownloadException; see the failure kinds in the .cpp.
  QCoro::Task<VerifiedPackage> download(DownloadCancelToken token, QString stagingDir,
                                        QString fileName, Progress progress,
                                        QList<QUrl> panelUrls, QList<QUrl> pinnedUrls,
                                        QString version);

  // A site that announces a package larger than `bytes` is not downloaded
  // from, from the next download on.
  void setMaxPackageBytes(qint64 bytes) { maxPackageBytes_ = bytes; }

  // Every package byte this downloader has written.
  qint64 bytesWritten() const { return bytesWritten_; }

 private:
  struct Files;
  struct SiteOutcome;
  struct Attempts;

  QCoro::Task<std::optional<ExpectedFile>> fetchToPart(const QList<QUrl>& panelUrls,
                                                       const QList<QUrl>& pinnedUrls,
                                                       const QList<QUrl>& extraUrls,
                                                       const Files& files);
  QCoro::Task<SiteOutcome> trySite(const QUrl& site, bool panelSite, const Files& files,
                                   Attempts& attempts);
  QCoro::Task<std::optional<ExpectedFile>> fetchOnce(const QUrl& site, const Files& files);
  QCoro::Task<QList<QUrl>> raceOrder(QList<QUrl> urls);
  QCoro::Task<bool> probe(QUrl site);
  QCoro::Task<std::shared_ptr<DownloadResponse>> getOrCancel(
      const QUrl& url, std::optional<qint64> rangeStart, std::optional<QString> ifRange);
  QCoro::Task<> drain(std::shared_ptr<DownloadResponse> response, ExpectedFile expected,
                      const QString& partPath, qint64 startOffset);
  QCoro::Task<> backoff();
  QCoro::Task<std::optional<VerifiedPackage>> accept(std::optional<ExpectedFile> result,
                                                     const Files& files, QList<QUrl>& rejected);

  DownloadTransport& transport_;
  QString userAgent_;
  LogSink log_;
  qint64 maxPackageBytes_;
  FileVerifier verify_;

  // Per download (one runs at a time).
  DownloadCancelToken token_;
  Progress progress_;
  QString version_;
  qint64 bytesWritten_ = 0;
  bool restarted_ = false;
  QList<QUrl> sources_;
};

}  // namespace tarnwick::app
