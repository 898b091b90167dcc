/*
 * Fetches a package from several sites into a ".part" file and renames it into place once its size
 * and SHA-256 agree. download() runs passes over the sites; within a pass fetchToPart() picks the
 * order, trySite() repeats attempts, fetchOnce() follows redirects and decides whether to resume,
 * and drain() writes the body. accept() then verifies and sets aside the sites behind a bad file.
 * The token, the progress callback, sources_, bytesWritten_ and restarted_ are members shared by
 * these steps, so an object can serve one download at a time.
 */
#include "app/update/update_downloader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

#include "app/async/completion.h"
#include "app/async/on_worker.h"
#include "app/async/current_scheduler.h"
#include "app/base/json_text.h"
#include "app/base/update_download.h"
#include "app/update/exception_type_name.h"
#include "platform/folders.h"
#include "platform/write_stream.h"

// Outcomes of download():
//   notFound  "no urls"                   no URL given
//   diskFull or network "mkdir: <code>"   the staging folder cannot be made
//   diskFull  "write: <code>"             writing failed with 28, 39 or 112
//   diskFull or network "rename: <code>"  the verified file cannot be put in place
//   cancelled ""                          the token was cancelled at any wait
//   notFound  <error texts>               every site tried said "not found"
//   network   <error texts>               no site delivered, not all "not found"
//   corrupt   "size/sha256 mismatch"      no site delivered a package that verifies
// Error texts are "<redacted url> #<attempt>: <reason>" joined with "; ".

