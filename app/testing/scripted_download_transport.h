#pragma once

// A scripted DownloadTransport for downloader tests on the virtual clock.
//
//   ScriptedDownloadTransport sites;
//   sites.serve("https://a.example/pkg", package);              // a well-behaved site
//   sites.on("https://b.example/pkg", SiteAnswer::status(404));
//   sites.on("https://c.example/pkg", [&](const DownloadRequestRecord& r) {
//     return SiteAnswer::body(206, package.mid(1000), etag).withHeader(...);
//   });
//   ... clock.runUntilDone(downloader.download(...)) ...
//   EXPECT_EQ(sites.requests("https://a.example/pkg").size(), 2);
//
// Routes match the whole URL; later routes win. A URL without a route fails
// like an unreachable host. Body chunks arrive one per event-loop turn.
// Header-only: tests that link the application module include it.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/completion.h"
#include "app/async/current_scheduler.h"
#include "app/update/download_transport.h"

namespace tarnwick::app {

struct DownloadRequestRecord {
  QUrl url;
  QMap<QString, QString> headers;
  std::optional<QString> ifRange;
  std::optional<qint64> rangeStart;
};

struct SiteAnswer {
  enum class Ending { kEnd, kFail, kStall };

  int code = 200;
  QList<std::pair<QString, QString>> headers;
  QList<QByteArray> chunks;
  Ending ending = Ending::kEnd;
  QString failure = QStringLiteral("connection reset");  // with kFail
  std::chrono::milliseconds gap{0};  // between chunks, on scheduler()
  std::optional<QString> noHead;  // the request fails with this, no answer
  bool hang = false;              // the head never comes

  static SiteAnswer status(int code) {
    SiteAnswer a;
    a.code = code;
    return a;
  }
  // `status` with `bytes` as the body in chunks of `chunkSize`, and an ETag.
  static SiteAnswer body(int status, const QByteArray& bytes, const std::optional<QString>& etag,
                         qsizetype chunkSize = 4096) {
    SiteAnswer a;
    a.code = status;
    if (etag) a.headers.append({QStringLiteral("ETag"), *etag});
    for (qsizetype at = 0; at < bytes.size(); at += chunkSize) a.chunks.append(bytes.mid(at, chunkSize));
    return a;
  }
  static SiteAnswer redirect(const QString& location, int status = 302) {
    SiteAnswer a;
    a.code = status;
    a.headers.append({QStringLiteral("Location"), location});
    return a;
  }
  static SiteAnswer unreachable(const QString& what = QStringLiteral("connection refused")) {
    SiteAnswer a;
    a.noHead = what;
    return a;
  }
  static SiteAnswer never() {
    SiteAnswer a;
    a.hang = true;
    return a;
  }

