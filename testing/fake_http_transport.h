#pragma once

// A scripted HttpTransport for tests on the virtual scheduler.
//
//   VirtualScheduler clock;
//   FakeHttpTransport http;   // installs itself for its lifetime
//   http.on("https://a.example/api/web/site", FakeHttpTransport::ok("{}"));
//   http.on("https://b.example/*", [](const HttpRequest& r) {
//     return FakeHttpTransport::ok("late").after(2s);
//   });
//   http.on("https://c.example/x", FakeHttpTransport::hang());   // until the limit
//   http.on("https://d.example/*", FakeHttpTransport::unreachable());  // refused
//   ... clock.runUntilDone(codeUnderTest()) ...
//   EXPECT_EQ(http.requests().size(), 3);
//
// A pattern ending in "*" matches every URL that starts with the rest;
// otherwise the URL must be equal. Later routes win. A URL without a route
// fails with "no route". Delays run on scheduler(); an answer that would
// come after the request's total time limit fails with "timeout" at the
// limit, as the real transport does. Header-only, so any test that links
// the application module can use it.

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/async/current_scheduler.h"
#include "app/net/http_transport.h"

namespace tarnwick::app {

class FakeHttpTransport final : public HttpTransport {
 public:
  struct Reply {
    std::optional<HttpResponse> response;  // nothing: the exchange fails
    QString error = QStringLiteral("scripted failure");
    std::chrono::milliseconds delay{0};
    bool hang = false;
    bool neverSent = false;  // see HttpExchange::neverSent

    Reply& after(std::chrono::milliseconds d) {
      delay = d;
      return *this;
    }
    Reply& withHeader(const QString& name, const QString& value) {
      if (response) response->headers.emplace_back(name, value);
      return *this;
    }
  };
  using Handler = std::function<Reply(const HttpRequest&)>;

  static Reply ok(const QByteArray& body, int status = 200) {
    return Reply{HttpResponse{status, {}, body}};
  }
  static Reply fail(const QString& error) { return Reply{std::nullopt, error}; }
  // A failure that certainly never reached the server (refused, unknown host).
  static Reply unreachable(const QString& error = QStringLiteral("connection refused")) {
    Reply r = fail(error);
    r.neverSent = true;
    return r;
  }
  static Reply hang() {
    Reply r = fail(QStringLiteral("timeout"));
    r.hang = true;
    return r;
  }

  FakeHttpTransport() : install_(*this) {}

  void on(const QString& pattern, Handler handler) {
    routes_.push_back({pattern, std::move(handler)});
  }
  void on(const QString& pattern, Reply reply) {
    on(pattern, [reply](const HttpRequest&) { return reply; });
  }
  // Answers in turn; the last one repeats.
  void onSequence(const QString& pattern, QList<Reply> replies) {
    auto queue = std::make_shared<QList<Reply>>(std::move(replies));
    on(pattern, [queue](const HttpRequest&) {
      if (queue->isEmpty()) return fail(QStringLiteral("no route"));
      return queue->size() > 1 ? queue->takeFirst() : queue->first();
    });
  }

  const QList<HttpRequest>& requests() const { return requests_; }
  int drops() const { return drops_; }

  QCoro::Task<HttpExchange> send(HttpRequest request) override {
    requests_.append(request);
    Reply reply = fail(QStringLiteral("no route"));
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (matches(it->pattern, request.url)) {
        reply = it->handler(request);
        break;
      }
    }
    if (reply.hang || reply.delay >= request.totalTimeout) {
      co_await scheduler().sleep(request.totalTimeout);
      co_return HttpExchange::failed(QStringLiteral("timeout"));
    }
    if (reply.delay.count() > 0) co_await scheduler().sleep(reply.delay);
    if (reply.response && request.maxBodyBytes &&
        reply.response->body.size() > *request.maxBodyBytes) {
      co_return HttpExchange::failed(QStringLiteral("body too large"));
    }
    if (!reply.response) {
      co_return reply.neverSent ? HttpExchange::unsent(reply.error)
                                : HttpExchange::failed(reply.error);
    }
    co_return HttpExchange{reply.response, QString()};
  }

  void dropSharedClient() override { ++drops_; }

 private:
  struct Route {
    QString pattern;
    Handler handler;
  };

  static bool matches(const QString& pattern, const QString& url) {
    if (pattern.endsWith(QLatin1Char('*'))) return url.startsWith(pattern.chopped(1));
    return url == pattern;
  }

  std::vector<Route> routes_;
  QList<HttpRequest> requests_;
  int drops_ = 0;
  ScopedHttpTransport install_;
};

}  // namespace tarnwick::app
