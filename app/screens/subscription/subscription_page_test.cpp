/*
 * Drives the subscription page against a scripted account source, a fake connection and a test
 * clock. The fixture builds and shows the page, and that first show starts a background load whose
 * two panel requests stay open until the test completes them. A test then settles those answers,
 * pulls, clicks or moves the clock, lets the coroutines run with clock.settle(), and checks the
 * widgets, the recorded calls and the current toast. Because requests never settle by themselves,
 * a test can look at the page in the middle of a load. Teardown closes whatever is still open
 * before the page is deleted.
 */
#include "app/screens/subscription/subscription_page.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/panel/plan_format.h"
#include "app/screens/subscription/subscription_cards.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/logged_lines.h"
#include "app/testing/motion_fixture.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/page_header.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "app/ui/tokens.h"
#include "testing/started_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kGiB = 1073741824LL;

// Amounts are given in GiB and stored in bytes, so planRecord(10, 100) has used = 10737418240. The
// name, expiry and plan id are filled in as well; a test that needs them missing clears them
// afterwards.
AirportSession planRecord(qint64 usedGiB, qint64 totalGiB, std::optional<qint64> planId = 7) {
  AirportSession s;
  s.planName = QStringLiteral("Pro");
  s.used = usedGiB * kGiB;
  s.total = totalGiB * kGiB;
  s.expiredAt = 1767225600;  // 2026-01-01
  s.planId = planId;
  s.planIdKnown = true;
  return s;
}

// The panel's answers, held until the test settles them.
struct ScriptedAnswers {
  QStringList calls;  // "refresh bg", "refresh fg", "userInfo bg", ...
  // Entry i belongs to the i-th refresh call. Copies of a Completion share their state: completing
  // the entry here resumes the coroutine that awaits its own copy.
  QList<Completion<std::optional<AirportSession>>> refreshes;
  QList<Completion<std::optional<UserInfo>>> infos;
  QString email = QStringLiteral("stored@example.com");
  std::optional<AirportSession> stored;
  qint64 nodesAt = 0;

  // The lambdas keep a pointer to this object, so it must outlive the page that holds them. The
  // three read functions return without waiting, which lets the stored values appear while the
  // panel requests are still open.
  SubscriptionSource source() {
    SubscriptionSource s;
    s.readEmail = [this]() -> QCoro::Task<QString> { co_return email; };
    s.readSession = [this]() -> QCoro::Task<std::optional<AirportSession>> { co_return stored; };
    s.readNodesUpdatedAt = [this]() -> QCoro::Task<qint64> { co_return nodesAt; };
    // The call is logged and its completion queued before the coroutine suspends, so a test finds
    // both as soon as the request has started.
    s.refresh = [this](bool bg) -> QCoro::Task<std::optional<AirportSession>> {
      calls.append(bg ? QStringLiteral("refresh bg") : QStringLiteral("refresh fg"));
      Completion<std::optional<AirportSession>> answer;
      refreshes.append(answer);
      co_return co_await answer;
    };
    s.userInfo = [this](bool bg) -> QCoro::Task<std::optional<UserInfo>> {
      calls.append(bg ? QStringLiteral("userInfo bg") : QStringLiteral("userInfo fg"));
      Completion<std::optional<UserInfo>> answer;
      infos.append(answer);
      co_return co_await answer;
    };
    return s;
  }
  // Settles the oldest open load: the record (or none) and no user details.
  void answer(std::optional<AirportSession> record) {
    // Stops after the first open request, so one call settles at most one refresh and one user
    // details request. The two lists are searched separately: if no refresh is open, the user
    // details are still settled.
    for (auto& r : refreshes) {
      if (r.isDone()) continue;
      r.complete(record);
      break;
    }
    for (auto& i : infos) {
      if (i.isDone()) continue;
      i.complete(std::nullopt);
      break;
    }
  }
};

class SubscriptionPageTest : public MotionFixture {
 protected:
  void SetUp() override {
    setReduced(true);
    DiagLog::setTestMode(true);
    fake->state.nodes = FakeVpnController::someNodes(4);
  }
  void TearDown() override {
    // Let every open request end before the page and the answers go: a
    // load whose refresh failed at once still has its user details open.
    const auto open = [](const auto& requests) {
      return std::any_of(requests.begin(), requests.end(),
                         [](const auto& c) { return !c.isDone(); });
    };
    while (open(answers.refreshes) || open(answers.infos)) answers.answer(std::nullopt);
    // The page goes while the answers, the tick and the fake are still alive, since it holds
    // pointers into the fixture. A test that never called make() leaves this null, which delete
    // accepts.
    delete page;
    MotionFixture::TearDown();
  }

