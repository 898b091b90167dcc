/*
 * Works out what one tick should show from the core's reported state, and turns two counter
 * readings into traffic rates. The decision holds no state: it starts from the caller's current
 * status and message and overrides what the reading contradicts. The meter does hold state, so
 * each reading is measured against the one before it.
 */
#include "app/connection/fast_tick.h"

#include "app/l10n/app_loc.h"

namespace tarnwick::app {

FastTickView fastTickDecision(const FastTickInput& in) {
  FastTickView view{false, in.status, in.message, QString(), in.kind};
  if (in.busy) {
    view.unchanged = true;
    return view;
  }
  if (in.running) {
    view.status = QStringLiteral("connected");
    if (in.kind == MsgKind::connecting || in.kind == MsgKind::failed) {
      view.message = L().connected();
      view.kind = MsgKind::connected;
    }
    // Checked after the step above, so a lost proxy replaces whatever message was there.
    if (!in.proxyIsOurs) {
      view.message = L().vpnFastProxyHijacked();
      view.kind = MsgKind::proxyHijacked;
    } else if (in.kind == MsgKind::proxyHijacked) {
      view.message = L().connected();
      view.kind = MsgKind::connected;
    }
    return view;
  }
  view.status = QStringLiteral("disconnected");
  // Failed and other messages stay, so the reason for a failure can still be read.
  if (in.kind == MsgKind::connected || in.kind == MsgKind::connecting ||
      in.kind == MsgKind::proxyHijacked) {
    view.message.clear();
    view.kind = MsgKind::none;
  }
  // Comes after the clearing so that its message wins.
  if (in.ranBefore && !in.stopAsked) {
    view.message = L().vpnFastKernelGone();
    view.kind = MsgKind::failed;
    view.logLine = QStringLiteral("快速模式:内核意外退出");
  }
  return view;
}

std::optional<TrafficRateMeter::Rates> TrafficRateMeter::add(qint64 upTotal, qint64 downTotal,
                                                             qint64 nowMs) {
  const std::optional<qint64> previousAt = lastAt_;
  const qint64 previousUp = lastUp_;
  const qint64 previousDown = lastDown_;
  // Stored before the early returns, so a rejected reading still becomes the next base.
  lastUp_ = upTotal;
  lastDown_ = downTotal;
  lastAt_ = nowMs;
  if (!previousAt) return std::nullopt;
  const qint64 elapsed = nowMs - *previousAt;
  if (elapsed <= 0 || upTotal < previousUp || downTotal < previousDown) return std::nullopt;
  // Counters come from the core: growth too large to count has no rate.
  const auto rate = [elapsed](qint64 total, qint64 previous) -> std::optional<qint64> {
    qint64 grown = 0;
    qint64 scaled = 0;
    if (__builtin_sub_overflow(total, previous, &grown) ||
        __builtin_mul_overflow(grown, qint64{1000}, &scaled)) {
      return std::nullopt;
    }
    // Growth of 998 bytes in 333 ms gives 998000 / 333 = 2996.
    return scaled / elapsed;
  };
  const std::optional<qint64> up = rate(upTotal, previousUp);
  const std::optional<qint64> down = rate(downTotal, previousDown);
  if (!up || !down) return std::nullopt;
  return Rates{*up, *down};
}

}  // namespace tarnwick::app
