#pragma once

// Small helpers shared by the gateway's tests. Include from tests only.

#include <QCoro/QCoroTask>
#include <QStringList>
#include <memory>
#include <optional>
#include <ostream>

#include "app/base/diag_log.h"
#include "app/net/net_client.h"

namespace tarnwick::app {

inline void PrintTo(const StatusBody& r, std::ostream* os) {
  *os << "(" << r.status << ", \"" << r.body.toStdString() << "\")";
}

// The gateway's diagnostic lines ("网关: ..."), without their time stamps.
inline QStringList gatewayLogLines() {
  QStringList out;
  for (const QString& line : DiagLog::lines()) {
    const QString text = line.mid(line.indexOf(QStringLiteral("] ")) + 2);
    if (text.startsWith(QStringLiteral("网关"))) out.append(text);
  }
  return out;
}

// Runs a task to its end while the test moves the clock.
template <typename T>
class Running {
 public:
  explicit Running(QCoro::Task<T> task) : out_(std::make_shared<std::optional<T>>()) {
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
      out->emplace(co_await t);
    }(std::move(task), out_);
  }
  bool done() const { return out_->has_value(); }
  const T& value() const { return out_->value(); }

 private:
  std::shared_ptr<std::optional<T>> out_;
};

}  // namespace tarnwick::app