  // Returns with the first background load already started, so a test that wants a quiet page must
  // settle that load first. Without withUpdate the page gets no server update function, as for a
  // brand without a panel.
  SubscriptionPage* make(bool withUpdate = true, int width = 1000) {
    SubscriptionPageDeps deps;
    deps.config.appName = QStringLiteral("Tarnwick");
    deps.config.airportName = QStringLiteral("Harbour Lines");
    deps.enterTick = &tick;
    deps.connection = fake;
    if (withUpdate) {
      deps.onUpdateSub = [this]() -> QCoro::Task<> {
        ++updates;
        // Moves the stored time from 0 to a real stamp, so the sync card can show the new time
        // only if the page reads it again after the update.
        answers.nodesAt = 1767225600000LL;
        co_return;
      };
    }
    deps.onRenew = [this](QWidget*, qint64 planId, PageToast toast) -> QCoro::Task<> {
      renewed.append(planId);
      // Holds the renewal open until the test completes the gate. renewFails is read after this
      // point, so a test may still set it while the renewal is running.
      co_await renewGate;
      // Toasts before the possible throw, so a failing renewal still has a message that must reach
      // the page.
      toast(QStringLiteral("renewed"), false, true);
      if (renewFails) throw std::runtime_error("renew broke");
    };
    deps.onGoPlans = [this] { ++goPlans; };
    deps.onGoOrders = [this] { ++goOrders; };
    deps.source = answers.source();
    // Runs after the defaults are in place and before the page takes them, so it can replace any
    // of them. It must be set before make().
    if (tweak) tweak(deps);
    page = new SubscriptionPage(std::move(deps));
    page->resize(width, 900);
    page->show();
    clock.settle();
    return page;
  }

  std::optional<ToastMsg> toastNow() const { return page->toaster()->current(); }

  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
  Observable<int> tick{0};
  ScriptedAnswers answers;
  SubscriptionPage* page = nullptr;
  int updates = 0, goPlans = 0, goOrders = 0;
  QList<qint64> renewed;
  Completion<> renewGate;
  bool renewFails = false;
  std::function<void(SubscriptionPageDeps&)> tweak;
};

TEST_F(SubscriptionPageTest, FirstShowLoadsInTheBackgroundAndShowsTheStoredRecordAtOnce) {
  answers.stored = planRecord(10, 100);
  make();
  EXPECT_EQ(answers.calls, (QStringList{"refresh bg", "userInfo bg"}));
  EXPECT_TRUE(page->loading());
  EXPECT_TRUE(page->refreshButton()->busy());
  EXPECT_EQ(page->trafficCard()->planLine(), "Pro");
  EXPECT_EQ(page->accountCard()->emailLabel()->text(), "stored@example.com");
  answers.answer(planRecord(20, 100));
  clock.settle();
  EXPECT_FALSE(page->loading());
  EXPECT_FALSE(page->refreshButton()->busy());
  EXPECT_TRUE(page->trafficCard()->figure().startsWith("20.0GB / "));
  // A background load says nothing.
  EXPECT_FALSE(toastNow().has_value());
}

// The pull joins the background load. As that load returned a record, no foreground request
// follows, yet the pull still gives its own success toast.
TEST_F(SubscriptionPageTest, PullingDuringABackgroundLoadThatBroughtSomethingTakesItsResult) {
  make();
  const auto pull = tarnwick::testing::startTask(page->manualRefresh());
  clock.settle();
  answers.answer(planRecord(1, 10));
  clock.settle();
  EXPECT_EQ(answers.calls, (QStringList{"refresh bg", "userInfo bg"}));
  ASSERT_TRUE(toastNow().has_value());
  EXPECT_EQ(*toastNow(), (ToastMsg{L().meRefreshDone(), ToastKind::success}));
}

TEST_F(SubscriptionPageTest, PullingDuringABackgroundLoadThatFailedRunsAForegroundLoadThatDecides) {
  make();
  const auto pull = tarnwick::testing::startTask(page->manualRefresh());
  clock.settle();
  // Settling the joined load with nothing makes the pull start its own. The toast has to wait for
  // that second load, which is why none is expected until the next answer.
  answers.answer(std::nullopt);  // the background load: nothing
  clock.settle();
  EXPECT_EQ(answers.calls,
            (QStringList{"refresh bg", "userInfo bg", "refresh fg", "userInfo fg"}));
  EXPECT_FALSE(toastNow().has_value());
  EXPECT_TRUE(page->loading());
  answers.answer(std::nullopt);
  clock.settle();
  ASSERT_TRUE(toastNow().has_value());
  EXPECT_EQ(*toastNow(), (ToastMsg{L().meRefreshFailed(), ToastKind::error}));
  EXPECT_FALSE(page->loading());
}

