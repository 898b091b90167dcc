/*
 * Reads the stored switch and loads the node list side by side, then runs one latency round and
 * selects the server that preferredFastestNode returns. The stored read and the pick remember
 * autoFastestGen_ before they wait and give way if it moved, since setAutoFastest raises it. The
 * pick also compares the list and the delays version with what it saw at the start, before it acts
 * on the round's result and again after the selection. Its status line is kept beside the
 * controller's message, so it can be taken back later.
 */
#include "app/connection/startup_pick.h"

#include <algorithm>
#include <utility>

#include "app/base/store.h"
#include "app/connection/auto_node_selection.h"
#include "app/connection/latency_round.h"
#include "app/connection/node_list.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/nodes/kernel_config.h"

namespace tarnwick::app {

std::shared_ptr<StartupPick> StartupPick::create(std::shared_ptr<VpnController> controller,
                                                 std::shared_ptr<NodeList> nodes,
                                                 std::shared_ptr<LatencyRound> latency,
                                                 StartupPickDeps deps) {
  return std::shared_ptr<StartupPick>(new StartupPick(std::move(controller), std::move(nodes),
                                                      std::move(latency), std::move(deps)));
}

StartupPick::StartupPick(std::shared_ptr<VpnController> controller, std::shared_ptr<NodeList> nodes,
                         std::shared_ptr<LatencyRound> latency, StartupPickDeps deps)
    : ctl_(std::move(controller)),
      nodes_(std::move(nodes)),
      latency_(std::move(latency)),
      deps_(std::move(deps)) {}

QCoro::Task<> StartupPick::readAutoFastest() {
  // Holds the object until the coroutine ends, even if the last outside owner lets go during the
  // wait. shared_from_this needs an existing shared_ptr, which create() provides.
  const auto self = shared_from_this();
  const quint64 gen = autoFastestGen_;
  const bool on = co_await Store::getAutoFastest();
  // The user flipped the switch before the stored value came back: theirs
  // is the newer word.
  if (ctl_->disposed() || autoFastestGen_ != gen) co_return;
  autoFastest_ = on;
  ctl_->notify();
}

QCoro::Task<> StartupPick::loadNodesAndAutoSelect() {
  const auto self = shared_from_this();
  QCoro::Task<> reading = readAutoFastest();  // both start now
  QCoro::Task<bool> loading = nodes_->loadNodes();
  // Both results are needed before the pick: until the read is done autoFastest_ is merely its
  // default, true.
  co_await std::move(reading);
  co_await std::move(loading);
  co_await autoSelectFastest();
}

QCoro::Task<> StartupPick::autoSelectFastest() {
  const auto self = shared_from_this();
  // These checks come before autoPickStarted_ is set, so a call refused here, say for an empty
  // list, leaves the pick available.
  if (autoPickStarted_ || ctl_->disposed() || ctl_->userPicked() || ctl_->nodes().isEmpty() ||
      ctl_->connected() || ctl_->busy() || !autoFastest_) {
    co_return;
  }
  // Set before the first wait, so a second call during the round returns at once.
  autoPickStarted_ = true;
  // Holding this copy keeps its buffer alive, so an equal constData() later means the same list,
  // not a reused address. It also keeps best->index valid for the name below.
  const QList<ProxyNode> list = ctl_->nodes();
  const int version = latency_->delaysVersion();
  const quint64 gen = autoFastestGen_;
  const auto moved = [&] {
    return ctl_->disposed() || ctl_->connected() || ctl_->busy() || ctl_->userPicked() ||
           !autoFastest_ || autoFastestGen_ != gen || latency_->delaysVersion() != version ||
           ctl_->nodes().constData() != list.constData();
  };

  say([] { return L().vpnAutoPickTesting(); });
  co_await deps_.runRound();
  if (moved()) {
    withdrawLine();
    co_return;
  }

  const Delays delays = latency_->delays();
  std::function<QString()> line;
  if (const std::optional<FastestNode> best = preferredFastestNode(list, delays)) {
    co_await deps_.select(best->index);
    if (moved()) {
      withdrawLine();
      co_return;
    }
    line = [ms = best->delayMs, name = list[best->index].name] {
      return L().vpnAutoPickedFastest(arg::LatencyMs{ms}, arg::ServerName{name});
    };
  } else {
    const QStringList tags = KernelConfig::tagsFor(list);
    // value() gives 0 for a tag without an entry, so delays of 40, -1 and none count as answered,
    // not answered and not answered.
    const bool anyAnswered = std::any_of(tags.begin(), tags.end(),
                                         [&](const QString& tag) { return delays.value(tag) > 0; });
    // The reason is written out with the line, so both follow the language.
    const std::function<QString()> why = latency_->roundNoDelayWhy();
    line = [anyAnswered, why] {
      return anyAnswered ? L().vpnAutoPickOnlyInfo()
             : why       ? L().vpnNoDelayThisRoundWhy(arg::Reason{why()})
                         : L().vpnNoDelayThisRound();
    };
  }
  say(std::move(line));
}

void StartupPick::say(std::function<QString()> line) {
  line_ = line;
  ctl_->setMessage(std::move(line), MsgKind::other);
}

void StartupPick::withdrawLine() {
  // The line is rendered again and compared with the message, so a message set by someone else
  // since then stays.
  const std::function<QString()> line = std::exchange(line_, nullptr);
  if (line && !ctl_->disposed() && ctl_->message() == line()) ctl_->setMessage(QString(), MsgKind::none);
}

void StartupPick::noteSelected() {
  // A server chosen by hand makes "automatically selected" untrue.
  if (ctl_->userPicked()) withdrawLine();
}

QCoro::Task<> StartupPick::setAutoFastest(bool on) {
  const auto self = shared_from_this();
  if (on == autoFastest_) co_return;
  // The value and the generation change before the store is written, so a running pick sees the
  // switch without waiting for the write.
  autoFastest_ = on;
  ++autoFastestGen_;  // a pick in flight drops its result
  ctl_->notify();
  co_await Store::setAutoFastest(on);
}

}  // namespace tarnwick::app
