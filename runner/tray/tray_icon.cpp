/*
 * Turns status words, a menu model and the results of its own disconnects into one status kind
 * with a note, and shows both as a tooltip and a menu. A word is stored in a pending slot, applied
 * on the tray's thread and mapped against the current kind; setKind then refreshes tooltip and
 * menu. Calls from other threads reach that thread as queued Qt calls. createTrayIcon must come
 * first, since posts are dropped before it. Icon adds and helper polls are each repeated by a
 * single-shot timer that the step itself arms again.
 */
#include "runner/tray/tray_icon.h"

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <utility>

namespace tarnwick::runner {
namespace {

template <typename... Args>
void Run(const std::function<void(Args...)>& callback, Args... args) {
  if (callback) callback(args...);
}

bool Ask(const std::function<bool()>& callback) { return callback ? callback() : false; }

}  // namespace

TrayIcon::TrayIcon(TrayDesktop& desktop) : desktop_(desktop) {}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::createTrayIcon(TrayCallbacks callbacks) {
  callbacks_ = std::move(callbacks);
  // Stored before windowExists_ is set, as is window_: another thread that sees the flag true also
  // finds the thread id and the object to post to.
  uiThread_.store(std::this_thread::get_id());
  closeHintShown_ = Ask(callbacks_.readCloseHintShown);
  window_ = std::make_unique<QObject>();
  windowExists_.store(true);
  if (addTrayIcon()) {
    // A word that came before creation was stored but its post was dropped, so it is picked up
    // here.
    applyPendingStatus();
    settleIcon(true);
    return true;
  }
  scheduleAddRetry();
  return false;
}

void TrayIcon::removeTrayIcon() {
  if (!windowExists_.load()) return;
  desktop_.killTimer(TrayTimer::kAddRetry);
  desktop_.killTimer(TrayTimer::kStatusPoll);
  if (shown_) {
    desktop_.removeIcon();
    shown_ = false;
  }
  // window_ itself stays, so a step already queued still runs, finds the flag false and does
  // nothing.
  windowExists_.store(false);
}

int TrayIcon::trayOnWindowClose() {
  // Without an icon the user would have no way back to a hidden window.
  if (!shown_) return kTrayCloseQuits;
  if (closeHintShown_ || closeHintAsked_) return kTrayCloseHides;
  if (desktop_.balloonsShown()) {
    showTrayBalloon(TrayLabelText(TrayLabel::kCloseHintTitle),
                    TrayLabelText(TrayLabel::kCloseHintBody));
    markCloseHintShown();
    return kTrayCloseHides;
  }
  // No notification server: the window tells the user before it hides,
  // whatever page it shows (the tray's heartbeat comes only from the home
  // page). A window nobody sees, or one without the application to answer,
  // hides at once and the hint waits for a later close.
  if (!callbacks_.showCloseHintInWindow || !Ask(callbacks_.isWindowOnScreen)) {
    return kTrayCloseHides;
  }
  closeHintAsked_ = true;
  // Shared with the callback, which may run before showCloseHintInWindow returns or long after
  // this method has ended.
  const auto refused = std::make_shared<bool>(false);
  callbacks_.showCloseHintInWindow([this, refused](bool shown) {
    // Cleared on a refusal too, so the next close asks again.
    closeHintAsked_ = false;
    *refused = !shown;
    if (shown) markCloseHintShown();
  });
  // Answered at once that it could not be shown: nothing to wait for.
  return *refused ? kTrayCloseHides : kTrayCloseHidesAfterHint;
}

void TrayIcon::markCloseHintShown() {
  if (closeHintShown_) return;
  closeHintShown_ = true;
  Run(callbacks_.writeCloseHintShown);
}

void TrayIcon::reloadTrayIcon() {
  if (!desktop_.reloadImage()) return;
  applyTrayTooltip();
}

void TrayIcon::showHelperStatusText(const std::string& word, bool startInFlight) {
  const bool alive = appAlive();
  // Once the application drives the status, the helper's words only count
  // while the application does not answer.
  if (appDrivesStatus_.load() && alive) return;
  traySetPendingText(word, startInFlight, false);
}

void TrayIcon::requestTrayRefresh() {
  if (onUiThread()) {
    refreshTrayStatus();
  } else {
    post([this] { refreshTrayStatus(); });
  }
}

void TrayIcon::trayFastModeStopped(bool stopped) {
  if (onUiThread()) {
    fastModeStoppedHere(stopped);
  } else {
    post([this, stopped] { fastModeStoppedHere(stopped); });
  }
}

void TrayIcon::traySetMenuModel(TrayModel model) {
  model_ = std::move(model);
  // Replaces whatever the model carried with the last setTrayCanConnect value, which is why that
  // call goes first.
  model_.canConnect = canConnect_;
  // A model without a status word changes the menu only and leaves the kind, and who drives it, as
  // they were.
  if (!model_.connStatus.empty()) {
    appDrivesStatus_.store(true);
    traySetPendingText(model_.connStatus, false, true);
  }
  desktop_.menuChanged();
}

void TrayIcon::trayLabelsChanged() { desktop_.menuChanged(); }

void TrayIcon::onTimer(TrayTimer timer) {
  // Killed before the step runs, because the step may arm the same timer again and a later kill
  // would cancel that.
  desktop_.killTimer(timer);
  if (timer == TrayTimer::kAddRetry) addAgain();
  if (timer == TrayTimer::kStatusPoll) statusPollStep();
}

void TrayIcon::onIconEvent(TrayIconEvent event) {
  switch (event) {
    case TrayIconEvent::kSelect:
    case TrayIconEvent::kKeySelect:
    case TrayIconEvent::kBalloonClick: Run(callbacks_.showMainWindow); break;
    default: break;
  }
}

void TrayIcon::onTaskbarCreated() {
  // Before creation and after removal there is no icon to bring back.
  if (!windowExists_.load()) return;
  // The old icon went with the old area. The retries start over, but iconTold_ is kept, so an icon
  // that merely comes back is not reported twice.
  shown_ = false;
  addRetryCount_ = 0;
  addAgain();
}

void TrayIcon::onMenuCommand(int id) {
  switch (id) {
    case kTrayMenuShowWindow: Run(callbacks_.showMainWindow); return;
    case kTrayMenuConnect: Run(callbacks_.askAppConnect); return;
    case kTrayMenuDisconnect: disconnectChoice(); return;
    case kTrayMenuQuit: Run(callbacks_.quitApplication); return;
    case kTrayMenuWayFast: Run(callbacks_.askAppPickWay, true); return;
    case kTrayMenuWayTun: Run(callbacks_.askAppPickWay, false); return;
    default: break;
  }
  const int index = id - kTrayMenuFirstNode;
  // Checked against the names the menu lists, not the model's: with 41 servers 40 are listed, so
  // index 39 is passed on and index 40 is ignored.
  if (index >= 0 && static_cast<std::size_t>(index) < planTrayMenu().nodeNames.size()) {
    Run(callbacks_.askAppPickNode, index);
  }
}

TrayMenuPlan TrayIcon::planTrayMenu() const {
  TrayModel model = model_;
  model.canConnect = canConnect_;
  return PlanTrayMenu(kind_, model, TrayTitle(TrayLabelText(TrayStatusLabel(kind_))));
}

std::vector<TrayMenuItem> TrayIcon::menuItems() const {
  return TrayMenuItems(planTrayMenu(), CurrentTrayLabels());
}

std::u16string TrayIcon::buildTrayTooltip() const {
  return BuildTrayTooltip(TrayLabelText(TrayStatusLabel(kind_)), statusNote_);
}

bool TrayIcon::onUiThread() const { return std::this_thread::get_id() == uiThread_.load(); }

void TrayIcon::post(std::function<void()> step) {
  if (!windowExists_.load()) return;
  QMetaObject::invokeMethod(
      window_.get(),
      [this, step = std::move(step)] {
        // Checked again when the step runs, since the icon may have been removed while it waited
        // in the queue.
        if (windowExists_.load()) step();
      },
      Qt::QueuedConnection);
}

bool TrayIcon::appAlive() const { return Ask(callbacks_.isAppAlive); }

bool TrayIcon::addTrayIcon() {
  if (!windowExists_.load()) return false;
  shown_ = desktop_.addIcon(buildTrayTooltip());
  return shown_;
}

void TrayIcon::addAgain() {
  if (addTrayIcon()) {
    applyTrayTooltip();
    settleIcon(true);
  } else {
    scheduleAddRetry();
  }
}

void TrayIcon::scheduleAddRetry() {
  // The delays are 1000, 3000 and 10000 ms, so the first add and three retries make four tries
  // before a failure is reported.
  const int delay = AddRetryDelay(addRetryCount_);
  if (delay <= 0) {
    // The retries are spent; an area that appears later still gets the icon.
    settleIcon(false);
    return;
  }
  ++addRetryCount_;
  desktop_.armTimer(TrayTimer::kAddRetry, delay);
}

void TrayIcon::settleIcon(bool shown) {
  // Told when the outcome changes: a failure, then the icon after all.
  if (iconTold_ == shown) return;
  iconTold_ = shown;
  Run(callbacks_.trayIconSettled, shown);
}

void TrayIcon::scheduleStatusPoll() {
  const int delay = StatusPollDelay(pollCount_);
  if (delay > 0) desktop_.armTimer(TrayTimer::kStatusPoll, delay);
}

void TrayIcon::statusPollStep() {
  // Returning without arming the timer is what ends the polling.
  if (kind_ != TrayStatusKind::kStopping || appAlive()) return;
  // The answer is not looked at: a call that could not be queued still counts as a poll, so the
  // polling stays bounded.
  Ask(callbacks_.requestHelperStatus);
  ++pollCount_;
  scheduleStatusPoll();
}

void TrayIcon::traySetPendingText(const std::string& word, bool startInFlight, bool fromApp) {
  {
    // There is one slot, so a newer word replaces an older one still waiting. The lock ends before
    // applyPendingStatus, which takes the same mutex.
    std::lock_guard lock(pendingMutex_);
    pendingWord_ = word;
    pendingStartInFlight_ = startInFlight;
    pendingFromApp_ = fromApp;
  }
  if (onUiThread()) {
    applyPendingStatus();
  } else {
    post([this] { applyPendingStatus(); });
  }
}

void TrayIcon::applyPendingStatus() {
  std::string word;
  bool startInFlight = false;
  bool fromApp = false;
  {
    std::lock_guard lock(pendingMutex_);
    word = pendingWord_;
    startInFlight = pendingStartInFlight_;
    fromApp = pendingFromApp_;
  }
  // Both mappings start from the current kind, so a word they do not know can leave it unchanged.
  setKind(fromApp ? MapConnStatusWord(kind_, word)
                  : MapHelperStatusWord(kind_, word, startInFlight));
}

void TrayIcon::refreshTrayStatus() {
  if (!ownStopping_) return;
  TrayStatusKind back = kind_;
  if (kind_ == TrayStatusKind::kStopping) {
    // A second disconnect during a stop saves kStopping as the earlier kind; going back to that
    // would look like a stop still running.
    back = kindBeforeStopping_ == TrayStatusKind::kStopping ? TrayStatusKind::kUnknown
                                                             : kindBeforeStopping_;
  }
  ownStopping_ = false;
  // Not through setKind, which returns early on an unchanged kind and would then leave the new
  // note out of the tooltip.
  kind_ = back;
  statusNote_ = TrayLabelText(TrayLabel::kDisconnectFailed);
  applyTrayTooltip();
  desktop_.menuChanged();
}

void TrayIcon::fastModeStoppedHere(bool stopped) {
  setKind(KindAfterFastModeStop(kind_, stopped));
}

void TrayIcon::setKind(TrayStatusKind kind) {
  // The same status again keeps the note; only a real change clears it.
  if (kind == kind_) return;
  kind_ = kind;
  statusNote_.clear();
  applyTrayTooltip();
  desktop_.menuChanged();
}

void TrayIcon::applyTrayTooltip() {
  // Nothing is lost without an icon: addTrayIcon builds the tooltip afresh from the current kind
  // and note.
  if (!shown_) return;
  desktop_.setTooltip(buildTrayTooltip());
}

void TrayIcon::showTrayBalloon(const std::u16string& title, const std::u16string& text) {
  if (!shown_) return;
  desktop_.showBalloon(CutAtUnits(title, kTrayBalloonTitleUnits),
                       CutAtUnits(text, kTrayBalloonTextUnits));
}

void TrayIcon::disconnectChoice() {
  const TrayDisconnectSteps steps = TrayDisconnectPlan(appAlive(), model_.wayFast);
  if (steps.tellApp) {
    // The kind stays as it is until the application's next model reports the change.
    Run(callbacks_.askAppDisconnect);
    statusNote_.clear();
    applyTrayTooltip();
    return;
  }
  ownStopping_ = false;
  if (steps.stopFastMode) Run(callbacks_.stopFastModeWithoutApp);
  const bool queued = steps.stopHelper && Ask(callbacks_.requestHelperStop);
  // In fast mode no progress is shown here; the kind changes when trayFastModeStopped brings the
  // result.
  if (steps.showProgress) {
    if (queued) {
      // Saved before it is overwritten, so that refreshTrayStatus can go back to it if the stop
      // fails.
      kindBeforeStopping_ = kind_;
      kind_ = TrayStatusKind::kStopping;
      ownStopping_ = true;
      statusNote_.clear();
      pollCount_ = 0;
      scheduleStatusPoll();
      desktop_.menuChanged();
    } else {
      statusNote_ = TrayLabelText(TrayLabel::kDisconnectFailed);
    }
  }
  applyTrayTooltip();
}

}  // namespace tarnwick::runner