TEST_F(SubscriptionPageTest, TwoPullsShareOneForegroundLoadAndBothToast) {
  make();
  // Closes the first load so that the pulls have no background load to join; otherwise the
  // recorded calls would mix both kinds.
  answers.answer(std::nullopt);  // the first show's load
  clock.settle();
  answers.calls.clear();
  const auto first = tarnwick::testing::startTask(page->manualRefresh());
  const auto second = tarnwick::testing::startTask(page->manualRefresh());
  clock.settle();
  EXPECT_EQ(answers.calls, (QStringList{"refresh fg", "userInfo fg"}));
  EXPECT_FALSE(first->finished);
  answers.answer(planRecord(1, 10));
  clock.settle();
  EXPECT_TRUE(first->finished && second->finished);
  EXPECT_EQ(answers.calls.size(), 2);
  ASSERT_TRUE(toastNow().has_value());
  EXPECT_EQ(*toastNow(), (ToastMsg{L().meRefreshDone(), ToastKind::success}));
}

// The first show counts as a refresh, so the gap runs from there: entering at once or after 29 s
// starts nothing, while one second more reaches the 30 s and starts the second load. The limit
// itself is enough.
TEST_F(SubscriptionPageTest, EnteringTheTabRefreshesAtMostEveryThirtySeconds) {
  make();
  answers.answer(std::nullopt);
  clock.settle();
  tick.set(1);
  clock.settle();
  EXPECT_EQ(answers.calls.count("refresh bg"), 1);  // the first show's only
  clock.advance(29s);
  tick.set(2);
  clock.settle();
  EXPECT_EQ(answers.calls.count("refresh bg"), 1);
  clock.advance(1s);
  tick.set(3);
  clock.settle();
  EXPECT_EQ(answers.calls.count("refresh bg"), 2);
  // While that load runs, entering again starts none (and does not restart
  // the gap).
  clock.advance(40s);
  // 40 s is well past the gap, so it is the unanswered load that holds this entry back.
  tick.set(4);
  clock.settle();
  EXPECT_EQ(answers.calls.count("refresh bg"), 2);
}

TEST_F(SubscriptionPageTest, UserDetailsThatNeverComeAreGivenUpAfterTwentyFiveSeconds) {
  make();
  // The refresh is answered and the user details are left open, so the page keeps loading for
  // their sake. After 25 s it goes on with the record alone, whose plan is 9.
  answers.refreshes[0].complete(planRecord(3, 10, 9));
  clock.settle();
  EXPECT_TRUE(page->loading());
  clock.advance(25s);
  EXPECT_FALSE(page->loading());
  EXPECT_EQ(page->currentPlanId(), 9);
  answers.infos[0].complete(std::nullopt);
}

TEST_F(SubscriptionPageTest, UserDetailsWinForTheEmailAndThePlan) {
  answers.stored = planRecord(3, 10, 9);
  make();
  UserInfo info;
  info.email = QStringLiteral("live@example.com");
  info.planId = 12;
  answers.refreshes[0].complete(std::nullopt);
  answers.infos[0].complete(info);
  clock.settle();
  EXPECT_EQ(page->accountCard()->emailLabel()->text(), "live@example.com");
  EXPECT_EQ(page->currentPlanId(), 12);
}

TEST_F(SubscriptionPageTest, AFailingLoadIsLoggedAndEndsLoading) {
  tweak = [](SubscriptionPageDeps& deps) {
    deps.source.refresh = [](bool) -> QCoro::Task<std::optional<AirportSession>> {
      throw std::runtime_error("panel gone");
      // Never reached, but a co_return makes this lambda a coroutine. Without it the exception
      // would leave the call itself instead of coming out of the awaited task.
      co_return std::nullopt;
    };
  };
  make();
  const auto pull = tarnwick::testing::startTask(page->manualRefresh());
  answers.answer(std::nullopt);
  clock.settle();
  ASSERT_TRUE(pull->finished);
  EXPECT_FALSE(page->loading());
  EXPECT_EQ(toastNow()->text, L().meRefreshFailed());
  // The exception's text ends the logged line, and the whole line has to match.
  EXPECT_TRUE(loggedLines().contains(QStringLiteral("「我的」页刷新失败:panel gone")))
      << loggedLines().join('\n').toStdString();
}

