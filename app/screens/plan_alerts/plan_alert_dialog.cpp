/*
 * Shows two dialogs about a plan's traffic and expiry: a reminder held back once it has been shown
 * for the day, and a notice for a blocked connection. Both are built from one PlanStatus by the
 * same helpers for content and buttons, and both end when their route is popped. The reminder
 * first compares a day key with the stored one and writes the new key before it opens; the notice
 * neither reads nor writes it. Each flow has its own flag, so it runs once at a time but does not
 * hold up the other.
 */
#include "app/screens/plan_alerts/plan_alert_dialog.h"

#include <QDateTime>
#include <QPointer>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/panel/plan_format.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// Shared by all callers and held across waits. They are plain bools without a lock, so both flows
// must run on the same thread.
bool reminderRunning = false;
bool blockedRunning = false;

// Sets a flow's flag for as long as the flow runs, failures included.
class FlowFlag {
 public:
  // Does not look at the old value: callers test the flag first, since a second holder would clear
  // it while the first still runs.
  explicit FlowFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlowFlag() { flag_ = false; }
  FlowFlag(const FlowFlag&) = delete;
  FlowFlag& operator=(const FlowFlag&) = delete;

 private:
  bool& flag_;
};

// The day follows the scheduler's clock, not QDate::currentDate(), and changes at local midnight.
QDate localToday() { return QDateTime::fromMSecsSinceEpoch(scheduler().wallMs()).toLocalTime().date(); }

// Takes seconds since the epoch; 1741309500 gives 2025-03-07 where local time is UTC.
QString expiryDate(qint64 expiredAt) {
  const QDate date = QDateTime::fromSecsSinceEpoch(expiredAt).toLocalTime().date();
  return QStringLiteral("%1-%2-%3")
      .arg(date.year())
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'));
}

TextLabel* smallLine(const QString& text) {
  auto* line = new TextLabel(text, TextStyle{12});
  line->setColour([] { return QColor::fromRgba(kPalette().inkSoft); });
  line->setMaxLines(2);
  return line;
}

// The body, then the usage line and the expiry line when they apply.
QWidget* dialogContent(const QString& body, const PlanStatus& status, bool withExpiry) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(GlassDialog::text(body));
  const bool usage = status.total > 0;
  // The presence test comes first because the others read the value. Zero, negative and too large
  // times get no line.
  const bool expiry = withExpiry && status.expiredAt && *status.expiredAt > 0 &&
                      *status.expiredAt <= 253402300799;
  if (usage || expiry) column->addSpacing(12);
  if (usage) {
    auto* line = smallLine(L().planAlertUsage(arg::UsedData{formatPlanGb(status.used)},
                                              arg::TotalData{formatPlanGb(status.total)}));
    line->setObjectName(QStringLiteral("planAlertUsage"));
    column->addWidget(line);
  }
  if (expiry) {
    if (usage) column->addSpacing(4);
    auto* line = smallLine(L().planAlertExpireAt(arg::ExpiryDate{expiryDate(*status.expiredAt)}));
    line->setObjectName(QStringLiteral("planAlertExpireAt"));
    column->addWidget(line);
  }
  return content;
}

// The actions: the closing one, then renew (primary) when there is a renew
// action; renew closes first and runs after.
QList<QWidget*> actions(OverlayRoute* route, const QString& closeLabel,
                        const PlanAlertDialog::Renew& onRenew) {
  QList<QWidget*> out;
  auto* close = new GlassDialogAction(closeLabel, [route] { route->pop(); });
  close->setObjectName(QString::fromLatin1(PlanAlertDialog::kCloseName));
  out << close;
  if (onRenew) {
    auto* renew = new GlassDialogAction(L().planAlertRenew(), [route, onRenew] {
      route->pop();
      onRenew();
    }, true);
    renew->setObjectName(QString::fromLatin1(PlanAlertDialog::kRenewName));
    out << renew;
  }
  return out;
}

QString logLine(const PlanStatus& status) {
  QString line = QStringLiteral("套餐提醒: 弹窗 ") + planAlertName(status.alert);
  if (!status.clockTrusted) line += QStringLiteral("(时钟未确认)");
  line += QStringLiteral("(已用 ") + formatPlanGb(status.used) + u'/' + formatPlanGb(status.total);
  // The number of days depends on the clock, so it is logged only when the clock is trusted.
  if (status.clockTrusted && status.daysLeft) {
    line += QStringLiteral(",剩 ") + QString::number(*status.daysLeft) + QStringLiteral(" 天");
  }
  return line + u')';
}

}  // namespace

// True from before the store is read until the dialog closes, so also while nothing is on screen
// yet.
bool PlanAlertDialog::reminderInProgress() { return reminderRunning; }
bool PlanAlertDialog::blockedInProgress() { return blockedRunning; }

QString PlanAlertDialog::reminderTitle(const PlanStatus& status) {
  switch (status.alert) {
    case PlanAlert::trafficExhausted: return L().planAlertTitleExhausted();
    case PlanAlert::expired:
      // The expiry alerts depend on the clock and have a second, more careful wording for an
      // untrusted one; the traffic alerts need none.
      return status.clockTrusted ? L().planAlertTitleExpired() : L().planAlertTitleMaybeExpired();
    case PlanAlert::trafficLow: return L().planAlertTitleTrafficLow();
    case PlanAlert::expiringSoon:
      return status.clockTrusted ? L().planAlertTitleExpiring() : L().planAlertTitleMaybeExpiring();
    case PlanAlert::none: break;
  }
  return {};
}

