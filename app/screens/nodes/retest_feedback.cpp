/*
 * Both actions first ask the connection why they cannot run and show that answer instead of
 * starting. Otherwise they await the request and then report what is left to say, if anything. The
 * widget is held through a guarded pointer meanwhile, so losing it costs the dialog, not the
 * request.
 */
#include "app/screens/nodes/retest_feedback.h"

#include <QPointer>

#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/screens/home/cards/info_cards.h"

namespace tarnwick::app {
namespace {

// Shows `body` under `title` while `context` lives. The dialog's task is
// awaited by name: temporaries inside a co_await expression are destroyed
// twice by GCC 12.
QCoro::Task<> tell(QPointer<QWidget> context, QString title, QString body) {
  if (!context) co_return;
  // The body goes before the title here, the reverse of tell(); both are QString, so a swap would
  // still compile.
  QCoro::Task<> shown = showInfoDialog(context.data(), std::move(body), std::move(title));
  co_await shown;
}

}  // namespace

QCoro::Task<> retestWithFeedback(QWidget* context, std::shared_ptr<ScreenConnection> connection,
                                 int index) {
  // Taken before the first co_await, while `context` is still valid; the raw pointer is not used
  // after this.
  const QPointer<QWidget> shown(context);
  const QString title = L().homeCannotTestNow();
  if (const auto blocked = connection->retestBlockedReason(index)) {
    QCoro::Task<> told = tell(shown, title, *blocked);
    co_await told;
    co_return;
  }
  QCoro::Task<std::optional<QString>> retest = connection->retestOne(index);
  const std::optional<QString> note = co_await retest;
  if (!note) co_return;
  QCoro::Task<> told = tell(shown, title, *note);
  co_await told;
}

QCoro::Task<> speedTestWithFeedback(QWidget* context,
                                    std::shared_ptr<ScreenConnection> connection) {
  const QPointer<QWidget> shown(context);
  if (const auto blocked = connection->speedTestBlockedReason()) {
    QCoro::Task<> told = tell(shown, L().homeCannotTestNow(), *blocked);
    co_await told;
    co_return;
  }
  QCoro::Task<> round = connection->speedTest();
  co_await round;
  // Read only once the round has ended: 3 opens the dialog with 3, 0 ends silently.
  const int waiting = connection->linesNotInRunning();
  if (waiting <= 0) co_return;
  QCoro::Task<> told = tell(shown, L().homeSpeedTestPartialTitle(),
                            L().vpnSpeedTestNextConn(arg::ChangedServers{waiting}));
  co_await told;
}

QCoro::Task<> whileHolding(std::shared_ptr<ScreenConnection> connection, QCoro::Task<> step) {
  co_await std::move(step);
  // The coroutine's own copy keeps the connection alive across the wait, so this release must stay
  // after it.
  connection.reset();
}

}  // namespace tarnwick::app
