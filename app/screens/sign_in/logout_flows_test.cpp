/*
 * Runs the logout flows against a scripted runner and a real page stack, then checks what is left
 * in the store, which dialogs are open and how often the callback ran. The fixture signs in an
 * account with data that a logout must forget and settings that it must keep. Tests that connect
 * script the runner's answers first, since these decide whether the stop counts as confirmed. The
 * lost-login state and the logout's own flags are shared by the whole process, so they are reset
 * before and after each test.
 */
#include "app/screens/sign_in/logout_flows.h"

#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/panel/auth_lost.h"
#include "app/screens/sign_in/login_screen.h"
#include "app/testing/connection_fixture.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/toasts.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using A = ScriptedAnswer;
using Json = nlohmann::ordered_json;

// Answers for fastModeStatus: the first lets connect() end as connected, the second lets a later
// stop be confirmed.
const char* kRunning = R"({"running":true,"port":17890,"proxyIsOurs":true})";
const char* kStopped = R"({"running":false,"port":0,"proxyIsOurs":false})";

// A signed-in account with servers, a running snapshot and a plan alert,
// its controller, and a root page stack to show dialogs on.
class LogoutFlowsTest : public ConnectionFixture {
 protected:
  // The base set-up has to come first, because the lines below already use its runner and the
  // store.
  void SetUp() override {
    ConnectionFixture::SetUp();
    resetLogoutFlowsForTest();
    AuthLost::resetForTest();
    runner_.script("fastModeEnable", A::value(R"({"ok":true,"code":"ok","port":17890})"));
    runner_.script("fastModeStatus", A::value(kStopped));
    signedIn();
    storeNodes({node("Tokyo", "tokyo.example"), node("Osaka", "osaka.example")}, 1);
    // Saved under the epoch read here, after the sign-in and the server list, so the snapshot
    // belongs to the account under test.
    run(Store::saveRunningSnapshot(Json{{"tags", "x"}}, Store::accountEpoch()));
    run(Store::setRaw(prefs_keys::kPlanAlertShown, QStringLiteral("2025-06-15")));
    // Mode and locale are settings, not account data; the first test expects both to survive the
    // logout.
    run(Store::saveMode(QStringLiteral("Global")));
    run(Store::setLocale(QStringLiteral("de")));

    VpnController& ctl = makeController();
    ctl.setNodes({node("Tokyo", "tokyo.example"), node("Osaka", "osaka.example")}, 0);
    ctl.setRuleSetDir("/rules");
    ctl.start();

    stack_ = std::make_unique<RootPageStack>();
    snacks_ = new SnackBarHost(stack_.get());
    page_ = new QWidget;
    stack_->setPage(page_);
    stack_->resize(900, 700);
    stack_->show();
  }
  // The widgets go before the base fixture, so that no page or dialog outlives the controller and
  // clock it may still use.
  void TearDown() override {
    stack_.reset();
    AuthLost::resetForTest();
    resetLogoutFlowsForTest();
    ConnectionFixture::TearDown();
  }

  // Leaves the status answer on "running", so a test that wants a confirmed stop must script the
  // stopped answer afterwards. A failed ASSERT here leaves only this helper, not the calling test.
  void connectUp() {
    runner_.script("fastModeStatus", A::value(kRunning));
    run(ctl_->connect());
    ASSERT_EQ(ctl_->status(), "connected");
  }
  // The connection cannot be stopped: the runner refuses and cannot say.
  void stopFails() {
    runner_.script("fastModeDisable",
                   A::value(R"({"ok":false,"code":"stop_failed","detail":"busy"})"));
    runner_.script("fastModeStatus", A::error("channel", "gone"));
  }
  // Reports a 401 that carries the stored token and the current epoch, and requires the check to
  // accept it as a lost login of this account.
  void loseLogin() {
    ASSERT_TRUE(run(AuthLost::check(401, {{"Authorization", kToken}}, Store::accountEpoch())));
  }

  // True only when no trace is left: a single leftover, such as the snapshot, makes it false.
  // Session, snapshot and plan alert must hold no value at all, while token, e-mail, servers and
  // subscription key must be empty.
  bool accountGone() {
    return run(Store::getToken()).isEmpty() && run(Store::getEmail()).isEmpty() &&
           !run(Store::getSession()).has_value() && run(Store::getNodes()).isEmpty() &&
           !run(Store::getRunningSnapshot()).has_value() &&
           !run(Store::getRaw(prefs_keys::kPlanAlertShown)).has_value() &&
           run(Store::getSub()).isEmpty();
  }

