/*
 * Decides which page fills the area and changes it with the login state. Outside airport mode the
 * constructor mounts one home page and check() returns at once; otherwise a spinner stands until
 * check() has read a token, and setLoggedIn() then puts a web layer and a page switch in its
 * place. Later logins and logouts come back through callbacks handed to the pages and end in the
 * same setLoggedIn(). The layers share one grid cell, so the order in which they are added decides
 * what lies on top.
 */
#include "app/ui/shell/root_gate.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/prefs_file_guard.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/web_fallback_signal.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/motion.h"
#include "app/ui/shell/gate_page_switch.h"
#include "app/ui/shell/placeholder_page.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

QWidget* spinnerPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("gateSpinner"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new Spinner(36, 3.6, [] { return kAccent(); }), 0, Qt::AlignCenter);
  return page;
}

}  // namespace

RootGate::RootGate(BrandConfig config, GateSeams seams, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), seams_(std::move(seams)) {
  setObjectName(QStringLiteral("rootGate"));
  // Empty seams are filled here, so check() can call all three without testing them.
  if (!seams_.readToken) seams_.readToken = [] { return Store::getToken(); };
  if (!seams_.repairPrefs) {
    seams_.repairPrefs = [] { return PrefsFileGuard::checkAndRepairOnThisPlatform(1); };
  }
  if (!seams_.forgetNativeSavedConfig) {
    seams_.forgetNativeSavedConfig = [] { return Store::forgetNativeSavedConfig(); };
  }

  layers_ = new QWidget;
  auto* grid = new QGridLayout(layers_);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new AuroraBackground(layers_));

  if (!config_.airportMode()) {
    // The home page alone: it makes and owns its own connection controller.
    homePage_ = seams_.homePage ? seams_.homePage(config_) : nullptr;
    // Covers both an empty seam and one that returns null.
    if (!homePage_) {
      homePage_ = new PlaceholderPage(L().navHome(),
                                      QStringLiteral("The home page of a brand without a panel."));
    }
    grid->addWidget(homePage_, 0, 0);
  } else {
    spinnerPage_ = spinnerPage();
    grid->addWidget(spinnerPage_, 0, 0);
  }

  // Reduced motion is asked again whenever the application comes back.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) spawn(Motion::refresh(), QStringLiteral("Motion.refresh"));
          });
  spawn(Motion::refresh(), QStringLiteral("Motion.refresh"));
  // check() can end in setLoggedIn(), which works on layers_ and the spinner, so it is started
  // after both are set up.
  spawn(check(), QStringLiteral("RootGate.check"));
}

// homePage_ is set only outside airport mode and switch_ only by the first setLoggedIn(), so the
// spinner is what remains before that.
QWidget* RootGate::currentPage() const {
  if (homePage_) return homePage_;
  if (switch_) return switch_->page();
  return spinnerPage_;
}

// Loops until a read succeeds. The gate may be deleted during a wait, so the seams are copied into
// locals and the gate is reached through a QPointer.
QCoro::Task<> RootGate::check() {
  if (!config_.airportMode()) co_return;
  QPointer<RootGate> self(this);
  const auto readToken = seams_.readToken;
  const auto repairPrefs = seams_.repairPrefs;
  const auto forget = seams_.forgetNativeSavedConfig;
  for (int n = 1;; ++n) {
    std::optional<QString> token;
    QString failure;
    try {
      auto reading = readToken();
      token = co_await reading;
    } catch (...) {
      failure = describeException(std::current_exception());
    }
    if (token) {
      // An empty token is a successful read that means logged out; a failed read leaves the
      // optional without a value. The forgetting is spawned, not awaited, so the sign-in page does
      // not wait for it.
      if (token->isEmpty()) spawn(forget(), QStringLiteral("forgetNativeSavedConfig"));
      // The raw text: a token of spaces is a login.
      if (self) self->setLoggedIn(!token->isEmpty());
      co_return;
    }
    DiagLog::add(QStringLiteral("读登录状态失败（第 ") + QString::number(n) +
                 QStringLiteral(" 次），稍后再试：") + failure);
    if (const std::optional<QString> note = co_await repairPrefs()) DiagLog::add(*note);
    // Failures 1 to 4 wait one second, the fifth and later ones three; the number of tries has no
    // limit.
    co_await scheduler().sleep(n < 5 ? 1s : 3s);
    if (!self) co_return;
  }
}

void RootGate::onLoggedIn() { setLoggedIn(true); }

void RootGate::onLogout() { setLoggedIn(false); }

void RootGate::setLoggedIn(bool value) {
  if (!config_.airportMode()) return;
  const bool first = !loggedIn_.has_value();
  // A repeated value returns here, so the page on screen is not rebuilt and keeps its state.
  if (!first && *loggedIn_ == value) return;
  // Stored before buildPage() runs, which reads it to choose the page.
  loggedIn_ = value;
  auto* grid = static_cast<QGridLayout*>(layers_->layout());
  if (first) {
    // The spinner goes; the first page shows without a turn.
    delete spinnerPage_;
    spinnerPage_ = nullptr;
    // Added before the switch: later siblings stack higher, so the web layer stays beneath the
    // visible page.
    webLayer_ = new QWidget;
    webLayer_->setObjectName(QStringLiteral("gatewayWebLayer"));
    grid->addWidget(webLayer_, 0, 0);
    switch_ = new GatePageSwitch;
    grid->addWidget(switch_, 0, 0);
    WebFallbackSignal& signal = AirportGateway::instance().webFallbackSignal();
    connect(&signal, &WebFallbackSignal::changed, this, [this](bool on) { followWebFallback(on); });
    // The signal may have been on before the connection was made, so its present value is applied
    // once by hand.
    followWebFallback(signal.value());
  }
  // The value also gives the direction of the turn: forward on login, back on logout.
  switch_->show(buildPage(), value);
}

QWidget* RootGate::buildPage() {
  // The callbacks hold the gate weakly, so one called after the gate is gone does nothing.
  QPointer<RootGate> self(this);
  if (*loggedIn_) {
    // Made in place, under the application's scopes: it builds its
    // navigation in the language on screen from the start.
    return new MainShell(config_, [self] {
      if (self) self->onLogout();
    }, seams_.shell, switch_);
  }
  auto onLoggedIn = [self] {
    if (self) self->onLoggedIn();
  };
  QWidget* login = seams_.loginScreen ? seams_.loginScreen(config_, onLoggedIn) : nullptr;
  if (!login) {
    login = new PlaceholderPage(QStringLiteral("Sign in"),
                                QStringLiteral("The sign-in, registration and password reset."));
  }
  return login;
}

// Repeated values are harmless: a second true finds the page mounted, a second false finds none.
// The pointer is cleared at once although deleteLater() keeps the object until its deferred
// deletion, so a true that follows quickly builds a new page.
void RootGate::followWebFallback(bool on) {
  if (on && !gatewayWeb_ && seams_.gatewayWeb) {
    gatewayWeb_ = seams_.gatewayWeb(webLayer_);
  } else if (!on && gatewayWeb_) {
    gatewayWeb_->deleteLater();
    gatewayWeb_ = nullptr;
  }
}

}  // namespace tarnwick::app
