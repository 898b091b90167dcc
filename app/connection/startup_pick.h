#pragma once

// The one automatic pick of the fastest server at start: the first node-list
// load, then, when the user's "automatic choice" switch is on, a latency
// round and the choice of its fastest usable server.
//
//   spawn(pick->loadNodesAndAutoSelect(), "load nodes");   // by the controller's start
//   co_await pick->setAutoFastest(false);                 // the settings switch
//
// A controller picks at most once, and never after the user selected a
// server by hand. The pick drops its result when anything it depended on
// changed while the round ran: the controller was disposed or connects, the
// user picked, the switch moved, the delays were invalidated or the list was
// replaced.
//
// Its status line ("testing...", then the server it chose) is read in the
// language on screen whenever it is shown, and goes once it no longer
// holds: when the pick drops its result, and when the user picks a server
// by hand.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace tarnwick::app {

class LatencyRound;
class NodeList;
class VpnController;

struct StartupPickDeps {
  // The latency round (LatencyRound::speedTest); tests drive their own.
  std::function<QCoro::Task<>()> runRound;
  // Selects the server at `index` as an automatic choice, not the user's
  // (VpnController::select with byUser false).
  std::function<QCoro::Task<>(int index)> select;
};

class StartupPick : public std::enable_shared_from_this<StartupPick> {
 public:
  static std::shared_ptr<StartupPick> create(std::shared_ptr<VpnController> controller,
                                             std::shared_ptr<NodeList> nodes,
                                             std::shared_ptr<LatencyRound> latency,
                                             StartupPickDeps deps);

  // Reads the switch and loads the node list at the same time, then picks.
  QCoro::Task<> loadNodesAndAutoSelect();
  // The pick itself; does nothing after the first one began.
  QCoro::Task<> autoSelectFastest();
  // The automatic-choice switch of the nodes and settings pages.
  QCoro::Task<> setAutoFastest(bool on);
  // A server was selected (by the user or by the pick).
  void noteSelected();
  bool autoFastest() const { return autoFastest_; }
  bool autoPickStarted() const { return autoPickStarted_; }

 private:
  StartupPick(std::shared_ptr<VpnController> controller, std::shared_ptr<NodeList> nodes,
              std::shared_ptr<LatencyRound> latency, StartupPickDeps deps);

  QCoro::Task<> readAutoFastest();
  void say(std::function<QString()> line);
  // Takes the pick's line away while it is the controller's message.
  void withdrawLine();

  std::shared_ptr<VpnController> ctl_;
  std::shared_ptr<NodeList> nodes_;
  std::shared_ptr<LatencyRound> latency_;
  StartupPickDeps deps_;

  bool autoPickStarted_ = false;
  bool autoFastest_ = true;
  quint64 autoFastestGen_ = 0;
  std::function<QString()> line_;
};

}  // namespace tarnwick::app