  // Presses the action labelled `label` of the top dialog.
  void press(const QString& label) {
    ASSERT_TRUE(stack_->top());
    for (auto* action : stack_->top()->findChildren<GlassDialogAction*>()) {
      if (action->text() == label) {
        action->click();
        clock_.settle();
        // The click may have closed the dialog and deleted its buttons, so the loop must not go on
        // to the next pointer in the list.
        return;
      }
    }
    FAIL() << "no action " << label.toStdString();
  }

  std::function<void()> counting() {
    return [this] { ++loggedOut_; };
  }

  std::unique_ptr<RootPageStack> stack_;
  SnackBarHost* snacks_ = nullptr;
  QWidget* page_ = nullptr;
  int loggedOut_ = 0;
};

TEST_F(LogoutFlowsTest, TheUsersLogoutAsksFirstThenForgetsTheAccountButNotTheSettings) {
  spawn(runLogout(page_, counting(), ctl_), QStringLiteral("logout"));
  clock_.settle();
  ASSERT_EQ(stack_->routes().size(), 1);
  press(L().cancel());
  EXPECT_TRUE(stack_->routes().isEmpty());
  EXPECT_EQ(loggedOut_, 0);
  EXPECT_EQ(run(Store::getToken()), QLatin1String(kToken));

  // Read after the cancelled attempt, so the higher epoch checked below can only come from the
  // confirmed logout.
  const qint64 epoch = Store::accountEpoch();
  spawn(runLogout(page_, counting(), ctl_), QStringLiteral("logout"));
  clock_.settle();
  press(L().meLogoutAction());
  clock_.settle();
  EXPECT_EQ(loggedOut_, 1);
  EXPECT_TRUE(stack_->routes().isEmpty());
  EXPECT_TRUE(accountGone());
  EXPECT_GT(Store::accountEpoch(), epoch);
  EXPECT_EQ(run(Store::getMode()), QStringLiteral("Global"));
  EXPECT_EQ(run(Store::getLocale()), QStringLiteral("de"));
  EXPECT_FALSE(authLostNoticePending());
  EXPECT_TRUE(snacks_->shownText().isEmpty());
}

TEST_F(LogoutFlowsTest, ALogoutStopsTheConnectionFirstBehindTheWaitingDialog) {
  connectUp();
  // Scripted after connectUp(), because the connection needs the running answer to come up and the
  // stopped one to go down.
  runner_.script("fastModeStatus", A::value(kStopped));
  bool waitingShown = false;
  // The dialog is already gone when performLogout() returns, so it has to be caught while the
  // logout runs. A top route that cannot be dismissed is taken for it.
  QObject::connect(stack_.get(), &RootPageStack::routesChanged, [&] {
    if (stack_->top() && !stack_->top()->dismissible()) waitingShown = true;
  });
  EXPECT_TRUE(run(performLogout(page_, counting(), ctl_)));
  EXPECT_TRUE(waitingShown);
  EXPECT_EQ(ctl_->status(), "disconnected");
  EXPECT_EQ(loggedOut_, 1);
  EXPECT_TRUE(stack_->routes().isEmpty());
  EXPECT_TRUE(accountGone());
  EXPECT_EQ(runner_.count("fastModeDisable"), 1);
}

TEST_F(LogoutFlowsTest, AConnectionThatWillNotStopHoldsBackALostLoginButNotTheUser) {
  connectUp();
  stopFails();
  loseLogin();
  EXPECT_FALSE(run(runLogoutForAuthLost(page_, counting(), ctl_)));
  EXPECT_EQ(loggedOut_, 0);
  EXPECT_TRUE(stack_->routes().isEmpty());
  EXPECT_EQ(run(Store::getToken()), QLatin1String(kToken));
  EXPECT_EQ(run(Store::getNodes()).size(), 2);
  // The signal stays pending although the attempt has ended, which keeps the lost login from being
  // forgotten; only the completed logout below clears it.
  EXPECT_TRUE(AuthLost::pending());
  EXPECT_TRUE(loggedLines().contains(
      "登录失效:隧道没确认断下来,先不清登录(不然登录页上没有入口能关掉它),下次再试"));

  // The user asked: the logout goes on and says the connection may run.
  EXPECT_TRUE(run(performLogout(page_, counting(), ctl_)));
  EXPECT_EQ(loggedOut_, 1);
  EXPECT_TRUE(accountGone());
  EXPECT_FALSE(AuthLost::pending());
  EXPECT_EQ(snacks_->shownText(), L().meLogoutConnectionMayRun());
  EXPECT_TRUE(loggedLines().contains("退出登录:连接没确认断下来,用户要退照样退(登录页上关不掉它)"));
}

