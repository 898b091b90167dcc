/*
 * Runs the gate against scripted token reads and a virtual clock, so retries that span seconds
 * finish at once and their times compare exactly. A test fills `answers`, builds a gate from
 * seams(), lets the clock run and then looks at the page and at what the seams recorded. The seams
 * capture the fixture, so a gate must not outlive it. The log and the web-fallback signal are
 * shared across tests and are reset around them.
 */
#include "app/ui/shell/root_gate.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <deque>

#include "app/base/diag_log.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/web_fallback_signal.h"
#include "app/testing/logged_lines.h"
#include "app/ui/shell/gate_page_switch.h"
#include "app/ui/shell/main_shell.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class RootGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiagLog::setTestMode(true);
    DiagLog::resetForTest();
  }
  void TearDown() override {
    // The signal belongs to a shared instance; a test that stopped early with it on would
    // otherwise have the next gate mount a web page at once.
    AirportGateway::instance().webFallbackSignal().set(false);
    DiagLog::resetForTest();
    DiagLog::setTestMode(std::nullopt);
  }

  // The base URL is the sole difference from the plain BrandConfig{} that the first test uses as a
  // brand without a panel.
  static BrandConfig panelBrand() {
    BrandConfig c;
    c.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
    return c;
  }

  // Token reads answer from `answers` in turn: a text, or none for a
  // failing read.
  GateSeams seams() {
    GateSeams s;
    s.readToken = [this]() -> QCoro::Task<QString> {
      // Noted before the answer is chosen, so failing reads are counted too.
      readTimes.append(clock.steadyMs());
      // A used-up script answers with an empty token, which means logged out, so the gate stops
      // retrying.
      std::optional<QString> answer = answers.empty() ? std::optional<QString>(QString())
                                                      : answers.front();
      if (!answers.empty()) answers.pop_front();
      // Reaches the gate at its co_await; the text "locked" then ends the log line.
      if (!answer) throw std::runtime_error("locked");
      co_return *answer;
    };
    s.repairPrefs = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    s.forgetNativeSavedConfig = [this]() -> QCoro::Task<> {
      ++forgets;
      co_return;
    };
    s.loginScreen = [this](const BrandConfig&, std::function<void()> onLoggedIn) {
      // Kept so that a test can play a successful sign-in by calling it.
      loggedInCallback = std::move(onLoggedIn);
      return new QLabel(QStringLiteral("sign in"));
    };
    s.homePage = [](const BrandConfig&) { return new QLabel(QStringLiteral("home")); };
    s.shell.readEmail = []() -> QCoro::Task<QString> { co_return QString(); };
    s.gatewayWeb = [this](QWidget* host) {
      webHosts.append(host);
      return new QObject(host);
    };
    return s;
  }

  // Empty for a page that is not a QLabel, such as the shell or the spinner.
  static QString pageText(RootGate& gate) {
    auto* label = qobject_cast<QLabel*>(gate.currentPage());
    return label ? label->text() : QString();
  }

  VirtualScheduler clock;
  std::deque<std::optional<QString>> answers;
  QList<qint64> readTimes;
  int forgets = 0;
  std::function<void()> loggedInCallback;
  QList<QWidget*> webHosts;
};

TEST_F(RootGateTest, ABrandWithoutAPanelShowsTheHomePageAndNeverReadsTheToken) {
  // A token is on offer, so the empty readTimes below shows that the gate did not ask for it.
  answers = {QStringLiteral("stored-token")};
  RootGate gate(BrandConfig{}, seams());
  clock.advance(10s);
  EXPECT_TRUE(readTimes.isEmpty());
  EXPECT_EQ(pageText(gate), QStringLiteral("home"));
  EXPECT_FALSE(gate.loggedIn().has_value());
  EXPECT_EQ(gate.pageSwitch(), nullptr);
}

