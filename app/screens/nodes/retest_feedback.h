#pragma once

// The latency actions of the server lists with what they tell the user: a
// retest of one server, and a latency round over all of them. A retest or
// round the connection refuses shows its reason; a retest that ends with a
// note shows the note; a round that could not measure servers missing from
// the running connection says how many. Dialogs go on the root page stack,
// above a sheet that is open.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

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

}  // namespace tarnwick::app
