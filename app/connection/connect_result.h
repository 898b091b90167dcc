#pragma once

// What a connect request ends in and the kinds of the connection's
// message line. A connect refused for the plan carries the plan status.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <variant>

#include "app/panel/plan_status.h"

namespace tarnwick::app {

// The kind of the user message line; an empty message always has kind none.
enum class MsgKind { none, connecting, connected, failed, autoReconnect, proxyHijacked, other };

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