QString PlanAlertDialog::reminderBody(const PlanStatus& status) {
  switch (status.alert) {
    case PlanAlert::trafficExhausted: return L().planAlertBodyExhausted();
    case PlanAlert::expired:
      return status.clockTrusted ? L().planAlertBodyExpired() : L().planAlertBodyMaybeExpired();
    case PlanAlert::trafficLow:
      return L().planAlertBodyTrafficLow(arg::RemainingData{formatPlanGb(status.remaining().value_or(0))});
    case PlanAlert::expiringSoon:
      // Tested before daysLeft, so an untrusted clock never leads to a day count. With a trusted
      // one, 3 names three days, while 0 or no value gives the text for today.
      if (!status.clockTrusted) return L().planAlertBodyMaybeExpiring();
      if (status.daysLeft && *status.daysLeft > 0) {
        return L().planAlertBodyExpiring(arg::DaysLeft{*status.daysLeft});
      }
      return L().planAlertBodyExpiringToday();
    case PlanAlert::none: break;
  }
  return {};
}

GlassDialog* PlanAlertDialog::buildReminder(OverlayRoute* route, const PlanStatus& status, Renew onRenew) {
  // The expiry line is left out only for a traffic alert under an untrusted clock; an expiry alert
  // keeps it even then.
  const bool withExpiry = status.clockTrusted || status.alert == PlanAlert::expired ||
                          status.alert == PlanAlert::expiringSoon;
  auto* dialog = new GlassDialog(reminderTitle(status), dialogContent(reminderBody(status), status, withExpiry),
                                 actions(route, L().planAlertNotToday(), onRenew));
  dialog->setObjectName(QStringLiteral("planAlertReminder"));
  return dialog;
}

GlassDialog* PlanAlertDialog::buildBlocked(OverlayRoute* route, const PlanStatus& status, Renew onRenew) {
  // Every alert other than expired gets the exhausted texts, so callers should pass only a status
  // that blocks.
  const bool expired = status.alert == PlanAlert::expired;
  auto* dialog = new GlassDialog(expired ? L().planAlertTitleExpired() : L().planAlertTitleExhausted(),
                                 dialogContent(expired ? L().planBlockExpired() : L().planBlockExhausted(),
                                               status, false),
                                 actions(route, L().confirm(), onRenew));
  dialog->setObjectName(QStringLiteral("planAlertBlocked"));
  return dialog;
}

// The status is held by reference across the wait, so the caller must keep it alive, as
// maybeShow() does with its own copy. A missing or different key counts as not shown.
QCoro::Task<bool> PlanAlertDialog::alreadyShownToday(const PlanStatus& status) {
  const std::optional<QString> shown =
      co_await Store::getRaw(QString::fromLatin1(prefs_keys::kPlanAlertShown));
  co_return shown && *shown == status.dayKey(localToday());
}

QCoro::Task<> PlanAlertDialog::markShownToday(const PlanStatus& status) {
  co_await Store::setRaw(QString::fromLatin1(prefs_keys::kPlanAlertShown), status.dayKey(localToday()));
}

QCoro::Task<bool> PlanAlertDialog::maybeShow(QWidget* context, Renew onRenew, PlanStatus status) {
  if (status.alert == PlanAlert::none || reminderRunning) co_return false;
  // Taken before the first wait, so a second call made during the store read returns false instead
  // of opening another dialog.
  const FlowFlag running(reminderRunning);
  const QPointer<QWidget> page(context);
  if (co_await alreadyShownToday(status)) {
    DiagLog::add(QStringLiteral("套餐提醒: ") + planAlertName(status.alert) +
                 QStringLiteral(" 今天已经提醒过,不重复弹"));
    co_return false;
  }
  if (!page) co_return false;
  // Written before the dialog opens, so closing the app with it on screen does not bring the same
  // reminder back that day.
  co_await markShownToday(status);
  if (!page) co_return false;
  DiagLog::add(logLine(status));
  const RouteBuilder builder = [status, onRenew](OverlayRoute* route) {
    return buildReminder(route, status, onRenew);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(page, builder, !status.blocked());
  // Waits for the dialog to close, which keeps the flag set until then. The answer is dropped
  // because both buttons pop without a value.
  co_await shown;
  co_return true;
}

QCoro::Task<> PlanAlertDialog::showBlocked(QWidget* context, Renew onRenew, PlanStatus status) {
  if (blockedRunning) co_return;
  const FlowFlag running(blockedRunning);
  const QPointer<QWidget> page(context);
  DiagLog::add(QStringLiteral("套餐提醒: 连接被拦,弹说明框 ") + planAlertName(status.alert));
  // Comes after the log line, so a blocked connection is recorded even when there is no page to
  // show the dialog on.
  if (!page) co_return;
  const RouteBuilder builder = [status, onRenew](OverlayRoute* route) {
    return buildBlocked(route, status, onRenew);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(page, builder, false);
  co_await shown;
}

}  // namespace tarnwick::app
