/*
 * Runs the reminder and the blocked flow as tasks against a stack of dialog routes, with a wall
 * clock the tests can set. A test starts a flow, lets pending work settle and then looks at the
 * top route, since a flow that shows a dialog stays unfinished until that dialog closes. Buttons
 * are found by object name and clicked, after which the task's record holds the result. The stored
 * once-a-day key is read back directly, and the title and body functions are also checked without
 * any dialog.
 */
#include "app/screens/plan_alerts/plan_alert_dialog.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "app/base/store.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/dialog_stack_fixture.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::TaskRecord;
constexpr qint64 kGb = 1073741824;

// With 9 of 10 GB used, 1 GB is left, which the traffic-low body must print as "1.0 GB". The
// expiry time is set in each status, so the expiry line can be tested even where the alert is
// about traffic.
PlanStatus status(PlanAlert alert, bool trusted = true, std::optional<qint64> daysLeft = std::nullopt) {
  PlanStatus s;
  s.alert = alert;
  s.used = 9 * kGb;
  s.total = 10 * kGb;
  s.expiredAt = 1'900'000'000;
  s.daysLeft = daysLeft;
  s.clockTrusted = trusted;
  return s;
}

class PlanAlertDialogTest : public DialogStackFixture {
 protected:
  void SetUp() override {
    DialogStackFixture::SetUp();
    // The fixed date makes the stored key predictable.
    clock_.setWall(QDateTime(QDate(2025, 3, 7), QTime(10, 0)));
  }
  // Returns with the dialog still up if one was shown; the shared record then has no value until
  // the dialog closes. A flow that shows nothing has already finished here.
  std::shared_ptr<TaskRecord<bool>> remind(const PlanStatus& s, PlanAlertDialog::Renew renew = {}) {
    auto record = std::make_shared<TaskRecord<bool>>();
    TaskRecord<bool>::start(PlanAlertDialog::maybeShow(page_, std::move(renew), s), record);
    settle();
    return record;
  }
  // Null means either that no dialog is up or that the top one has no such button.
  GlassDialogAction* action(const char* name) const {
    return stack_.top() ? stack_.top()->findChild<GlassDialogAction*>(QString::fromLatin1(name)) : nullptr;
  }
  // Closes the top dialog with its closing action.
  void close() {
    GlassDialogAction* button = action(PlanAlertDialog::kCloseName);
    // A failed ASSERT leaves only this helper, so the calling test still runs its next lines.
    ASSERT_NE(button, nullptr);
    button->click();
    // The flow resumes after the click, so it has to settle before callers read its record.
    settle();
  }
  QString shownKey() { return run(Store::getRaw(QString::fromLatin1(prefs_keys::kPlanAlertShown))).value_or(QString()); }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
};

TEST_F(PlanAlertDialogTest, TheReminderComesOncePerAlertAndDayAndOnlyTheLastIsRemembered) {
  // The fallback of true makes a missing result fail, so this passes only for a flow that finished
  // with false.
  EXPECT_FALSE(remind(status(PlanAlert::none))->value.value_or(true));
  EXPECT_EQ(shownKey(), QString());  // none touches nothing

  auto low = remind(status(PlanAlert::trafficLow));
  ASSERT_NE(stack_.top(), nullptr);
  EXPECT_EQ(shownKey(), QStringLiteral("trafficLow@2025-3-7"));  // written before it shows
  close();
  EXPECT_TRUE(low->finished && low->value == true);

  EXPECT_FALSE(remind(status(PlanAlert::trafficLow))->value.value_or(true));  // same day
  EXPECT_EQ(stack_.top(), nullptr);

  auto soon = remind(status(PlanAlert::expiringSoon, true, 2));  // another alert: shown
  ASSERT_NE(stack_.top(), nullptr);
  close();
  EXPECT_TRUE(soon->value == true);
  // It is still 7 March, but the expiringSoon key has replaced the trafficLow one, so this alert
  // counts as not shown.
  auto lowAgain = remind(status(PlanAlert::trafficLow));  // only the last key counts
  ASSERT_NE(stack_.top(), nullptr);
  close();
  EXPECT_TRUE(lowAgain->value == true);

  // Only 14 hours and 1 minute after the first setting: the calendar date decides, not 24 elapsed
  // hours.
  clock_.setWall(QDateTime(QDate(2025, 3, 8), QTime(0, 1)));  // next day
  auto tomorrow = remind(status(PlanAlert::trafficLow));
  ASSERT_NE(stack_.top(), nullptr);
  close();
  EXPECT_TRUE(tomorrow->value == true);
}

TEST_F(PlanAlertDialogTest, ASecondReminderWhileOneIsUpReturnsAtOnce) {
  auto first = remind(status(PlanAlert::trafficLow));
  ASSERT_TRUE(PlanAlertDialog::reminderInProgress());
  // A different alert, so the stored day key cannot be what turns it away; only the running flow
  // can.
  auto second = remind(status(PlanAlert::expiringSoon, true, 1));
  EXPECT_TRUE(second->finished);
  EXPECT_FALSE(second->value.value_or(true));
  EXPECT_EQ(stack_.routes().size(), 1);
  close();
  EXPECT_FALSE(PlanAlertDialog::reminderInProgress());
}

