/*
 * Estimates the local clock's error by comparing it with the Date headers of several public sites.
 * measure() runs one() for the sources side by side, gathers their answers in a shared Round and
 * waits until the last has ended. conclude() then reduces the answers to a median, or to nothing
 * when too few agree, and writes one log line either way.
 */
#include "app/net/clock_check.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "app/async/completion.h"
#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/net/http_date.h"
#include "app/net/http_transport.h"
#include "app/net/net_client.h"

namespace tarnwick::app {

using namespace std::chrono_literals;

namespace {

// Inclusive and in both directions: an answer exactly 5 s from the median still agrees.
constexpr int kAgreeSeconds = 5;

// One list for the whole process; while it is empty, sources() returns the built-in addresses.
QStringList& sourceOverride() {
  static QStringList urls;
  return urls;
}

QString joinAnswers(const QList<int>& answers) {
  QStringList parts;
  for (int a : answers) parts.append(QString::number(a));
  return parts.join(QLatin1Char('/'));
}

}  // namespace

QStringList ClockCheck::sources() {
  if (!sourceOverride().isEmpty()) return sourceOverride();
  return {
      QStringLiteral("https://cp.cloudflare.com/generate_204"),
      QStringLiteral("https://www.apple.com/"),
      QStringLiteral("https://www.microsoft.com/"),
      QStringLiteral("https://www.baidu.com/"),
  };
}

void ClockCheck::setSourcesForTesting(const QStringList& urls) { sourceOverride() = urls; }

QCoro::Task<std::optional<int>> ClockCheck::one(const QString& url,
                                                std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = QStringLiteral("HEAD");
  request.url = url;
  // A reply served from a cache could carry an old Date and make the local clock look ahead.
  request.headers = mergedHeaders({{QStringLiteral("cache-control"), QStringLiteral("no-cache")},
                                   {QStringLiteral("pragma"), QStringLiteral("no-cache")}});
  request.connectTimeout = timeout;
  // Opening and waiting for the head each get the limit; HEAD has no body
  // to drain.
  request.totalTimeout = 2 * timeout;
  request.ownClient = true;
  // Wall time, because it is set against the server's calendar time. The Date is taken to belong
  // to the middle of the exchange: sent at 12:00:30 and answered at 12:00:34 gives 12:00:32, so a
  // Date of 12:00:02 means 30 s ahead. A slow reply thus adds half its duration at most as error.
  const qint64 t0 = scheduler().wallMs();
  const auto exchange = co_await withTimeout(httpTransport().send(std::move(request)), 2 * timeout);
  const qint64 t1 = scheduler().wallMs();
  if (!exchange || !exchange->response) co_return std::nullopt;
  const auto date = exchange->response->header(u"date");
  if (!date) co_return std::nullopt;
  const auto serverMs = parseHttpDate(*date);
  if (!serverMs) co_return std::nullopt;
  // A date so far off that the seconds do not fit in an int is no answer.
  const qint64 seconds = (t0 + (t1 - t0) / 2 - *serverMs) / 1000;
  if (seconds < std::numeric_limits<int>::min() || seconds > std::numeric_limits<int>::max()) {
    co_return std::nullopt;
  }
  co_return static_cast<int>(seconds);
}

// The list comes by value, so sorting leaves the caller's order alone.
std::optional<int> ClockCheck::conclude(QList<int> answers, const Log& log) {
  auto write = [&log](const QString& line) {
    if (log) log(line);
  };
  std::sort(answers.begin(), answers.end());
  const auto n = answers.size();
  if (n < 2) {
    write(QStringLiteral("时钟: 只问到 %1 家公共授时,不下结论").arg(n));
    return std::nullopt;
  }
  // For an even count this is the upper of the two middle values: 1 and 2 give 2.
  const int median = answers[n / 2];
  // The median counts itself, so two means one other source is near it. For -100, 0, 6, 200 the
  // median is 6, 0 lies 6 s away, and the count stays at 1.
  const auto agree = std::count_if(answers.begin(), answers.end(), [median](int a) {
    // Widened first, because two ints near opposite ends of the range differ by more than an int
    // holds.
    return std::abs(qint64{a} - median) <= kAgreeSeconds;
  });
  if (agree >= 2) {
    write(QStringLiteral("时钟: 公共授时量到偏差 %1 秒(正数=本机快;%2/%3 家一致:%4)")
              .arg(median)
              .arg(agree)
              .arg(n)
              .arg(joinAnswers(answers)));
    return median;
  }
  write(QStringLiteral("时钟: 几家授时对不上(%1),这次不下结论").arg(joinAnswers(answers)));
  return std::nullopt;
}

QCoro::Task<std::optional<int>> ClockCheck::measure(std::chrono::milliseconds timeout, Log log) {
  struct Round {
    QList<int> answers;
    qsizetype pending = 0;
    Completion<> done;
  };
  const QStringList urls = sources();
  auto round = std::make_shared<Round>();
  // Set before any task starts, so an early finish cannot bring the count to zero while sources
  // remain to be asked.
  round->pending = urls.size();
  for (const auto& url : urls) {
    // one() takes its address by reference; the copy in this lambda's frame keeps it valid until
    // the answer is in.
    spawn(
        [](QString u, std::chrono::milliseconds t, std::shared_ptr<Round> r) -> QCoro::Task<> {
          std::optional<int> answer;
          try {
            answer = co_await one(u, t);
          } catch (...) {
            // A source never throws; a fault is logged and the round still ends.
            reportAsyncError(QStringLiteral("clock check"), std::current_exception());
          }
          if (answer) r->answers.append(*answer);
          // Failures count down too, otherwise one silent source would block the round. The wait
          // has no limit of its own and relies on one() giving up after twice the timeout, 16 s by
          // default.
          if (--r->pending == 0) r->done.complete();
        }(url, timeout, round),
        QStringLiteral("clock check"));
  }
  // With no sources no task would ever complete the round, so waiting would not end.
  if (!urls.isEmpty()) co_await round->done;
  co_return conclude(round->answers, log ? log : Log(&DiagLog::add));
}

}  // namespace tarnwick::app
