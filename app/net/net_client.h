#pragma once

// Plain HTTP requests of the application module: one shared client with
// fixed time limits (12 s to connect, 15 s per exchange), the product's
// user agent and default Accept header, one retry, and the server's clock
// noted from every reply's Date header. Nothing here throws to its caller.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/net/http_transport.h"

namespace tarnwick::app {

// Receives one transport report line ("io HTTP200 len=12" and the like).
using DiagFn = std::function<void(const QString& report)>;

inline constexpr char kUserAgentBase[] = "kavo/tarnwick";
inline constexpr std::chrono::milliseconds kConnectTimeout{12'000};
inline constexpr std::chrono::milliseconds kExchangeTimeout{15'000};

// The User-Agent of every request: "kavo/tarnwick", then
// "kavo/tarnwick/<version>" once initUserAgent has learned the version.
QString clientUserAgent();
// The version name the runner reported; empty until then.
QString appVersionName();
// Asks the runner for the version ("appVersion" on "bridge/vpn") and, when
// the answer is not empty, sets the user agent and appVersionName. Failures
// leave both unchanged and are not reported.
QCoro::Task<> initUserAgent(std::function<QCoro::Task<QString>()> askAppVersion);
// Sets both directly (the start-up step and tests); empty changes nothing.
void applyAppVersion(const QString& versionName);
// Back to the plain user agent and no version; for tests.
void resetAppVersionForTesting();

// "User-Agent" and "Accept" defaults, then the caller's headers in order,
// each replacing a default or earlier entry of the same name (any case).
HttpHeaders mergedHeaders(const HttpHeaders& headers);

// The three subscription encryption headers, under their lower-case names.
inline const QStringList kEncryptionHeaders{QStringLiteral("x-encrypted"),
                                            QStringLiteral("x-content-sha"),
                                            QStringLiteral("x-key-version")};

// One exchange on the shared client.
struct OnceReply {
  int status = 0;
  QString body;  // UTF-8, malformed bytes replaced
  std::optional<QString> date;
  QMap<QString, QString> encryptionHeaders;  // those present
};
struct OnceOutcome {
  std::optional<OnceReply> reply;
  QString error;  // why there is no reply
  // No reply, and the request certainly never reached the server.
  bool neverSent = false;
};
// `maxBodyBytes`: a larger body is no reply (HttpRequest::maxBodyBytes).
QCoro::Task<OnceOutcome> httpOnce(const QString& url, const QString& method,
                                  const HttpHeaders& headers, const std::optional<QString>& body,
                                  std::chrono::milliseconds limit = kExchangeTimeout,
                                  std::optional<qint64> maxBodyBytes = kDefaultMaxBodyBytes);

struct RobustReply {
  QString body;
  QMap<QString, QString> headers;  // the encryption headers present
  int status = 0;
};

struct RobustOptions {
  std::optional<QString> body;
  QString method = QStringLiteral("GET");
  DiagFn onDiag;
  // Exactly one attempt on that engine; any reply counts, empty or not.
  std::optional<int> singleEngine;
  // Also accept an empty body when the status is not 200 or an encryption
  // header is present, so the caller sees every HTTP status.
  bool stopOnHttpError = false;
  // An attempt whose body is larger gets no reply.
  std::optional<qint64> maxBodyBytes = kDefaultMaxBodyBytes;
};

// GET and HEAD may go out again after any failure. Any other request (a POST
// places an order, sends an e-mail) goes out again only when the earlier
// attempt certainly never reached the server, so a reply lost to a time-out
// never makes the panel act twice.
bool mayRepeat(const QString& method);

struct RobustOutcome {
  std::optional<RobustReply> reply;
  // Without a reply: false only when no attempt can have reached the server,
  // so sending the request elsewhere cannot make the panel act twice.
  bool possiblySent = false;
};

// Up to two attempts; an attempt fails on an empty (blank) body or no reply.
// A request that may not be repeated (mayRepeat) gets its second attempt only
// when the first certainly never left. Nothing when every attempt failed (the
// shared client is then replaced).
QCoro::Task<RobustOutcome> robustRequestOutcome(const QString& url, const HttpHeaders& headers,
                                                RobustOptions options = {});
// The same, without telling whether a failed request may have been sent.
QCoro::Task<std::optional<RobustReply>> robustRequestReply(const QString& url,
                                                           const HttpHeaders& headers,
                                                           RobustOptions options = {});

struct StatusBody {
  int status = 0;
  QString body;
  friend bool operator==(const StatusBody&, const StatusBody&) = default;
};

// robustRequestReply reduced to (status, body).
QCoro::Task<std::optional<StatusBody>> robustRequest(const QString& url,
                                                     const std::optional<QString>& body,
                                                     const HttpHeaders& headers,
                                                     const QString& method = QStringLiteral("GET"),
                                                     DiagFn onDiag = {});

// The body is a content network's block page ("error 1020", "you have been
// blocked"), in any case.
bool looksBlocked(const QString& body);

// True when `url` answers within `timeout` with a body that is not blank and
// is not a content network's block page. The status itself is not judged.
QCoro::Task<bool> quickProbe(const QString& url,
                             std::chrono::milliseconds timeout = std::chrono::seconds(4));

// Closes the shared client; the next request makes a new one.
void dropSharedClients();

}  // namespace tarnwick::app
