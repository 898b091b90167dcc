#include "app/net/net_client.h"

#include <QStringDecoder>
#include <exception>

#include "app/async/with_timeout.h"
#include "app/net/clock_skew.h"

namespace tarnwick::app {

namespace {

struct UserAgentState {
  QString userAgent = QString::fromLatin1(kUserAgentBase);
  QString versionName;
};

UserAgentState& userAgentState() {
  static UserAgentState state;
  return state;
}

// The one engine of this system. The reports carry its label.
const QString kEngineLabel = QStringLiteral("io");

QString firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

}  // namespace

QString clientUserAgent() { return userAgentState().userAgent; }
QString appVersionName() { return userAgentState().versionName; }

void applyAppVersion(const QString& versionName) {
  if (versionName.isEmpty()) return;
  auto& state = userAgentState();
  state.userAgent = QString::fromLatin1(kUserAgentBase) + QLatin1Char('/') + versionName;
  state.versionName = versionName;
}

void resetAppVersionForTesting() { userAgentState() = UserAgentState{}; }

QCoro::Task<> initUserAgent(std::function<QCoro::Task<QString>()> askAppVersion) {
  try {
    applyAppVersion(co_await askAppVersion());
  } catch (const std::exception&) {
    // The runner could not answer: the plain user agent stays.
  }
}

HttpHeaders mergedHeaders(const HttpHeaders& headers) {
  HttpHeaders merged{
      {QStringLiteral("User-Agent"), clientUserAgent()},
      {QStringLiteral("Accept"), QStringLiteral("application/json, text/plain, */*")},
  };
  for (const auto& header : headers) {
    auto same = [&header](const auto& entry) {
      return entry.first.compare(header.first, Qt::CaseInsensitive) == 0;
    };
    if (auto it = std::find_if(merged.begin(), merged.end(), same); it != merged.end()) {
      it->second = header.second;
    } else {
      merged.push_back(header);
    }
  }
  return merged;
}

QCoro::Task<OnceOutcome> httpOnce(const QString& url, const QString& method,
                                  const HttpHeaders& headers, const std::optional<QString>& body,
                                  std::chrono::milliseconds limit,
                                  std::optional<qint64> maxBodyBytes) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = mergedHeaders(headers);
  if (body && !body->isEmpty()) request.body = body->toUtf8();
  request.connectTimeout = kConnectTimeout;
  request.totalTimeout = limit;
  request.maxBodyBytes = maxBodyBytes;
  // The transport keeps its own limit; this one also holds when a stand-in
  // transport does not.
  const auto exchange = co_await withTimeout(httpTransport().send(std::move(request)), limit);
  if (!exchange) co_return OnceOutcome{std::nullopt, QStringLiteral("timeout")};
  if (!exchange->response) {
    co_return OnceOutcome{std::nullopt, exchange->error, exchange->neverSent};
  }

  const HttpResponse& response = *exchange->response;
  OnceReply reply;
  reply.status = response.status;
  reply.body = QString::fromUtf8(response.body);  // malformed bytes become U+FFFD
  reply.date = response.header(u"date");
  for (const auto& name : kEncryptionHeaders) {
    if (const auto value = response.header(name)) reply.encryptionHeaders.insert(name, *value);
  }
  co_return OnceOutcome{std::move(reply), QString()};
}

bool mayRepeat(const QString& method) {
  return method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0 ||
         method.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0;
}

QCoro::Task<RobustOutcome> robustRequestOutcome(const QString& url, const HttpHeaders& headers,
                                                RobustOptions options) {
  auto diag = [&options](const QString& report) {
    if (options.onDiag) options.onDiag(report);
  };
  // This system has exactly one engine, so any index lands on it.
  if (options.singleEngine) {
    const auto outcome = co_await httpOnce(url, options.method, headers, options.body,
                                           kExchangeTimeout, options.maxBodyBytes);
    if (!outcome.reply) {
      diag(kEngineLabel + QStringLiteral("-ERR（只发一次）") + firstLine(outcome.error));
      co_return RobustOutcome{std::nullopt, !outcome.neverSent};
    }
    const OnceReply& reply = *outcome.reply;
    recordClockSkewFromDate(reply.date);
    diag(QStringLiteral("%1 HTTP%2 len=%3（只发一次）")
             .arg(kEngineLabel)
             .arg(reply.status)
             .arg(reply.body.size()));
    co_return RobustOutcome{RobustReply{reply.body, reply.encryptionHeaders, reply.status}, true};
  }

  bool possiblySent = false;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (possiblySent && !mayRepeat(options.method)) break;
    const auto outcome = co_await httpOnce(url, options.method, headers, options.body,
                                           kExchangeTimeout, options.maxBodyBytes);
    if (!outcome.reply) {
      diag(QStringLiteral("%1-ERR(第%2次) ").arg(kEngineLabel).arg(attempt) +
           firstLine(outcome.error));
      if (!outcome.neverSent) possiblySent = true;
      continue;
    }
    possiblySent = true;
    const OnceReply& reply = *outcome.reply;
    recordClockSkewFromDate(reply.date);
    const bool hasBody = !reply.body.trimmed().isEmpty();
    const bool statusCounts =
        options.stopOnHttpError && (reply.status != 200 || !reply.encryptionHeaders.isEmpty());
    if (hasBody || statusCounts) {
      diag(QStringLiteral("%1 HTTP%2 len=%3")
               .arg(kEngineLabel)
               .arg(reply.status)
               .arg(reply.body.size()));
      co_return RobustOutcome{RobustReply{reply.body, reply.encryptionHeaders, reply.status}, true};
    }
    diag(QStringLiteral("%1 HTTP%2 len=0(空,第%3次)")
             .arg(kEngineLabel)
             .arg(reply.status)
             .arg(attempt));
  }
  dropSharedClients();
  co_return RobustOutcome{std::nullopt, possiblySent};
}

QCoro::Task<std::optional<RobustReply>> robustRequestReply(const QString& url,
                                                           const HttpHeaders& headers,
                                                           RobustOptions options) {
  co_return (co_await robustRequestOutcome(url, headers, std::move(options))).reply;
}

QCoro::Task<std::optional<StatusBody>> robustRequest(const QString& url,
                                                     const std::optional<QString>& body,
                                                     const HttpHeaders& headers,
                                                     const QString& method, DiagFn onDiag) {
  RobustOptions options;
  options.body = body;
  options.method = method;
  options.onDiag = std::move(onDiag);
  const auto reply = co_await robustRequestReply(url, headers, std::move(options));
  if (!reply) co_return std::nullopt;
  co_return StatusBody{reply->status, reply->body};
}

bool looksBlocked(const QString& body) {
  return body.contains(QLatin1String("error 1020"), Qt::CaseInsensitive) ||
         body.contains(QLatin1String("you have been blocked"), Qt::CaseInsensitive);
}

QCoro::Task<bool> quickProbe(const QString& url, std::chrono::milliseconds timeout) {
  const auto outcome = co_await httpOnce(url, QStringLiteral("GET"), {}, std::nullopt, timeout);
  if (!outcome.reply || outcome.reply->status <= 0) co_return false;
  const QString body = outcome.reply->body.trimmed();
  co_return !body.isEmpty() && !looksBlocked(body);
}

void dropSharedClients() { httpTransport().dropSharedClient(); }

}  // namespace tarnwick::app