TEST_F(PlanAlertDialogTest, ABlockingReminderCannotBeDismissedAndRenewClosesFirst) {
  int renewed = 0;
  // No route count can be -1, so the 0 expected below proves that the callback ran and that the
  // dialog had already left the stack.
  int routesWhenRenewed = -1;
  auto record = remind(status(PlanAlert::trafficExhausted), [&] {
    ++renewed;
    routesWhenRenewed = static_cast<int>(stack_.routes().size());
  });
  ASSERT_NE(stack_.top(), nullptr);
  EXPECT_FALSE(stack_.top()->dismissible());
  QTest::keyClick(stack_.top(), Qt::Key_Escape);
  settle();
  ASSERT_EQ(stack_.routes().size(), 1);
  action(PlanAlertDialog::kRenewName)->click();
  settle();
  EXPECT_EQ(renewed, 1);
  EXPECT_EQ(routesWhenRenewed, 0);
  EXPECT_TRUE(record->value == true);
}

TEST_F(PlanAlertDialogTest, APageGoneBeforeTheDialogGetsNone) {
  delete page_;
  auto record = std::make_shared<TaskRecord<bool>>();
  TaskRecord<bool>::start(PlanAlertDialog::maybeShow(nullptr, {}, status(PlanAlert::trafficLow)), record);
  settle();
  EXPECT_TRUE(record->finished);
  EXPECT_FALSE(record->value.value_or(true));
  EXPECT_TRUE(stack_.routes().isEmpty());
  // A flag left set by this early return would turn away later reminders.
  EXPECT_FALSE(PlanAlertDialog::reminderInProgress());
}

TEST_F(PlanAlertDialogTest, TitlesAndBodiesFollowTheAlertAndTheClock) {
  // An untrusted clock selects the "maybe" texts for expired and expiringSoon. Zero days left has
  // its own "today" body, and no alert gives empty strings.
  const struct {
    PlanStatus s;
    QString title, body;
  } cases[] = {
      {status(PlanAlert::trafficExhausted), L().planAlertTitleExhausted(), L().planAlertBodyExhausted()},
      {status(PlanAlert::expired, true), L().planAlertTitleExpired(), L().planAlertBodyExpired()},
      {status(PlanAlert::expired, false), L().planAlertTitleMaybeExpired(), L().planAlertBodyMaybeExpired()},
      {status(PlanAlert::trafficLow), L().planAlertTitleTrafficLow(),
       L().planAlertBodyTrafficLow(arg::RemainingData{QStringLiteral("1.0 GB")})},
      {status(PlanAlert::expiringSoon, true, 3), L().planAlertTitleExpiring(),
       L().planAlertBodyExpiring(arg::DaysLeft{3})},
      {status(PlanAlert::expiringSoon, true, 0), L().planAlertTitleExpiring(), L().planAlertBodyExpiringToday()},
      {status(PlanAlert::expiringSoon, false), L().planAlertTitleMaybeExpiring(),
       L().planAlertBodyMaybeExpiring()},
      {status(PlanAlert::none), QString(), QString()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlanAlertDialog::reminderTitle(c.s), c.title) << planAlertName(c.s.alert).toStdString();
    EXPECT_EQ(PlanAlertDialog::reminderBody(c.s), c.body) << planAlertName(c.s.alert).toStdString();
  }
  // No allowance known: no usage line, and low traffic counts what is left as 0.
  PlanStatus unknown = status(PlanAlert::trafficLow);
  // Used stays at 9 GB, so a plain total minus used would be negative; the body must show 0.0 GB
  // instead.
  unknown.total = 0;
  EXPECT_EQ(PlanAlertDialog::reminderBody(unknown),
            L().planAlertBodyTrafficLow(arg::RemainingData{QStringLiteral("0.0 GB")}));
  auto record = remind(unknown);
  ASSERT_NE(stack_.top(), nullptr);
  EXPECT_EQ(stack_.top()->findChild<TextLabel*>(QStringLiteral("planAlertUsage")), nullptr);
  EXPECT_NE(stack_.top()->findChild<TextLabel*>(QStringLiteral("planAlertExpireAt")), nullptr);
}

TEST_F(PlanAlertDialogTest, TheBlockedDialogIsSingleFlightAndUndismissable) {
  auto first = std::make_shared<TaskRecord<void>>();
  TaskRecord<void>::start(PlanAlertDialog::showBlocked(page_, {}, status(PlanAlert::expired)), first);
  settle();
  auto second = std::make_shared<TaskRecord<void>>();
  // Same status and page as the first call, so only the flow already running can end this one
  // early.
  TaskRecord<void>::start(PlanAlertDialog::showBlocked(page_, {}, status(PlanAlert::expired)), second);
  settle();
  EXPECT_TRUE(second->finished);
  ASSERT_EQ(stack_.routes().size(), 1);
  // The route hosts the dialog's frame as a child, so the title is read from the GlassDialog
  // inside it.
  EXPECT_EQ(stack_.top()->findChild<GlassDialog*>()->title()->text(), L().planAlertTitleExpired());
  EXPECT_EQ(action(PlanAlertDialog::kRenewName), nullptr);  // no renew action given
  EXPECT_FALSE(stack_.top()->dismissible());
  QTest::keyClick(stack_.top(), Qt::Key_Escape);
  settle();
  ASSERT_EQ(stack_.routes().size(), 1);
  EXPECT_EQ(action(PlanAlertDialog::kCloseName)->text(), L().confirm());
  close();
  EXPECT_TRUE(first->finished);
  EXPECT_FALSE(PlanAlertDialog::blockedInProgress());
}

}  // namespace
}  // namespace tarnwick::app