TEST_F(SubscriptionPageTest, TrafficCardByRecord) {
  make();
  struct Case {
    const char* name;
    std::optional<AirportSession> record;
    bool shows;
    QString plan;
    QString used;
    QString remaining;
    QString expire;
    bool warn;
  };
  // No plan is told by an id of 0 with an empty name and no expiry, unlike a missing record: the
  // card still shows its figures, with a dash for the date.
  AirportSession none = planRecord(0, 0);
  none.planName.clear();
  none.planId = 0;  // the panel says: no plan
  none.expiredAt.reset();
  // A total of 0 must give 0.0%, not a division by zero; the plan's name and date stay.
  AirportSession zero = planRecord(0, 0);
  AirportSession unnamed = planRecord(89, 100);
  unnamed.planName.clear();
  const Case cases[] = {
      {"no record", std::nullopt, false, {}, {}, {}, {}, false},
      {"no plan", none, true, L().mePlanNone(), L().meStatUsed() + " 0.0%",
       L().meStatRemaining() + " " + formatPlanGb(0), QStringLiteral("—"), false},
      {"total 0", zero, true, "Pro", L().meStatUsed() + " 0.0%",
       L().meStatRemaining() + " " + formatPlanGb(0), formatPlanDate(1767225600), false},
      {"89 %", planRecord(89, 100), true, "Pro", L().meStatUsed() + " 89.0%",
       L().meStatRemaining() + " " + formatPlanGb(11 * kGiB), formatPlanDate(1767225600), false},
      {"95 %", planRecord(95, 100), true, "Pro", L().meStatUsed() + " 95.0%",
       L().meStatRemaining() + " " + formatPlanGb(5 * kGiB), formatPlanDate(1767225600), true},
      {"unnamed plan", unnamed, true, L().meSubscribePlan(), L().meStatUsed() + " 89.0%",
       L().meStatRemaining() + " " + formatPlanGb(11 * kGiB), formatPlanDate(1767225600), false},
  };
  // One card goes through all the cases, so each sync must replace what the last one left: the
  // warning colour of 95% has to return to the accent colour for the unnamed plan at 89%.
  // Remaining is total less used, 100 - 89 = 11 GiB.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficCard* card = page->trafficCard();
    card->sync(c.record, 4);
    EXPECT_EQ(card->showsRecord(), c.shows);
    if (!c.shows) {
      EXPECT_EQ(card->emptyLabel()->text(), L().mePlanNone());
      continue;
    }
    EXPECT_EQ(card->planLine(), c.plan);
    EXPECT_EQ(card->usedText(), c.used);
    EXPECT_EQ(card->remainingText(), c.remaining);
    EXPECT_EQ(card->expireField()->value(), c.expire);
    EXPECT_EQ(card->serversField()->value(), L().subServerCountValue(arg::ServerCount{4}));
    EXPECT_EQ(card->bar()->barColour(), c.warn ? kWarn() : kAccent());
  }
}

TEST_F(SubscriptionPageTest, NoRecordAndNoAnswerShowsNoPlanAndTheStoredEmailOrNotLoggedIn) {
  answers.email.clear();
  make();
  answers.answer(std::nullopt);
  clock.settle();
  EXPECT_FALSE(page->trafficCard()->showsRecord());
  EXPECT_EQ(page->accountCard()->emailLabel()->text(), L().meNotLoggedIn());
  // The service label takes the airport name, not the app name that make() also sets.
  EXPECT_EQ(page->accountCard()->serviceLabel()->text(), "Harbour Lines");
}

