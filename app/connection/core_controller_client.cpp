/*
 * Talks to the core's local controller over HTTP. pickCtlEndpoint makes the port and secret for a
 * connection; switchMode and traffic then take that endpoint by value and build their requests
 * through ctlRequest, so both share the same limits and authorization. Port 0 means there is no
 * controller, and both return at once without sending. Failures come back as outcomes or empty
 * values, and the mode switch also logs them.
 */
#include "app/connection/core_controller_client.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpServer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/async/scheduler.h"
#include "app/base/diag_log.h"
#include "app/base/lenient_json.h"
#include "app/net/http_transport.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectLimit = 2s;
// The answer must come within 2 s of the request going out, after a
// connection that may itself take up to 2 s.
constexpr auto kExchangeLimit = 4s;
constexpr auto kRetryGap = 500ms;
constexpr qint64 kMaxBody = 64 * 1024;

HttpRequest ctlRequest(const CtlEndpoint& endpoint, const QString& method, const char* path) {
  HttpRequest request;
  request.method = method;
  request.url = QStringLiteral("http://127.0.0.1:%1%2").arg(endpoint.port).arg(QLatin1String(path));
  // An empty secret sends no Authorization header at all, rather than a bare "Bearer ".
  if (!endpoint.secret.isEmpty()) {
    request.headers.append({QStringLiteral("Authorization"), "Bearer " + endpoint.secret});
  }
  request.connectTimeout = kConnectLimit;
  request.totalTimeout = kExchangeLimit;
  request.maxBodyBytes = kMaxBody;
  return request;
}

QByteArray modeBody(const QString& mode) {
  nlohmann::ordered_json body;
  // The mode goes out in lower case: "Rule" is sent as {"mode":"rule"}.
  body["mode"] = mode.toLower().toStdString();
  return QByteArray::fromStdString(body.dump());
}

// A counter that is no number, or one that does not fit in 64 bits, counts
// as not given.
qint64 counter(const nlohmann::ordered_json& object, const char* key, const char* fallback) {
  // The fallback is also tried when the first key is present but unusable: {"upTotal":null,"up":7}
  // counts as 7.
  for (const char* name : {key, fallback}) {
    const auto it = object.find(name);
    if (it == object.end()) continue;
    if (const std::optional<qint64> value = wholeNumber(*it)) return *value;
  }
  return 0;
}

}  // namespace

std::optional<CtlEndpoint> pickCtlEndpoint(QString* error) {
  QTcpServer probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  if (!probe.listen(QHostAddress::LocalHost, 0)) {
    if (error) *error = probe.errorString();
    return std::nullopt;
  }
  CtlEndpoint endpoint;
  // Read before close(), after which serverPort() is 0. The listener must be closed so that the
  // core can bind the port itself.
  endpoint.port = probe.serverPort();
  probe.close();
  static constexpr char kHex[] = "0123456789abcdef";
  QRandomGenerator* random = QRandomGenerator::system();
  for (int i = 0; i < 32; ++i) endpoint.secret.append(QLatin1Char(kHex[random->bounded(16)]));
  return endpoint;
}

std::optional<CtlTraffic> readCtlTraffic(const QByteArray& body) {
  // Parsing with exceptions off turns a broken or empty body into a discarded value instead of a
  // throw.
  const auto json = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return CtlTraffic{counter(json, "upTotal", "up"), counter(json, "downTotal", "down")};
}

QCoro::Task<CoreControllerClient::SwitchOutcome> CoreControllerClient::switchMode(
    CtlEndpoint endpoint, std::function<QString()> currentMode, int attempts) {
  if (endpoint.port < 1) co_return SwitchOutcome{};
  bool answered = false;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Waits between tries, not before the first or after the last: by the limits, 3 unanswered
    // attempts take at most 3 × 4 s + 2 × 0.5 s = 13 s.
    if (attempt > 0) co_await scheduler_.sleep(kRetryGap);
    // Read after the wait, so a mode chosen during the gap is the one sent, and the outcome names
    // it.
    const QString mode = currentMode();
    HttpRequest request = ctlRequest(endpoint, QStringLiteral("PATCH"), "/configs");
    request.headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
    request.body = modeBody(mode);
    const HttpExchange exchange = co_await http_.send(std::move(request));
    // Overwritten at each try, so the last one decides: a 500 followed by a failed connection ends
    // as unreachable. With no attempts at all it stays false.
    answered = exchange.response.has_value();
    if (!exchange.response) {
      DiagLog::add("快速模式:控制口切模式「" + mode + "」失败:" + exchange.error);
      continue;
    }
    const int status = exchange.response->status;
    if (status == 200 || status == 204) co_return SwitchOutcome{Switch::switched, mode};
    DiagLog::add("快速模式:控制口切模式「" + mode + "」回 " + QString::number(status));
  }
  co_return SwitchOutcome{answered ? Switch::refused : Switch::unreachable, QString()};
}

QCoro::Task<std::optional<CtlTraffic>> CoreControllerClient::traffic(CtlEndpoint endpoint) {
  if (endpoint.port < 1) co_return std::nullopt;
  HttpRequest request = ctlRequest(endpoint, QStringLiteral("GET"), "/traffic");
  const HttpExchange exchange = co_await http_.send(std::move(request));
  if (!exchange.response || exchange.response->status != 200) co_return std::nullopt;
  co_return readCtlTraffic(exchange.response->body);
}

}  // namespace tarnwick::app