TEST_F(RootGateTest, TheStoredTokenChoosesBetweenSignInAndTheShell) {
  struct Case {
    QString token;
    bool loggedIn;
    int forgets;
  };
  // The raw text decides: spaces are a login.
  for (const Case& c : {Case{QStringLiteral("  "), true, 0}, Case{QString(), false, 1}}) {
    // Both cases share the fixture, so the count starts again for each.
    forgets = 0;
    answers = {c.token};
    RootGate gate(panelBrand(), seams());
    clock.settle();
    ASSERT_TRUE(gate.loggedIn().has_value());
    EXPECT_EQ(*gate.loggedIn(), c.loggedIn);
    EXPECT_EQ(qobject_cast<MainShell*>(gate.currentPage()) != nullptr, c.loggedIn);
    // The shell is not a QLabel and gives no text, while the sign-in label does, so an empty text
    // must go with a login.
    EXPECT_EQ(pageText(gate).isEmpty(), c.loggedIn);
    EXPECT_EQ(forgets, c.forgets);
  }
}

TEST_F(RootGateTest, FailedReadsAreLoggedAndRetriedAfterOneThenThreeSeconds) {
  // Six failures and then a token: four waits of 1 s and two of 3 s put the last read at 10 s,
  // well inside the 20 s below.
  answers = {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             std::nullopt, std::nullopt, QStringLiteral("tok")};
  RootGate gate(panelBrand(), seams());
  clock.settle();
  // While every read fails the spinner stays.
  EXPECT_EQ(gate.currentPage()->objectName(), QStringLiteral("gateSpinner"));
  clock.advance(20s);
  ASSERT_EQ(readTimes.size(), 7);
  QList<qint64> waits;
  // Seven read times give six waits.
  for (int i = 1; i < readTimes.size(); ++i) waits.append(readTimes[i] - readTimes[i - 1]);
  EXPECT_EQ(waits, (QList<qint64>{1000, 1000, 1000, 1000, 3000, 3000}));
  const QStringList lines = loggedLines();
  // One line per failure: the repair seam returns no note, so it adds none.
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[0], QStringLiteral("读登录状态失败（第 1 次），稍后再试：locked"));
  EXPECT_EQ(lines[1], QStringLiteral("读登录状态失败（第 2 次），稍后再试：locked"));
  EXPECT_EQ(gate.loggedIn(), std::optional<bool>(true));
}

TEST_F(RootGateTest, AGateThatLeavesDuringAWaitReadsNoMore) {
  answers = {std::nullopt, QStringLiteral("tok")};
  auto* gate = new RootGate(panelBrand(), seams());
  clock.settle();
  // The gate goes while check() sleeps after its first failure. On waking, the loop finds the
  // QPointer null and returns, leaving the second answer unread.
  delete gate;
  clock.advance(10s);
  EXPECT_EQ(readTimes.size(), 1);
}

TEST_F(RootGateTest, LoginAndLogoutTurnThePageWhileTheGatewayPageStaysMounted) {
  answers = {QString()};
  RootGate gate(panelBrand(), seams());
  clock.settle();
  WebFallbackSignal& signal = AirportGateway::instance().webFallbackSignal();
  // The first login state has been set by now, and with it the gate's connection to the signal.
  EXPECT_TRUE(signal.hasListeners());

  // Asked for while the sign-in screen shows: mounted under it.
  signal.set(true);
  ASSERT_EQ(webHosts.size(), 1);
  EXPECT_EQ(webHosts[0]->objectName(), QStringLiteral("gatewayWebLayer"));
  // Held weakly, so the deletion at the end shows as null.
  QPointer<QObject> web = gate.gatewayWeb();
  ASSERT_TRUE(web);

  loggedInCallback();
  EXPECT_TRUE(gate.pageSwitch()->lastForward());
  auto* shell = qobject_cast<MainShell*>(gate.currentPage());
  ASSERT_NE(shell, nullptr);
  gate.onLogout();
  EXPECT_FALSE(gate.pageSwitch()->lastForward());
  EXPECT_EQ(pageText(gate), QStringLiteral("sign in"));
  clock.settle();
  // The page lies outside the switch and kept its state across both turns.
  EXPECT_EQ(gate.gatewayWeb(), web.data());
  // A single recorded host means the seam ran once: the page was kept, not built again.
  EXPECT_EQ(webHosts.size(), 1);

  signal.set(false);
  // The gate uses deleteLater(), and no event loop runs here to carry it out, so the deferred
  // deletion is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(web);
}

}  // namespace
}  // namespace tarnwick::app