namespace tarnwick::app {

namespace {

using Failure = UpdateDownloadFailure;

// The Windows error numbers of a full disk, however the file system says it.
bool isDiskFullCode(std::uint32_t code) { return code == 28 || code == 39 || code == 112; }

// A file-system failure with the operating system's error number; trySite
// tells a full disk from the rest.
class FileFailure : public std::runtime_error {
 public:
  explicit FileFailure(std::uint32_t code)
      : std::runtime_error("file " + std::to_string(code)), code(code) {}
  std::uint32_t code;
};

[[noreturn]] void fail(Failure kind, const QString& message) {
  throw UpdateDownloadException(kind, message);
}

[[noreturn]] void failCancelled() { fail(Failure::cancelled, QString()); }

// A name in the staging folder, never a way out of it.
bool plainFileName(const QString& name) {
  // Any ".." is refused, even inside a longer name such as "a..b.exe".
  return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1String("..")) &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         !name.contains(QChar(u'\0'));
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Runs `f` from the event loop: a coroutine resumed from inside a reply's
// own signal or inside DownloadCancelToken::cancel() could tear down what is
// still on the stack below it.
void post(std::function<void()> f) {
  // The queued connection defers the call even on the same thread, so it needs a QCoreApplication
  // whose event loop is running.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool fileExists(const QString& path) { return QFileInfo::exists(path); }

qint64 fileLength(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

// Best effort: a file that cannot be removed is caught by the size and
// digest checks of the next attempt.
void removeFile(const QString& path) { QFile::remove(path); }

std::optional<QString> readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return json_text::qstr(file.readAll());
}

void writeTag(const QString& path, const QString& etag) {
  // Thrown as FileFailure, so that trySite can treat a full disk here like one met while writing
  // the body.
  if (const auto code = platform::WriteWholeFile(localPath(path), etag.toUtf8().toStdString())) {
    throw FileFailure(code);
  }
}

// Size first, then the SHA-256 of the whole file read as a stream; any
// file-system failure is a failed verification.
bool verify(const QString& path, const ExpectedFile& expected) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() != expected.size) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return false;
  // toHex() gives lowercase digits and the comparison minds case, so expected.sha has to be
  // lowercase. It may be shorter than the 64 digits of the full digest.
  return QString::fromLatin1(hash.result().toHex()).startsWith(expected.sha);
}

// What an unexpected failure was, for the error texts.
QString failureTypeName(std::exception_ptr error) {
  try {
    // Rethrowing is how the type behind the pointer is found: a transport error brings its own
    // text, anything else is named by its type.
    std::rethrow_exception(error);
  } catch (const DownloadTransportError& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return exceptionTypeName(std::current_exception());
  }
}

// The redirect rule: every request of a site stays on https and on the
// host and port first asked.
void checkUrl(const QUrl& url, const QUrl& site) {
  if (!updateSchemeAllowed(url.scheme())) {
    fail(Failure::network, QStringLiteral("insecure url (%1)").arg(url.scheme()));
  }
  if (url.host().compare(site.host(), Qt::CaseInsensitive) != 0 ||
      url.port(443) != site.port(443)) {
    fail(Failure::network, QStringLiteral("redirect off-site (%1)").arg(url.host()));
  }
}

QUrl resolveLocation(const QUrl& current, const QString& location) {
  // A relative location such as "/api/download/x" keeps the scheme, host and port of the current
  // URL.
  return current.resolved(QUrl(location));
}

// Built outside the coroutines: GCC 12 cannot lower initializer lists there.
QList<QUrl> alone(const QUrl& url) {
  QList<QUrl> list;
  list.append(url);
  return list;
}

QMap<QString, QString> requestHeaders(const QString& userAgent) {
  // "identity" asks for the bytes as stored. With a compressed body, neither the range offsets nor
  // the received count would fit the package size in the ETag.
  return {
      {QStringLiteral("User-Agent"), userAgent},
      {QStringLiteral("Accept"), QStringLiteral("*/*")},
      {QStringLiteral("Accept-Encoding"), QStringLiteral("identity")},
      {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")},
  };
}

void failOnDiskCode(std::uint32_t code, const char* step) {
  // Zero is success. Otherwise the code picks the kind: with the step "mkdir", 28 becomes diskFull
  // "mkdir: 28" and 5 becomes network "mkdir: 5".
  if (code == 0) return;
  fail(isDiskFullCode(code) ? Failure::diskFull : Failure::network,
       QStringLiteral("%1: %2").arg(QLatin1String(step)).arg(code));
}

// One timer watches a body for silence: a chunk only notes when it came,
// and the timer, when due, waits on for what is left of the limit since the
// last chunk (a timer per chunk would cost more than the chunk itself).
template <typename BodyState>
void armIdleTimer(std::weak_ptr<BodyState> weak, std::chrono::milliseconds delay,
                  std::function<void()> expire) {
  // The timer holds a weak pointer, so a pending one does not keep the body's state alive after
  // drain() has ended.
  auto s = weak.lock();
  if (!s) return;
  s->idle = scheduler().singleShot(delay, [weak, expire] {
    auto s = weak.lock();
    if (!s || s->finished) return;
    // With a limit of 30 s and a last chunk 12 s ago, the timer would be armed again for the 18 s
    // that are left.
    const qint64 quiet = scheduler().steadyMs() - s->lastChunkMs;
    if (quiet >= UpdateDownloader::kIdleTimeout.count()) {
      expire();
      return;
    }
    armIdleTimer(weak, std::chrono::milliseconds(UpdateDownloader::kIdleTimeout.count() - quiet),
                 expire);
  });
}

}  // namespace

QString failureName(UpdateDownloadFailure kind) {
  switch (kind) {
    case Failure::network:
      return QStringLiteral("network");
    case Failure::notFound:
      return QStringLiteral("notFound");
    case Failure::corrupt:
      return QStringLiteral("corrupt");
    case Failure::diskFull:
      return QStringLiteral("diskFull");
    case Failure::cancelled:
      return QStringLiteral("cancelled");
  }
  return {};
}

// The base class is built before the members, so the text is put together from `message` before
// message_ takes it by move.
UpdateDownloadException::UpdateDownloadException(UpdateDownloadFailure kind, QString message)
    : std::runtime_error(
          QStringLiteral("UpdateDownloadException(%1, %2)").arg(failureName(kind), message)
              .toStdString()),
      kind_(kind),
      message_(std::move(message)) {}

QString redactUrl(const QUrl& url) {
  QString text = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
  if (url.port() != -1) text += QLatin1Char(':') + QString::number(url.port());
  return text + url.path(QUrl::FullyEncoded);
}

// The paths of one download. For "a.exe" they are "a.exe", "a.exe.etag", "a.exe.part" and
// "a.exe.part.etag". A tag file says which package the bytes beside it belong to: a part is
// resumed, and a final file reused, on the strength of its tag.
struct UpdateDownloader::Files {
  QString fileName;
  QString final;
  QString finalTag;
  QString part;
  QString partTag;
};

// How one site ended. With `done` false, `notFound` tells a site that lacks the package from one
// that failed in another way.
struct UpdateDownloader::SiteOutcome {
  bool done = false;
  std::optional<ExpectedFile> result;  // nothing with done: the final file was complete
  bool notFound = false;
};

// Counts sites, not requests, while `errors` gets one text per failed attempt; so `tried` can be 2
// with more than two texts.
struct UpdateDownloader::Attempts {
  QStringList errors;
  int tried = 0;
  int notFound = 0;
};

UpdateDownloader::UpdateDownloader(DownloadTransport& transport, QString userAgent, LogSink log,
                                   qint64 maxPackageBytes, FileVerifier verifier)
    : transport_(transport),
      userAgent_(std::move(userAgent)),
      log_(std::move(log)),
      maxPackageBytes_(maxPackageBytes),
      verify_(verifier ? std::move(verifier) : offThreadVerifier()) {}

UpdateDownloader::FileVerifier UpdateDownloader::offThreadVerifier() {
  // Hashing reads the whole package, so it is handed to onWorker and the calling coroutine just
  // waits for the answer.
  return [](QString path, ExpectedFile expected) -> QCoro::Task<bool> {
    // The task by name: GCC 12 destroys the captures of a lambda made inside
    // a co_await expression twice.
    QCoro::Task<bool> verifying = onWorker(
        [path = std::move(path), expected = std::move(expected)] { return verify(path, expected); });
    co_return co_await verifying;
  };
}

UpdateDownloader::FileVerifier UpdateDownloader::inlineVerifier() {
  return [](QString path, ExpectedFile expected) -> QCoro::Task<bool> {
    co_return verify(path, expected);
  };
}

// Works in two stages. The passes resume and mix sites freely, and a file that fails verification
// puts its sources into `rejected`, so later passes use the sites that are left. The fallback then
// gives each rejected site one chance to deliver the whole package alone.
QCoro::Task<VerifiedPackage> UpdateDownloader::download(DownloadCancelToken token,
                                                         QString stagingDir, QString fileName,
                                                         Progress progress,
                                                         QList<QUrl> panelUrls,
                                                         QList<QUrl> pinnedUrls, QString version) {
  if (panelUrls.isEmpty() && pinnedUrls.isEmpty()) fail(Failure::notFound, QStringLiteral("no urls"));
  if (!plainFileName(fileName)) fail(Failure::network, QStringLiteral("bad file name"));
  token_ = token;
  progress_ = std::move(progress);
  version_ = version;

  const auto made = platform::EnsureDir(localPath(stagingDir), 0700);
  // A failure without a number gets 31, because failOnDiskCode() takes 0 as success and the
  // download would go on without its folder.
  if (!made.ok) failOnDiskCode(made.err ? made.err : 31, "mkdir");
  Files files;
  files.fileName = fileName;
  files.final = QFileInfo(stagingDir + QLatin1Char('/') + fileName).absoluteFilePath();
  files.finalTag = files.final + QStringLiteral(".etag");
  files.part = files.final + QStringLiteral(".part");
  files.partTag = files.part + QStringLiteral(".etag");

  sources_.clear();
  QList<QUrl> rejected;
  const auto notRejected = [&rejected](const QList<QUrl>& urls) {
    QList<QUrl> left;
    for (const QUrl& url : urls) {
      if (!rejected.contains(url)) left.append(url);
    }
    return left;
  };

  // More passes than sites, since a failed verification need not reject one: a complete part from
  // an earlier run may be accepted on a 416 with sources_ still empty. One panel and two pinned
  // sites make at most 5 passes.
  const qsizetype passes = panelUrls.size() + pinnedUrls.size() + 2;
  for (qsizetype pass = 0; pass < passes; ++pass) {
    const QList<QUrl> panelLeft = notRejected(panelUrls);
    const QList<QUrl> pinnedLeft = notRejected(pinnedUrls);
    if (panelLeft.isEmpty() && pinnedLeft.isEmpty()) break;
    std::optional<ExpectedFile> result;
    bool leave = false;
    try {
      // A result left empty without an exception means the final file is already good; accept()
      // turns that into the package.
      result = co_await fetchToPart(panelLeft, pinnedLeft, QList<QUrl>(), files);
    } catch (const UpdateDownloadException& e) {
      // Once a site has been set aside, a pass that fails hands over to the
      // fallback, which retries the set-aside sites from scratch.
      if (rejected.isEmpty() || e.kind() == Failure::cancelled || e.kind() == Failure::diskFull) {
        throw;
      }
      leave = true;
    }
    if (leave) break;
    QCoro::Task<std::optional<VerifiedPackage>> accepting = accept(result, files, rejected);
    if (auto package = co_await accepting) co_return *package;
  }

  // A copy, because accept() takes `rejected` by reference and can append to it. If A and B both
  // wrote to a bad file, both were set aside although one may be fine; here each has to supply
  // every byte itself.
  const QList<QUrl> fallback = rejected;
  for (const QUrl& url : fallback) {
    // Nothing may be resumed here, or bytes from another site would be mixed in again.
    removeFile(files.part);
    removeFile(files.partTag);
    sources_.clear();
    std::optional<ExpectedFile> result;
    bool next = false;
    try {
      // Passed as an extra URL, the site is neither probed nor held to the early stop for panel
      // sites, so it can use its full number of attempts.
      result = co_await fetchToPart(QList<QUrl>(), QList<QUrl>(), alone(url), files);
    } catch (const UpdateDownloadException& e) {
      if (e.kind() == Failure::cancelled || e.kind() == Failure::diskFull) throw;
      next = true;
    }
    if (next) continue;
    QCoro::Task<std::optional<VerifiedPackage>> accepting = accept(result, files, rejected);
    if (auto package = co_await accepting) co_return *package;
  }
  fail(Failure::corrupt, QStringLiteral("size/sha256 mismatch"));
}

// Returns the package, or nothing after a failed verification, which tells download() to go on
// with other sites. An empty `result` stands for a final file that fetchOnce() has verified
// already.
QCoro::Task<std::optional<VerifiedPackage>> UpdateDownloader::accept(
    std::optional<ExpectedFile> result, const Files& files, QList<QUrl>& rejected) {
  if (!result) co_return VerifiedPackage{files.final, version_};
  QCoro::Task<bool> verifying = verify_(files.part, *result);
  if (!co_await verifying) {
    QStringList from;
    for (const QUrl& source : sources_) from.append(redactUrl(source));
    log_(QStringLiteral("downloaded file failed verification (from %1); deleting")
             .arg(from.join(QStringLiteral(" + "))));
    removeFile(files.part);
    removeFile(files.partTag);
    // The digest covers the whole file and cannot show whose bytes were wrong, so each site that
    // contributed is set aside.
    for (const QUrl& source : sources_) {
      if (!rejected.contains(source)) rejected.append(source);
    }
    sources_.clear();
    co_return std::nullopt;
  }
  // One rename replaces any older file, so the final name never shows a
  // half-written package.
  failOnDiskCode(platform::MoveReplacing(localPath(files.part), localPath(files.final)), "rename");
  // Written after the rename. fetchOnce() reuses the final file if tag, size and digest agree, so
  // an interruption between the two steps costs at most a new download. A failure here is reported
  // under "rename" too.
  failOnDiskCode(
      platform::WriteWholeFile(localPath(files.finalTag), result->etag().toUtf8().toStdString()),
      "rename");
  removeFile(files.partTag);
  log_(QStringLiteral("downloaded %1 (%2 bytes, sha256 ok)").arg(files.fileName).arg(result->size));
  co_return VerifiedPackage{files.final, version_};
}

// Tries the panel sites in the given order, then the pinned ones in race order, then the extra
// ones, and stops at the first that is done. Cancellation and a full disk pass straight through as
// exceptions.
QCoro::Task<std::optional<ExpectedFile>> UpdateDownloader::fetchToPart(
    const QList<QUrl>& panelUrls, const QList<QUrl>& pinnedUrls, const QList<QUrl>& extraUrls,
    const Files& files) {
  Attempts attempts;
  for (const QUrl& url : panelUrls) {
    log_(QStringLiteral("download: panel site ") + redactUrl(url));
    ++attempts.tried;
    const SiteOutcome outcome = co_await trySite(url, true, files, attempts);
    if (outcome.done) co_return outcome.result;
    if (outcome.notFound) ++attempts.notFound;
  }
  // The probes cost requests of their own, so they start after the panel sites have failed.
  QList<QUrl> order = co_await raceOrder(pinnedUrls);
  order.append(extraUrls);
  for (const QUrl& url : order) {
    ++attempts.tried;
    const SiteOutcome outcome = co_await trySite(url, false, files, attempts);
    if (outcome.done) co_return outcome.result;
    if (outcome.notFound) ++attempts.notFound;
  }
  const QString errors = attempts.errors.join(QStringLiteral("; "));
  log_(QStringLiteral("download failed: ") + errors);
  // With three sites tried, three "not found" give notFound, but two and a timeout give network.
  fail(attempts.tried > 0 && attempts.notFound == attempts.tried ? Failure::notFound
                                                                   : Failure::network,
       errors);
}

// Makes up to kAttemptsPerSite attempts and turns ordinary failures into error texts. The part
// stays on disk between attempts, so a later one can carry on where the last stopped.
QCoro::Task<UpdateDownloader::SiteOutcome> UpdateDownloader::trySite(const QUrl& site,
                                                                     bool panelSite,
                                                                     const Files& files,
                                                                     Attempts& attempts) {
  const QString label = redactUrl(site);
  for (int n = 1; n <= kAttemptsPerSite; ++n) {
    if (token_.isCancelled()) failCancelled();
    // Compared after the attempt to see whether it moved anything: drain() adds to bytesWritten_,
    // and fetchOnce() sets restarted_ when it throws local files away.
    const qint64 before = bytesWritten_;
    restarted_ = false;
    bool notFound = false;
    try {
      const auto result = co_await fetchOnce(site, files);
      co_return SiteOutcome{true, result, false};
    } catch (const UpdateDownloadException& e) {
      // Another attempt or another site cannot help with either of these, so they end the
      // download.
      if (e.kind() == Failure::cancelled || e.kind() == Failure::diskFull) throw;
      attempts.errors.append(QStringLiteral("%1 #%2: %3").arg(label).arg(n).arg(e.message()));
      notFound = e.kind() == Failure::notFound;
    } catch (const FileFailure& e) {
      if (isDiskFullCode(e.code)) {
        // What was written so far only keeps the disk full.
        removeFile(files.part);
        removeFile(files.partTag);
        // Thrown inside a handler, this is not caught by the handlers beside it and so leaves
        // trySite.
        fail(Failure::diskFull, QStringLiteral("write: %1").arg(e.code));
      }
      attempts.errors.append(QStringLiteral("%1 #%2: file %3").arg(label).arg(n).arg(e.code));
    } catch (...) {
      attempts.errors.append(QStringLiteral("%1 #%2: %3")
                                 .arg(label)
                                 .arg(n)
                                 .arg(failureTypeName(std::current_exception())));
    }
    // The site has said it lacks the package, so the remaining attempts and their waits are
    // skipped.
    if (notFound) co_return SiteOutcome{false, std::nullopt, true};
    // A panel origin that neither wrote nor discarded anything is not worth
    // another wait: the pinned sites come next.
    if (panelSite && bytesWritten_ == before && !restarted_) break;
    // No wait after the last attempt, as the next site can be asked at once.
    if (n < kAttemptsPerSite) co_await backoff();
  }
  co_return SiteOutcome{};
}

// Waits for kBackoff or for a cancel, whichever completes first. Should a cancel lose to the timer
// by a moment, the token check at the top of trySite's loop still catches it.
QCoro::Task<> UpdateDownloader::backoff() {
  Completion<bool> elapsed;
  TimerHandle timer = scheduler().singleShot(kBackoff, [elapsed]() mutable { elapsed.complete(true); });
  auto watch = token_.watch([elapsed] { post([elapsed]() mutable { elapsed.complete(false); }); });
  const bool inTime = co_await elapsed;
  timer.cancel();
  watch.stop();
  if (!inTime) failCancelled();
}

// Probes the sites side by side and moves the first good one to the front. With fewer than two
// there is nothing to order, so no probe is sent.
QCoro::Task<QList<QUrl>> UpdateDownloader::raceOrder(QList<QUrl> urls) {
  if (urls.size() < 2) co_return urls;
  struct Race {
    Completion<int> winner;  // the index of the first true probe, or -1
    // Counts the probes that did not win. When it reaches the number of sites, -1 ends the race
    // without waiting for the time limit.
    qsizetype ended = 0;
  };
  auto race = std::make_shared<Race>();
  const qsizetype count = urls.size();
  // The lambda captures nothing and gets what it needs as parameters, which live in its coroutine
  // frame; the lambda object itself may go at the end of the statement.
  for (qsizetype i = 0; i < count; ++i) {
    // Runs on after the race has ended; only its first true answer counts.
    [](QCoro::Task<bool> probing, std::shared_ptr<Race> race, qsizetype index,
       qsizetype count) -> QCoro::Task<> {
      bool won = false;
      try {
        won = co_await probing;
      } catch (...) {
        won = false;
      }
      if (won) {
        race->winner.complete(static_cast<int>(index));
      } else if (++race->ended == count) {
        race->winner.complete(-1);
      }
    }(probe(urls[i]), race, i, count);
  }
  // The timer and the token watch hold the race weakly, so a late call finds nothing to complete.
  std::weak_ptr<Race> weak = race;
  TimerHandle limit = scheduler().singleShot(kProbeLimit, [weak] {
    if (auto r = weak.lock()) r->winner.complete(-1);
  });
  auto watch = token_.watch([weak] {
    post([weak] {
      if (auto r = weak.lock()) r->winner.complete(-1);
    });
  });
  const int winner = co_await race->winner;
  limit.cancel();
  watch.stop();
  // A cancel and a race without a winner both arrive as -1, so the token has to tell them apart.
  if (token_.isCancelled()) failCancelled();
  if (winner < 0) {
    log_(QStringLiteral("download: no site answered the probe, trying in order"));
    co_return urls;
  }
  log_(QStringLiteral("download: fastest site ") + redactUrl(urls[winner]));
  // The others keep their order: A, B, C with C fastest becomes C, A, B.
  QList<QUrl> order = alone(urls[winner]);
  for (qsizetype i = 0; i < count; ++i) {
    if (i != winner) order.append(urls[i]);
  }
  co_return order;
}

// Asks for the package but takes just the status and headers, then aborts before the body is read.
// A good answer is 200 or 206 with an ETag that parses; a URL that breaks the redirect rule
// throws, which raceOrder() counts as a loss.
QCoro::Task<bool> UpdateDownloader::probe(QUrl site) {
  QUrl current = site;
  for (int request = 0; request < kMaxRequests; ++request) {
    checkUrl(current, site);
    const auto response = co_await getOrCancel(current, std::nullopt, std::nullopt);
    const int status = response->status();
    const auto location = response->header(QStringLiteral("location"));
    const auto etag = response->header(QStringLiteral("etag"));
    response->abort();
    if (!isRedirect(status)) {
      co_return (status == 200 || status == 206) && ExpectedFile::parse(etag).has_value();
    }
    if (!location || location->trimmed().isEmpty()) co_return false;
    const QUrl next = resolveLocation(current, location->trimmed());
    // The panel's download route answers with the package itself; a
    // redirect there is as good as an answer, without fetching it twice.
    if (next.path().startsWith(QLatin1String("/api/download/"))) {
      checkUrl(next, site);
      co_return true;
    }
    current = next;
  }
  co_return false;
}

// Lets the transport's answer race against the token. A cancel stops the wait, not the request:
// the helper coroutine runs on, holds the race by shared pointer and aborts an answer that comes
// too late.
QCoro::Task<std::shared_ptr<DownloadResponse>> UpdateDownloader::getOrCancel(
    const QUrl& url, std::optional<qint64> rangeStart, std::optional<QString> ifRange) {
  if (token_.isCancelled()) failCancelled();
  const QMap<QString, QString> headers = requestHeaders(userAgent_);
  struct Race {
    Completion<bool> settled;  // true: the answer came first
    std::shared_ptr<DownloadResponse> response;
    std::exception_ptr error;
  };
  auto race = std::make_shared<Race>();
  [](QCoro::Task<std::shared_ptr<DownloadResponse>> request,
     std::shared_ptr<Race> race) -> QCoro::Task<> {
    std::shared_ptr<DownloadResponse> response;
    std::exception_ptr error;
    try {
      response = co_await request;
    } catch (...) {
      error = std::current_exception();
    }
    if (race->settled.isDone()) {
      // Cancelled meanwhile: nobody reads this answer.
      if (response) response->abort();
      co_return;
    }
    race->response = std::move(response);
    race->error = error;
    race->settled.complete(true);
  }(transport_.get(url, headers, ifRange, rangeStart), race);
  std::weak_ptr<Race> weak = race;
  auto watch = token_.watch([weak] {
    post([weak] {
      if (auto r = weak.lock()) r->settled.complete(false);
    });
  });
  const bool answered = co_await race->settled;
  watch.stop();
  if (!answered) failCancelled();
  // Passed on unchanged, so trySite can name the transport's own error in its text.
  if (race->error) std::rethrow_exception(race->error);
  co_return race->response;
}

// Makes one attempt at a site. It returns the package the part now holds, or nothing if the final
// file was already complete, and throws otherwise. Where local files prove unusable it deletes
// them and fails, so that the next attempt starts from byte 0.
QCoro::Task<std::optional<ExpectedFile>> UpdateDownloader::fetchOnce(const QUrl& site,
                                                                     const Files& files) {
  std::optional<ExpectedFile> tag;
  qint64 have = 0;
  if (fileExists(files.part)) {
    // A part can be resumed just when its tag says which package it belongs to. Without a usable
    // tag, or with one above the size limit, the part is deleted and `have` stays 0.
    tag = ExpectedFile::parse(readText(files.partTag));
    if (tag && tag->size > maxPackageBytes_) tag.reset();
    if (!tag) {
      removeFile(files.part);
    } else {
      have = fileLength(files.part);
      // A part longer than its package cannot be a beginning of it. One of equal length is kept:
      // the 416 branch below can accept it.
      if (tag->size < have) {
        removeFile(files.part);
        have = 0;
      }
    }
  }

  QUrl current = site;
  // The first request counts as well, so at most kMaxRequests - 1 redirects are followed to an
  // answer.
  for (int request = 0; request < kMaxRequests; ++request) {
    checkUrl(current, site);
    // Computed before the wait: GCC 12 mishandles conditional temporaries
    // in a co_await expression.
    std::optional<qint64> rangeStart;
    std::optional<QString> ifRange;
    // The If-Range header makes a server whose package has changed answer 200 with the whole file,
    // instead of a range that does not fit the bytes on disk.
    if (have >= 1) {
      rangeStart = have;
      if (tag) ifRange = tag->etag();
    }
    const auto response = co_await getOrCancel(current, rangeStart, ifRange);
    const int status = response->status();

    if (isRedirect(status)) {
      response->abort();
      const auto location = response->header(QStringLiteral("location"));
      if (!location || location->trimmed().isEmpty()) {
        fail(Failure::network, QStringLiteral("redirect without location"));
      }
      current = resolveLocation(current, location->trimmed());
      continue;
    }
    if (status == 404 || status == 410) {
      response->abort();
      fail(Failure::notFound, QStringLiteral("HTTP %1").arg(status));
    }
    if (status == 416) {
      response->abort();
      const auto answered = ExpectedFile::parse(response->header(QStringLiteral("etag")));
      // With 1000 of 1000 bytes on disk the range starts at 1000, past the end, and the server
      // answers 416. The part is then complete, unless the answer names a different package.
      if (tag && have >= tag->size && (!answered || *answered == *tag)) co_return tag;
      removeFile(files.part);
      removeFile(files.partTag);
      // Tells trySite that the attempt changed something, so even a panel site gets another one,
      // now from the start.
      restarted_ = true;
      fail(Failure::network, QStringLiteral("HTTP 416"));
    }
    if (status != 200 && status != 206) {
      response->abort();
      fail(Failure::network, QStringLiteral("HTTP %1").arg(status));
    }

    const auto expected = ExpectedFile::parse(response->header(QStringLiteral("etag")));
    if (!expected) {
      response->abort();
      const QString type = response->header(QStringLiteral("content-type")).value_or(QString());
      // An HTML page is a site that has no such package, not a broken one.
      fail(type.contains(QLatin1String("text/html"), Qt::CaseInsensitive) ? Failure::notFound
                                                                          : Failure::network,
           QStringLiteral("no usable etag (%1, %2)").arg(status).arg(type));
    }
    if (expected->size > maxPackageBytes_) {
      // Announced before a byte is written: no site fills the disk this way.
      response->abort();
      fail(Failure::network, QStringLiteral("package too large (%1 bytes)").arg(expected->size));
    }

    // Tag and size are cheap to compare and come first; the digest is computed when both agree.
    // The server's current ETag decides, so a final file of another package is not reused.
    if (fileExists(files.final) && ExpectedFile::parse(readText(files.finalTag)) == expected &&
        fileLength(files.final) == expected->size) {
      response->abort();
      QCoro::Task<bool> verifying = verify_(files.final, *expected);
      if (co_await verifying) {
        if (progress_) progress_(expected->size, expected->size);
        co_return std::nullopt;
      }
      // Removed so that the next attempt does not find the same damaged file and stop here again.
      removeFile(files.final);
      removeFile(files.finalTag);
      restarted_ = true;
      fail(Failure::network, QStringLiteral("cached file damaged"));
    }

    if (status == 200) {
      // The old bytes go before the new tag is written; otherwise a crash in between could leave
      // the new tag beside bytes of another package.
      if (have > 0) removeFile(files.part);
      try {
        // Written before the first body byte, so a download that breaks off leaves a part the next
        // attempt can resume.
        writeTag(files.partTag, expected->etag());
      } catch (...) {
        response->abort();
        throw;
      }
      // A 200 starts the file over, so the sites behind the old bytes no longer have a share in
      // it.
      sources_.clear();
      sources_.append(site);
      co_await drain(response, *expected, files.part, 0);
      co_return expected;
    }

    static const QRegularExpression contentRange(QStringLiteral("bytes\\s+(\\d+)-\\d+/(\\d+)"));
    const auto match =
        contentRange.match(response->header(QStringLiteral("content-range")).value_or(QString()));
    qint64 start = -1;
    qint64 total = -1;
    // "bytes 500-999/1000" gives start 500 and total 1000. A number too large for qint64 sets both
    // to -1, which cannot equal `have`.
    if (match.hasMatch()) {
      bool startOk = false;
      bool totalOk = false;
      start = match.captured(1).toLongLong(&startOk);
      total = match.captured(2).toLongLong(&totalOk);
      if (!startOk || !totalOk) start = total = -1;
    }
    // Appending is allowed when the range begins exactly at the end of the part and the answer
    // belongs to the same package in size and tag. Anything else would join pieces that do not
    // fit.
    if (start == have && total == expected->size && tag == expected) {
      // Added to the list, not replacing it: the part now holds bytes from more than one site, and
      // accept() has to know them all.
      if (!sources_.contains(site)) sources_.append(site);
      co_await drain(response, *expected, files.part, have);
      co_return expected;
    }
    response->abort();
    removeFile(files.part);
    removeFile(files.partTag);
    restarted_ = true;
    fail(Failure::network,
         QStringLiteral("resume mismatch (%1/%2 vs %3)").arg(start).arg(total).arg(have));
  }
  fail(Failure::network, QStringLiteral("too many redirects"));
}

// Writes one body to the part and returns when it has ended, for whatever reason. The transport,
// the idle timer and the token reach it through callbacks, which all finish through one step; that
// step records the error that is rethrown at the end.
QCoro::Task<> UpdateDownloader::drain(std::shared_ptr<DownloadResponse> response,
                                      ExpectedFile expected, const QString& partPath,
                                      qint64 startOffset) {
  // Owned by the drain() frame. The callbacks hold it weakly, so those that come after drain() has
  // returned do nothing.
  struct State {
    std::shared_ptr<DownloadResponse> response;
    Completion<> done;
    std::exception_ptr error;
    bool finished = false;
    platform::WriteStream file;
    qint64 received = 0;
    qint64 lastReported = -1;
    qint64 written = 0;
    qint64 lastChunkMs = 0;
    TimerHandle idle;
    DownloadCancelToken::Watch watch;
  };
  auto state = std::make_shared<State>();
  state->response = response;
  const auto opened = state->file.open(localPath(partPath), startOffset > 0
                                                                ? platform::WriteStream::Start::kAppend
                                                                : platform::WriteStream::Start::kTruncate);
  if (opened) {
    response->abort();
    throw FileFailure(opened);
  }
  // `received` counts from the start of the package, `written` just this body: resuming at 600 of
  // 1000 takes `received` from 600 to 1000 and `written` to 400.
  state->received = startOffset;
  const qint64 size = expected.size;
  const Progress progress = progress_;
  std::weak_ptr<State> weak = state;

  // Stops the body once, whatever ended it, and wakes the waiting step from
  // the event loop.
  const auto finish = [weak](std::exception_ptr error) {
    auto s = weak.lock();
    if (!s || s->finished) return;
    // Set before the calls below, so a callback that one of them sets off returns at its own check
    // of `finished`.
    s->finished = true;
    s->error = error;
    s->response->abort();
    s->idle.cancel();
    s->watch.stop();
    s->file.flush();  // a failed flush changes nothing: verification reads the file
    // Closed before `done` completes, so the file is no longer open for writing when accept()
    // verifies or renames it.
    s->file.close();
    post([weak] {
      if (auto s = weak.lock()) s->done.complete();
    });
  };
  const auto networkFailure = [](const QString& message) {
    return std::make_exception_ptr(UpdateDownloadException(Failure::network, message));
  };
  const auto expire = [finish, networkFailure] {
    finish(networkFailure(QStringLiteral("idle timeout")));
  };

  // A cancel stops the body right here, within the token's call; just the waking of the coroutine
  // is put off to the event loop.
  state->watch = token_.watch([finish] {
    finish(std::make_exception_ptr(UpdateDownloadException(Failure::cancelled, QString())));
  });
  // Reports a resumed download at its real position before new bytes arrive.
  if (progress) progress(state->received, size);
  state->lastChunkMs = scheduler().steadyMs();
  armIdleTimer(weak, kIdleTimeout, expire);

  BodySink sink;
  sink.chunk = [weak, finish, progress, size](const QByteArray& chunk) {
    auto s = weak.lock();
    if (!s || s->finished) return;
    // For size 1000 with 900 received, a chunk of 150 has 100 bytes written and 50 dropped. The
    // body then ends without an error, and verification judges the file.
    const qint64 remaining = size - s->received;
    // The ETag's size is the whole package: anything past it is not ours.
    const bool overlong = chunk.size() > remaining;
    const qint64 take = overlong ? std::max<qint64>(0, remaining) : chunk.size();
    if (take > 0) {
      if (const auto code = s->file.write(std::string_view(chunk.constData(), take))) {
        finish(std::make_exception_ptr(FileFailure(code)));
        return;
      }
      s->received += take;
      s->written += take;
    }
    if (overlong) {
      finish(nullptr);
      return;
    }
    // Reports in steps of at least kProgressStep, and at the last byte whatever the step.
    // lastReported starts at -1, below any real position.
    if (s->received - s->lastReported >= kProgressStep || s->received == size) {
      if (progress) progress(s->received, size);
      s->lastReported = s->received;
    }
    // The ETag's size decides when the body is complete, so there is no wait for the transport to
    // signal the end.
    if (s->received >= size) {
      finish(nullptr);
      return;
    }
    s->lastChunkMs = scheduler().steadyMs();
  };
  sink.end = [weak, finish, networkFailure, size] {
    auto s = weak.lock();
    if (!s || s->finished) return;
    // A body that ends early is a network failure, but its bytes stay in the part and the next
    // attempt can ask for the rest.
    finish(s->received < size ? networkFailure(QStringLiteral("short body (%1/%2)")
                                                   .arg(s->received)
                                                   .arg(size))
                              : nullptr);
  };
  sink.failed = [finish, networkFailure](const QString& what) {
    finish(networkFailure(QStringLiteral("stream: ") + what));
  };
  // Comes last, as the callbacks rely on the open file, the timer and the token watch being in
  // place.
  response->listen(std::move(sink));

  co_await state->done;
  // Added before the error is rethrown, so trySite also sees the progress of an attempt that
  // failed.
  bytesWritten_ += state->written;
  if (state->error) std::rethrow_exception(state->error);
}

}  // namespace tarnwick::app
