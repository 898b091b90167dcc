#pragma once

// The latency actions of the server lists with what they tell the user: a
// retest of one server, and a latency round over all of them. A retest or
// round the connection refuses shows its reason; a retest that ends with a
// note shows the note; a round that could not measure servers missing from
// the running connection says how many. Dialogs go on the root page stack,
// above a sheet that is open.

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "app/base/node.h"

namespace tarnwick::app {

class ScreenConnection;

// Retests server `index`; says why no retest ran. Nothing is shown once
// `context` is gone.
QCoro::Task<> retestWithFeedback(QWidget* context, std::shared_ptr<ScreenConnection> connection,
                                 int index);

// Runs a latency round; says why none ran, and afterwards how many servers
// wait for the next connection. Nothing is shown once `context` is gone.
QCoro::Task<> speedTestWithFeedback(QWidget* context,
                                    std::shared_ptr<ScreenConnection> connection);

// Awaits `step`, a request of `connection`, holding the connection so the
// request never outlives it (the page that started it may go first).
QCoro::Task<> whileHolding(std::shared_ptr<ScreenConnection> connection, QCoro::Task<> step);

// The region codes of a node list, worked out again only for another list
// (the list is held, so a new list never takes the old one's place).
class RegionCodesCache {
 public:
  const QStringList& codesFor(const QList<ProxyNode>& nodes);
  // The list the codes belong to: the same object until the list changes.
  const void* identity() const { return nodes_.constData(); }

 private:
  QList<ProxyNode> nodes_;
  QStringList codes_;
  bool made_ = false;
};

}  // namespace tarnwick::app
