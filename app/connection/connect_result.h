#pragma once

// What a connect request ends in, the kinds of the connection's message
// line, and the plan status a refused connect carries.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <variant>

namespace tarnwick::app {

// The kind of the user message line; an empty message always has kind none.
enum class MsgKind { none, connecting, connected, failed, autoReconnect, proxyHijacked, other };

enum class PlanAlert { none, trafficExhausted, expired, trafficLow, expiringSoon };

// The plan as the plan gate judged it. The gate and the computation of the
// status live with the plan; the connection only carries it to the screen.
struct PlanStatus {
  PlanAlert alert = PlanAlert::none;
  qint64 used = 0;
  qint64 total = 0;
  std::optional<qint64> expiredAt;  // unix seconds
  std::optional<qint64> daysLeft;
  bool clockTrusted = false;
  bool operator==(const PlanStatus&) const = default;
};

// Started, or nothing to report: also when the request was dropped because
// the user stopped, the controller was disposed or another connect is busy.
struct ConnectStarted {
  bool operator==(const ConnectStarted&) const = default;
};
// The node list is empty; nothing was sent.
struct ConnectNoNodes {
  bool operator==(const ConnectNoNodes&) const = default;
};
// The plan gate refused; nothing was sent.
struct ConnectPlanBlocked {
  PlanStatus status;
  bool operator==(const ConnectPlanBlocked&) const = default;
};
// The start failed; the user message is already set.
struct ConnectFailed {
  QString message;
  bool nativeSide = false;  // the runner or the helper refused, not the configuration
  QString code;             // the native failure code, "start_timeout" or "config_error"
  bool operator==(const ConnectFailed&) const = default;
};

using ConnectResult = std::variant<ConnectStarted, ConnectNoNodes, ConnectPlanBlocked, ConnectFailed>;

}  // namespace tarnwick::app