TEST_F(LogoutFlowsTest, ASecondLogoutJoinsTheRunningOne) {
  connectUp();
  // The stop waits for the runner's answer, which the virtual clock holds.
  runner_.script("fastModeStatus", A::value(kStopped));
  // A QCoro task starts when it is called and runs to its first wait, so this logout is already
  // under way when the second one is called.
  auto first = performLogout(page_, counting(), ctl_, true);
  int secondCalls = 0;
  auto second = performLogout(page_, [&] { ++secondCalls; }, ctl_);
  int waiting = 0;
  // Counts the routes that cannot be dismissed: two separate logouts would show two waiting
  // dialogs, a joined one shows 1.
  for (OverlayRoute* route : stack_->routes()) waiting += route->dismissible() ? 0 : 1;
  EXPECT_EQ(waiting, 1);
  // The joining call is awaited first to show that it gets the shared result by itself.
  EXPECT_TRUE(run(std::move(second)));
  EXPECT_TRUE(run(std::move(first)));
  EXPECT_EQ(loggedOut_, 1);
  EXPECT_EQ(secondCalls, 0);
  // The first one's flag holds: it was a lost login.
  EXPECT_TRUE(authLostNoticePending());
}

TEST_F(LogoutFlowsTest, ALostLoginInTheShellClosesItsDialogsAndTheSignInPageSaysWhy) {
  int shellLoggedOut = 0;
  ShellSeams seams;
  seams.readEmail = []() -> QCoro::Task<QString> { co_return QString(); };
  // Passes on to the real flow, so the test covers the whole way from the 401 to the sign-in page.
  seams.logoutForAuthLost = [](QWidget* position, std::function<void()> onLogout,
                               std::shared_ptr<VpnController> controller) {
    return runLogoutForAuthLost(position, std::move(onLogout), std::move(controller));
  };
  seams.makeConnection = [this](const BrandConfig&) {
    ConnectionParts parts;
    parts.controller = ctl_;
    return parts;
  };
  auto* shell = new MainShell(brand(), [&] { ++shellLoggedOut; }, seams);
  stack_->setPage(shell);
  shell->show();
  // A dialog and a page are open over the shell.
  spawn(showGlassDialog<bool>(shell, [](OverlayRoute*) {
          return new GlassDialog(QStringLiteral("Question"), GlassDialog::text(QStringLiteral("?")));
        }),
        QStringLiteral("dialog"));
  spawn(showPage<QString>(shell, [](OverlayRoute*) { return new QWidget; }), QStringLiteral("page"));
  clock_.settle();
  ASSERT_EQ(stack_->routes().size(), 2);

  // No logout is called here: the shell has to notice the signal and start one by itself.
  loseLogin();
  clock_.settle();
  EXPECT_EQ(shellLoggedOut, 1);
  EXPECT_TRUE(stack_->routes().isEmpty());
  EXPECT_TRUE(accountGone());
  EXPECT_FALSE(AuthLost::pending());

  // The first sign-in page after it tells, the next one does not.
  LoginScreen first(brand(), [] {});
  EXPECT_EQ(first.error(), L().authSessionExpired());
  LoginScreen second(brand(), [] {});
  EXPECT_TRUE(second.error().isEmpty());
}

TEST_F(LogoutFlowsTest, AnOrdinaryLogoutClearsAnEarlierLostLoginNotice) {
  loseLogin();
  EXPECT_TRUE(run(runLogoutForAuthLost(page_, counting(), ctl_)));
  EXPECT_TRUE(authLostNoticePending());
  // The first logout cleared the account, so a new sign-in is needed before the ordinary one,
  // which must then set the notice back to false.
  signedIn();
  EXPECT_TRUE(run(performLogout(page_, counting(), ctl_)));
  EXPECT_FALSE(authLostNoticePending());
  EXPECT_FALSE(takeAuthLostNotice());
}

}  // namespace
}  // namespace tarnwick::app