  SiteAnswer& withHeader(const QString& name, const QString& value) {
    headers.append({name, value});
    return *this;
  }
  // The body stops after its chunks without ending.
  SiteAnswer& stalling() {
    ending = Ending::kStall;
    return *this;
  }
  // Each chunk comes `d` after the one before.
  SiteAnswer& spacedBy(std::chrono::milliseconds d) {
    gap = d;
    return *this;
  }
  SiteAnswer& failing(const QString& what) {
    ending = Ending::kFail;
    failure = what;
    return *this;
  }
};

// `size` bytes that no compressor shrinks, the same on every call.
inline QByteArray testPackage(qsizetype size) {
  QByteArray bytes(size, '\0');
  quint32 x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

// The ETag an honest site gives `package`.
inline QString etagOf(const QByteArray& package) {
  const QByteArray sha = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
  return QStringLiteral("\"%1-%2\"")
      .arg(QString::fromLatin1(sha.left(32)), QString::number(package.size(), 16));
}

class ScriptedDownloadTransport final : public DownloadTransport {
 public:
  using Handler = std::function<SiteAnswer(const DownloadRequestRecord&)>;

  void on(const QString& url, Handler handler) { routes_[key(QUrl(url))] = std::move(handler); }
  void on(const QString& url, SiteAnswer answer) {
    on(url, [answer](const DownloadRequestRecord&) { return answer; });
  }
  // A site that serves `package` under `etag` (default: its honest ETag) the
  // way a real one does: a range from an If-Range that matches gives 206,
  // one past the end 416, anything else the whole body.
  void serve(const QString& url, const QByteArray& package,
             std::optional<QString> etag = std::nullopt) {
    on(url, siteFor(package, etag.value_or(etagOf(package))));
  }
  static Handler siteFor(QByteArray package, QString etag) {
    return [package, etag](const DownloadRequestRecord& r) {
      const qint64 size = package.size();
      if (r.rangeStart && (!r.ifRange || *r.ifRange == etag)) {
        if (*r.rangeStart >= size) return SiteAnswer::status(416).withHeader("ETag", etag);
        return SiteAnswer::body(206, package.mid(*r.rangeStart), etag)
            .withHeader(
                "Content-Range",
                QStringLiteral("bytes %1-%2/%3").arg(*r.rangeStart).arg(size - 1).arg(size));
      }
      return SiteAnswer::body(200, package, etag);
    };
  }

  const QList<DownloadRequestRecord>& requests() const { return requests_; }
  QList<DownloadRequestRecord> requests(const QString& url) const {
    QList<DownloadRequestRecord> out;
    for (const auto& r : requests_) {
      if (key(r.url) == key(QUrl(url))) out.append(r);
    }
    return out;
  }
  // How many answers were aborted before their body ended on its own.
  int aborted() const { return *aborted_; }

  QCoro::Task<std::shared_ptr<DownloadResponse>> get(QUrl url, QMap<QString, QString> headers,
                                                     std::optional<QString> ifRange,
                                                     std::optional<qint64> rangeStart) override {
    DownloadRequestRecord record{url, headers, ifRange, std::nullopt};
    if (rangeStart && *rangeStart > 0) record.rangeStart = rangeStart;
    requests_.append(record);
    const auto route = routes_.constFind(key(url));
    // No conditional temporaries here: GCC 12 mishandles them in coroutines.
    SiteAnswer answer = SiteAnswer::unreachable();
    if (route != routes_.cend()) answer = (*route)(record);
    if (answer.hang) {
      co_await Completion<>();  // never settles
    }
    if (answer.noHead) throw DownloadTransportError(answer.noHead->toStdString());
    co_return std::make_shared<Response>(std::move(answer), aborted_);
  }

 private:
  // https://a.example:443/x and https://a.example/x are one route.
  static QUrl key(QUrl url) {
    if (url.port() == 443 && url.scheme() == QLatin1String("https")) url.setPort(-1);
    return url;
  }

  class Response final : public DownloadResponse, public std::enable_shared_from_this<Response> {
   public:
    Response(SiteAnswer answer, std::shared_ptr<int> aborted)
        : answer_(std::move(answer)), abortedCount_(std::move(aborted)) {}
    int status() const override { return answer_.code; }
    std::optional<QString> header(const QString& name) const override {
      for (const auto& [n, v] : answer_.headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
      }
      return std::nullopt;
    }
    void listen(BodySink sink) override {
      sink_ = std::move(sink);
      next(0);
    }
    void abort() override {
      if (aborted_ || ended_) return;
      aborted_ = true;
      ++*abortedCount_;
    }

   private:
    void next(qsizetype index) {
      std::weak_ptr<Response> weak = shared_from_this();
      auto deliver = [weak, index] {
            auto self = weak.lock();
            if (!self || self->aborted_) return;
            if (index < self->answer_.chunks.size()) {
              self->sink_.chunk(self->answer_.chunks[index]);
              self->next(index + 1);
              return;
            }
            switch (self->answer_.ending) {
              case SiteAnswer::Ending::kEnd:
                self->ended_ = true;
                self->sink_.end();
                break;
              case SiteAnswer::Ending::kFail:
                self->ended_ = true;
                self->sink_.failed(self->answer_.failure);
                break;
              case SiteAnswer::Ending::kStall:
                break;
            }
      };
      if (index > 0 && index < answer_.chunks.size() && answer_.gap.count() > 0) {
        gapTimer_ = scheduler().singleShot(answer_.gap, deliver);
      } else {
        QMetaObject::invokeMethod(QCoreApplication::instance(), deliver, Qt::QueuedConnection);
      }
    }

    SiteAnswer answer_;
    std::shared_ptr<int> abortedCount_;
    BodySink sink_;
    bool aborted_ = false;
    bool ended_ = false;
    TimerHandle gapTimer_;
  };

  QMap<QUrl, Handler> routes_;
  QList<DownloadRequestRecord> requests_;
  std::shared_ptr<int> aborted_ = std::make_shared<int>(0);
};

}  // namespace tarnwick::app