TEST_F(SubscriptionPageTest, SyncCardFollowsTheConnectionAndTheServerUpdate) {
  make();
  SyncCard* card = page->syncCard();
  EXPECT_EQ(card->body()->text(), L().subSyncBody());
  ASSERT_FALSE(card->updateButton()->isHidden());
  EXPECT_TRUE(card->updateButton()->isEnabled());
  EXPECT_EQ(card->updateButton()->text(), L().homeUpdateSub());

  fake->state.subRefreshing = true;
  fake->notify();
  EXPECT_FALSE(card->updateButton()->isEnabled());
  EXPECT_EQ(card->updateButton()->text(), L().homeUpdatingSub());
  fake->state.subRefreshing = false;
  // Being blocked disables the button like a running refresh does, but keeps the normal caption,
  // since no update is in progress.
  fake->state.subUpdateBlocked = true;
  fake->notify();
  EXPECT_FALSE(card->updateButton()->isEnabled());
  EXPECT_EQ(card->updateButton()->text(), L().homeUpdateSub());
  fake->state.subUpdateBlocked = false;
  fake->notify();

  card->updateButton()->click();
  clock.settle();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(card->body()->text(),
            L().subLastUpdated(arg::UpdatedAt{
                formatStamp(QDateTime::fromMSecsSinceEpoch(1767225600000LL).toLocalTime())}));
}

TEST_F(SubscriptionPageTest, ABrandWithoutPanelOffersNoUpdateButton) {
  make(false);
  // isVisibleTo() asks whether the button would show if the page did, so the result does not
  // depend on the window itself.
  EXPECT_FALSE(page->syncCard()->updateButton()->isVisibleTo(page));
  EXPECT_TRUE(page->syncCard()->renewButton()->isVisibleTo(page));
}

TEST_F(SubscriptionPageTest, RenewHandsThePlanOnAndShowsItsProgress) {
  answers.stored = planRecord(3, 10, 9);
  make();
  // The panel brings nothing, so the stored record with plan 9 stays and is what the button
  // renews.
  answers.answer(std::nullopt);
  clock.settle();
  CardButton* button = page->syncCard()->renewButton();
  EXPECT_EQ(button->text(), L().meRenewCurrentPlan());
  button->click();
  clock.settle();
  EXPECT_EQ(renewed, (QList<qint64>{9}));
  EXPECT_TRUE(page->renewing());
  EXPECT_EQ(button->text(), L().shopPlacingOrder());
  EXPECT_FALSE(button->isEnabled());
  renewFails = true;
  renewGate.complete();
  clock.settle();
  // A failure clears renewing; the flow's toast reached the page.
  EXPECT_FALSE(page->renewing());
  EXPECT_TRUE(button->isEnabled());
  ASSERT_TRUE(toastNow().has_value());
  EXPECT_EQ(*toastNow(), (ToastMsg{"renewed", ToastKind::success}));
}

// With no stored record and empty answers there is no plan id, so the same button changes its
// caption and opens the plans tab without calling the renew flow.
TEST_F(SubscriptionPageTest, WithoutAPlanRenewSubscribesThroughThePlansTab) {
  make();
  answers.answer(std::nullopt);
  clock.settle();
  EXPECT_EQ(page->syncCard()->renewButton()->text(), L().meSubscribePlan());
  page->syncCard()->renewButton()->click();
  clock.settle();
  EXPECT_TRUE(renewed.isEmpty());
  EXPECT_EQ(goPlans, 1);
}

TEST_F(SubscriptionPageTest, LayoutSwitchesAtTheSixHundredFortyPixelsOfThePageItself) {
  make(true, 639);
  EXPECT_FALSE(page->wide());
  EXPECT_TRUE(page->header()->isHidden());
  EXPECT_FALSE(page->narrowHeader()->isHidden());
  // Stacked: the sync card below the traffic card.
  EXPECT_GT(page->syncCard()->mapTo(page, QPoint()).y(),
            page->trafficCard()->mapTo(page, QPoint()).y());
  // One pixel more than before, and exactly the limit: 640 already counts as wide. The same page
  // is resized, so the cards must move in place.
  page->resize(640, 900);
  clock.settle();
  EXPECT_TRUE(page->wide());
  EXPECT_FALSE(page->header()->isHidden());
  EXPECT_TRUE(page->narrowHeader()->isHidden());
  // Side by side at equal height.
  EXPECT_EQ(page->syncCard()->mapTo(page, QPoint()).y(),
            page->trafficCard()->mapTo(page, QPoint()).y());
  EXPECT_EQ(page->syncCard()->height(), page->trafficCard()->height());
}

// The first load is still unanswered here, so the entries have to work while the page is loading.
TEST_F(SubscriptionPageTest, StoreEntriesGoToPlansAndOrders) {
  make();
  QTest::mouseClick(page->storeCard()->plansRow(), Qt::LeftButton);
  EXPECT_EQ(goPlans, 1);
  QTest::mouseClick(page->storeCard()->ordersRow(), Qt::LeftButton);
  EXPECT_EQ(goOrders, 1);
}

}  // namespace
}  // namespace tarnwick::app
