#pragma once

// The fast-mode core's local HTTP controller, as the connection uses it:
// the per-connection endpoint (a free loopback port and a fresh bearer
// secret), the live mode switch and the traffic counters.
//
// Every request goes to 127.0.0.1 through the given transport, which uses
// no proxy: the system proxy points at the core itself while it runs. The
// secret travels only in the "Authorization" header; no log line carries it.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace tarnwick::app {

class HttpTransport;
class Scheduler;

struct CtlEndpoint {
  int port = 0;  // 0: no controller for this connection
  QString secret;
};

// A free loopback port (bound with port 0 and released at once) and 32
// lower-case hexadecimal digits from the system's secure random source.
// Nothing, with the reason in `error`, when no port could be had.
std::optional<CtlEndpoint> pickCtlEndpoint(QString* error);

struct CtlTraffic {
  qint64 upTotal = 0;
  qint64 downTotal = 0;
  bool operator==(const CtlTraffic&) const = default;
};

// The cumulative counters of a "/traffic" body: "upTotal" (else "up") and
// "downTotal" (else "down"), truncated to whole numbers, 0 when absent.
// Nothing when the body is not a JSON object.
std::optional<CtlTraffic> readCtlTraffic(const QByteArray& body);

class CoreControllerClient {
 public:
  enum class Switch { switched, refused, unreachable };
  struct SwitchOutcome {
    Switch status = Switch::unreachable;
    QString mode;  // the mode sent; empty unless switched
  };

  CoreControllerClient(HttpTransport& http, Scheduler& scheduler)
      : http_(http), scheduler_(scheduler) {}

  // PATCH /configs {"mode": ...} up to `attempts` times, 500 ms apart;
  // `currentMode` is read again at each try. Refused when the last try got
  // an answer other than 200 or 204, unreachable when it got none.
  QCoro::Task<SwitchOutcome> switchMode(CtlEndpoint endpoint, std::function<QString()> currentMode,
                                        int attempts);

  // GET /traffic; nothing on any failure or a status other than 200.
  QCoro::Task<std::optional<CtlTraffic>> traffic(CtlEndpoint endpoint);

 private:
  HttpTransport& http_;
  Scheduler& scheduler_;
};

}  // namespace tarnwick::app
