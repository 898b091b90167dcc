/*
 * Walks through a chain of awaited questions, any of which can end the check without a word: the
 * subscription token, the panel's version, the running version, the skipped version and the in-app
 * route. check() is the gate: it applies the open-dialog and throttle rules and swallows what
 * run() throws, while run() asks the questions and opens the dialog. Both work on one process-wide
 * CheckState that has no lock, so calls belong on one thread.
 */
#include "app/update/update_checker.h"

#include <QPointer>
#include <exception>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/base/store.h"
#include "app/nodes/sub_crypto.h"
#include "app/update/in_app_update.h"
#include "app/update/update_version.h"

namespace tarnwick::app {

namespace {

// An empty lastCheck lets the first check through. lastOffered is set for offers without the
// forced mark.
struct CheckState {
  std::optional<qint64> lastCheck;  // steady ms
  bool showing = false;
  std::optional<QString> lastOffered;
};

CheckState& checkState() {
  static CheckState state;
  return state;
}

}  // namespace

// showInApp and showPlain stay empty here and must be filled in before check(): calling an empty
// std::function throws, and check() would swallow that.
UpdateChecker::Deps UpdateChecker::Deps::live() {
  Deps deps;
  deps.subscriptionUrl = [] { return Store::getSub(); };
  deps.panelVersion = [](QString token) { return V2Board::appVersion(std::move(token)); };
  deps.runningVersion = []() -> QCoro::Task<AppVersion> {
    VpnBridge* vpn = Installed<VpnBridge>::current();
    // Without a bridge, or when it throws, the blank version tells run() that the running build is
    // unknown, which ends the check.
    if (!vpn) co_return AppVersion{};
    try {
      co_return co_await vpn->appVersion();
    } catch (const std::exception&) {
      co_return AppVersion{};
    }
  };
  deps.ignoredVersion = [] { return Store::getIgnoredVersion(); };
  deps.inAppAvailable = [](BrandConfig brand) -> QCoro::Task<bool> {
    InAppUpdate* flow = Installed<InAppUpdate>::current();
    if (!flow) co_return false;
    QCoro::Task<bool> asking = flow->available(std::move(brand));
    co_return co_await asking;
  };
  return deps;
}

bool UpdateChecker::showing() { return checkState().showing; }

void UpdateChecker::resetForTesting() { checkState() = CheckState{}; }

// With an update version of "1.5" the note is given for "ver1.5" but not for "1.5.0".
QString UpdateChecker::noteFor(const BrandConfig& brand, const QString& version) {
  if (brand.updateNote.isEmpty() || brand.updateVersion.isEmpty()) return {};
  return update_version::sameVersion(brand.updateVersion, version) ? brand.updateNote : QString();
}

QCoro::Task<> UpdateChecker::check(QObject* context, BrandConfig brand, IsConnected isConnected,
                                   Deps deps) {
  CheckState& state = checkState();
  if (state.showing) co_return;
  // Taken before anything can fail: a check that ends early counts too.
  const qint64 now = scheduler().steadyMs();
  // The throttle is 1,800,000 ms: a check 1,799,999 ms after the last one is turned away, one at
  // 1,800,000 ms passes.
  if (state.lastCheck &&
      now - *state.lastCheck < std::chrono::milliseconds(kThrottle).count()) {
    co_return;
  }
  state.lastCheck = now;
  QCoro::Task<> running =
      run(QPointer<QObject>(context), std::move(brand), std::move(isConnected), std::move(deps));
  try {
    co_await running;
  } catch (...) {
    // Quietly: the next attempt waits for the throttle.
  }
  // Cleared on every way out, including a failing dialog.
  if (state.showing) state.showing = false;
}

QCoro::Task<> UpdateChecker::run(QPointer<QObject> context, BrandConfig brand,
                                 IsConnected isConnected, Deps deps) {
  CheckState& state = checkState();
  const QString subscription = co_await deps.subscriptionUrl();
  const QString token = SubCrypto::tokenOf(subscription);
  if (token.isEmpty()) co_return;
  // Tasks are made by name: GCC 12 destroys temporaries made inside a
  // co_await expression twice.
  QCoro::Task<V2Board::AppVersion> asking = deps.panelVersion(token);
  const V2Board::AppVersion answer = co_await asking;
  const QString offered = answer.windowsVersion.trimmed();
  const QString url = answer.windowsDownloadUrl.trimmed();
  if (offered.isEmpty() || url.isEmpty()) co_return;
  // The mark is read from the raw text because versionOf() drops it: "1.6.0!" is forced and
  // becomes "1.6.0".
  const bool forced = update_version::isForced(offered);
  const QString version = update_version::versionOf(offered);
  const AppVersion running = co_await deps.runningVersion();
  // An unknown running version would make every offer look newer, and a
  // downgrade could be offered.
  if (running.code == 0 && running.name.trimmed().isEmpty()) co_return;
  if (!update_version::isNewer(version, running.name, running.code)) co_return;
  if (!forced) {
    // A version the user skipped returns before lastOffered is set. A forced offer passes by both
    // tests and leaves lastOffered alone.
    if (state.lastOffered == version) co_return;
    if (co_await deps.ignoredVersion() == version) co_return;
    state.lastOffered = version;
  }
  if (!context) co_return;
  // Set before the in-app question is awaited, so a check that starts during that wait turns back
  // at once.
  state.showing = true;
  bool inApp = false;
  if (update_version::installable(version)) {
    QCoro::Task<bool> available = deps.inAppAvailable(brand);
    inApp = co_await available;
  }
  // Asked again because the screen may have gone during the last wait; check() then clears
  // `showing`.
  if (!context) co_return;
  const UpdateOffer offer{version, url, noteFor(brand, version), forced};
  if (inApp) {
    QCoro::Task<> shown = deps.showInApp(context, brand, offer, std::move(isConnected));
    co_await shown;
  } else {
    QCoro::Task<> shown = deps.showPlain(context, offer);
    co_await shown;
  }
}

}  // namespace tarnwick::app
