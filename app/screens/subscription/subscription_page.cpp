/*
 * Runs the subscription page: it shows the stored account record, refreshes it together with the
 * user's details, and hands the results to the cards. The page's fields hold the state, and sync()
 * writes all of it to the widgets after a change. Loads are coroutines that share one run at a
 * time, and after a wait they check a token from guard_ before touching the page, which may be
 * gone by then. The first show and later enter ticks start background loads; the refresh buttons
 * and the pull start foreground ones.
 */
#include "app/screens/subscription/subscription_page.h"

#include <QBoxLayout>
#include <QPointer>
#include <QSpacerItem>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/panel/subscription_refresh.h"
#include "app/panel/v2board.h"
#include "app/screens/subscription/subscription_cards.h"
#include "app/ui/page_header.h"
#include "app/ui/press_effects.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

SubscriptionSource SubscriptionSource::standard() {
  SubscriptionSource s;
  s.readEmail = [] { return Store::getEmail(); };
  s.readSession = []() -> QCoro::Task<std::optional<AirportSession>> {
    const auto stored = co_await Store::getSession();
    // No stored session stays "no record" instead of becoming an empty one, so the page can tell
    // the two apart.
    if (!stored) co_return std::nullopt;
    co_return AirportSession::fromJson(*stored);
  };
  s.readNodesUpdatedAt = [] { return Store::getNodesUpdatedAt(); };
  s.refresh = [](bool background) { return SubscriptionRefresh::now(background); };
  s.userInfo = [](bool background) { return V2Board::userInfo(background); };
  return s;
}

SubscriptionPage::SubscriptionPage(SubscriptionPageDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("subscription_page"));
  // The callback runs sync(), which uses the widgets built below, so no toast may be shown before
  // the constructor has finished.
  toaster_ = std::make_unique<ToastController>([this] { sync(); });

  content_ = new QWidget;
  column_ = new QVBoxLayout(content_);
  column_->setSpacing(0);

  // The two openings: the page header when wide, a smaller title row when
  // narrow; each with its own refresh button.
  auto* top = new QWidget(content_);
  wideRefresh_ = new RefreshButton;
  header_ = new PageHeader(L().subTitle(), L().subSubtitle(), nullptr, wideRefresh_, top);
  narrowHeader_ = new QWidget(top);
  auto* narrowRow = new QHBoxLayout(narrowHeader_);
  narrowRow->setContentsMargins(0, 0, 0, 0);
  narrowTitle_ = new TextLabel({}, TextStyle{22, 800}, narrowHeader_);
  narrowRefresh_ = new RefreshButton(narrowHeader_);
  narrowRow->addWidget(narrowTitle_, 1);
  narrowRow->addWidget(narrowRefresh_, 0, Qt::AlignVCenter);
  // Both buttons exist all the time and do the same; place() decides which header, and so which
  // button, is visible.
  for (RefreshButton* button : {wideRefresh_, narrowRefresh_}) {
    button->setObjectName(QStringLiteral("subscription_refresh"));
    connect(button, &QAbstractButton::clicked, this,
            [this] { spawn(manualRefresh(), QStringLiteral("subscriptionManualRefresh")); });
  }
  auto* topColumn = new QVBoxLayout(top);
  topColumn->setContentsMargins(0, 0, 0, 0);
  topColumn->setSpacing(0);
  topColumn->addWidget(header_);
  topColumn->addWidget(narrowHeader_);
  headerGap_ = new QSpacerItem(0, 20, QSizePolicy::Fixed, QSizePolicy::Fixed);
  topColumn->addItem(headerGap_);
  column_->addWidget(top);

  traffic_ = new TrafficCard;
  sync_ = new SyncCard([this] { spawn(updateSub(), QStringLiteral("subscriptionUpdateSub")); },
                       [this] { spawn(renew(), QStringLiteral("subscriptionRenew")); });
  cardsRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
  // The order matters: place() sets the stretch by index, 0 for the traffic card and 1 for the
  // sync card.
  cardsRow_->addWidget(new PaperDrop(0, traffic_));
  cardsRow_->addWidget(new PaperDrop(1, sync_));
  column_->addLayout(cardsRow_);
  column_->addSpacing(14);
  account_ = new AccountCard;
  column_->addWidget(new PaperDrop(2, account_));
  column_->addSpacing(14);
  store_ = new StoreEntriesCard(
      [this] {
        if (deps_.onGoPlans) deps_.onGoPlans();
      },
      [this] {
        if (deps_.onGoOrders) deps_.onGoOrders();
      });
  column_->addWidget(new PaperDrop(3, store_));
  column_->addStretch(1);

  // Returns the task instead of spawning it, so that the pull control can follow the refresh to
  // its end.
  scroll_ = new PullToRefresh(content_, [this] { return manualRefresh(); }, 2.5, this);
  auto* pageLayout = new QVBoxLayout(this);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(scroll_);
  toastOverlay_ = new ToastOverlay(this);

  if (deps_.connection) {
    connect(deps_.connection.get(), &ScreenConnection::changed, this, &SubscriptionPage::sync);
  }
  connect(&localeNotifier(), &LocaleNotifier::changed, this, &SubscriptionPage::sync);
  paletteNotifier().listen(this, [this](const AppPalette&) { sync(); });
  place();
  sync();
}

SubscriptionPage::~SubscriptionPage() {
  // The toaster's hide timer must not call back into a half-destroyed page.
  toaster_->dispose();
}

RefreshButton* SubscriptionPage::refreshButton() const { return wide_ ? wideRefresh_ : narrowRefresh_; }

// Fetched details win over the stored address, which stays in use until they arrive or when they
// carry no e-mail.
QString SubscriptionPage::displayEmail() const {
  if (userInfo_ && !userInfo_->email.isEmpty()) return userInfo_->email;
  return email_;
}

std::optional<qint64> SubscriptionPage::currentPlanId() const {
  if (userInfo_ && userInfo_->planId) return userInfo_->planId;
  if (record_ && record_->planId) return record_->planId;
  return std::nullopt;
}

void SubscriptionPage::toast(const QString& text, bool error, bool success) {
  // `error` wins if both flags are set; with neither the toast is plain information.
  toaster_->show(text, error ? ToastKind::error : success ? ToastKind::success : ToastKind::info);
}

// Only reads the page's fields and starts no load, so any event may call it again: a new language
// or palette, a connection change, a toast that comes or goes.
void SubscriptionPage::sync() {
  header_->titleLabel()->setText(L().subTitle());
  header_->subtitleLabel()->setText(L().subSubtitle());
  narrowTitle_->setText(L().subTitle());
  for (RefreshButton* button : {wideRefresh_, narrowRefresh_}) {
    button->setToolTip(L().subRefresh());
    button->setBusy(loading_);
  }
  const ScreenConnection* c = deps_.connection.get();
  traffic_->sync(record_, c ? static_cast<int>(c->nodes().size()) : 0);
  SyncCard::Model m;
  m.nodesUpdatedAt = nodesUpdatedAt_;
  m.hasUpdate = static_cast<bool>(deps_.onUpdateSub);
  m.updateBusy = c && (c->subRefreshing() || c->nodesLoading());
  // Without a connection `c` is null and the button stays disabled; the server count above is then
  // 0.
  m.updateEnabled = c && !m.updateBusy && !c->subUpdateBlocked();
  m.renewing = renewing_;
  m.hasPlan = currentPlanId().value_or(0) > 0;
  sync_->sync(m);
  account_->sync(displayEmail(), deps_.config.airportName);
  store_->sync();
  toastOverlay_->sync(toaster_->current());
}

void SubscriptionPage::place() {
  wide_ = width() >= kWideWidth;
  header_->setVisible(wide_);
  narrowHeader_->setVisible(!wide_);
  headerGap_->changeSize(0, wide_ ? 20 : 14, QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (wide_) {
    cardsRow_->setDirection(QBoxLayout::LeftToRight);
    cardsRow_->setSpacing(18);
    // Shares the width 6 to 4: of 1018 px, less the 18 px gap, the cards get about 600 and 400.
    cardsRow_->setStretch(0, 6);
    cardsRow_->setStretch(1, 4);
  } else {
    cardsRow_->setDirection(QBoxLayout::TopToBottom);
    cardsRow_->setSpacing(14);
    // Stacked cards must not share the height in that ratio, so the stretch from the wide layout
    // is taken back.
    cardsRow_->setStretch(0, 0);
    cardsRow_->setStretch(1, 0);
  }
  // Clear of a bottom tab bar.
  column_->setContentsMargins(ShellChrome::pageMargins(this, wide_));
  column_->invalidate();
}

void SubscriptionPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Lays out again only when the width crosses the limit, not at each step of a resize.
  if ((width() >= kWideWidth) != wide_) place();
}

void SubscriptionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the page reappears; the listeners below must be registered
  // only once. Later visits are reported by enterTick.
  if (shownOnce_) return;
  shownOnce_ = true;
  ShellChrome::watch(this, [this] { place(); });
  // The constructor placed the page before it sat in its window, so the margins that depend on the
  // surroundings are worked out again.
  place();
  if (deps_.enterTick) {
    tickListener_ = deps_.enterTick->listen([this](const int&) {
      autoRefresh();
      spawn(loadNodesAt(), QStringLiteral("subscriptionNodesAt"));
    });
  }
  spawn(loadNodesAt(), QStringLiteral("subscriptionNodesAt"));
  autoRefresh();
}

// Both early returns come before the time is noted, so a skipped call does not put off the next
// one. The time is that of the start, whatever the outcome, so a failed load is not repeated
// automatically within the gap either. Manual refreshes neither obey nor change it.
void SubscriptionPage::autoRefresh() {
  if (loading_) return;
  const qint64 now = scheduler().steadyMs();
  const qint64 gap = std::chrono::milliseconds(kAutoRefreshMinGap).count();
  if (lastAutoRefresh_ && now - *lastAutoRefresh_ < gap) return;
  lastAutoRefresh_ = now;
  spawn(load(true), QStringLiteral("subscriptionAutoRefresh"));
}

QCoro::Task<bool> SubscriptionPage::load(bool background) {
  if (inFlight_) {
    // Copied together with the flag below, because both fields may be cleared or belong to a newer
    // load by the time this wait ends.
    const Completion<bool> running = *inFlight_;
    const bool joinedBackground = inFlightBackground_;
    const auto alive = guard_.token();
    const bool result = co_await running;
    // The shared result is final on success, for a background caller, and for a foreground caller
    // that joined a foreground load. Only a foreground caller that joined a failed background load
    // goes on.
    if (result || background || !joinedBackground) co_return result;
    // A foreground call that joined a background load which brought
    // nothing back: a foreground load of its own (or the one another such
    // caller started meanwhile).
    if (!alive) co_return false;
    QCoro::Task<bool> again = load(false);
    co_return co_await again;
  }
  QCoro::Task<bool> started = startLoad(background);
  co_return co_await started;
}

QCoro::Task<bool> SubscriptionPage::startLoad(bool background) {
  const Completion<bool> done;
  // Entered before loadOnce() is called, because that runs at once up to its first wait, and a
  // load() made meanwhile must already find this run to join.
  inFlight_ = done;
  inFlightBackground_ = background;
  const quint64 gen = ++loadGen_;
  const auto alive = guard_.token();
  QCoro::Task<bool> once = loadOnce(background);
  const bool result = co_await once;
  // Cleared before the waiters are woken, so that one of them calling load() again starts a new
  // run instead of joining the finished one. The generation check leaves the entry of a later run
  // alone.
  if (alive && loadGen_ == gen) inFlight_.reset();
  Completion<bool> settle = done;
  // Settled even when the page is gone, or the callers that joined would wait forever.
  settle.complete(result);
  co_return result;
}

QCoro::Task<bool> SubscriptionPage::loadOnce(bool background) {
  const auto alive = guard_.token();
  // A copy, so the source's functions outlive the page while their coroutines are still running.
  const SubscriptionSource source = deps_.source;
  bool result = false;
  // Turns both refresh buttons busy and keeps autoRefresh() out until the end of this load.
  loading_ = true;
  sync();
  try {
    // The stored record shows at once.
    QCoro::Task<QString> readingEmail = source.readEmail();
    const QString email = co_await readingEmail;
    QCoro::Task<std::optional<AirportSession>> readingSession = source.readSession();
    const std::optional<AirportSession> stored = co_await readingSession;
    if (!alive) co_return false;
    email_ = email;
    if (stored) record_ = stored;
    sync();
    // Both asked at once; the user's details at most 25 s.
    QCoro::Task<std::optional<AirportSession>> refreshing = source.refresh(background);
    // Two levels of "nothing": the outer optional is empty when the time ran out, the inner one
    // when the answer held no details.
    QCoro::Task<std::optional<std::optional<UserInfo>>> asking =
        withTimeout(source.userInfo(background), kUserInfoLimit);
    // Both tasks are already running, so awaiting them in turn takes as long as the slower one,
    // not the sum.
    const std::optional<AirportSession> fresh = co_await refreshing;
    const std::optional<std::optional<UserInfo>> info = co_await asking;
    if (!alive) co_return false;
    // What did not come back never clears what is shown.
    if (fresh) record_ = fresh;
    if (info && *info) userInfo_ = **info;
    // One of the two is enough: if the record fails but the details arrive, the load counts as
    // successful.
    result = fresh.has_value() || (info && info->has_value());
  } catch (...) {
    DiagLog::add(QStringLiteral("「我的」页刷新失败:") + describeException(std::current_exception()));
    // The failure ends here as false instead of leaving the coroutine, so startLoad() goes on to
    // settle its waiters.
    result = false;
  }
  // Stands after the try block so that it also runs after a failure; otherwise the spinner would
  // never stop.
  if (alive) {
    loading_ = false;
    sync();
  }
  co_return result;
}

QCoro::Task<> SubscriptionPage::manualRefresh() {
  const auto alive = guard_.token();
  QCoro::Task<bool> loading = load(false);
  const bool ok = co_await loading;
  if (!alive) co_return;
  if (ok) {
    toast(L().meRefreshDone(), false, true);
  } else {
    toast(L().meRefreshFailed(), true, false);
  }
}

QCoro::Task<> SubscriptionPage::loadNodesAt() {
  const auto alive = guard_.token();
  QCoro::Task<qint64> reading = deps_.source.readNodesUpdatedAt();
  const qint64 at = co_await reading;
  if (!alive) co_return;
  nodesUpdatedAt_ = at;
  sync();
}

QCoro::Task<> SubscriptionPage::renew() {
  const qint64 plan = currentPlanId().value_or(0);
  // With no current plan there is nothing to renew, so the button leads to the plans page instead.
  if (plan <= 0 || !deps_.onRenew) {
    if (deps_.onGoPlans) deps_.onGoPlans();
    co_return;
  }
  const auto alive = guard_.token();
  renewing_ = true;
  sync();
  QPointer<SubscriptionPage> self(this);
  // The order flow may hold this function longer than the page lives, so it goes through a guarded
  // pointer and does nothing once the page is gone.
  const PageToast toastFn = [self](const QString& text, bool error, bool success) {
    if (self) self->toast(text, error, success);
  };
  // Copied out of the page, because the callable must stay alive while its coroutine runs, even if
  // the page is deleted during the order.
  const auto onRenew = deps_.onRenew;
  std::exception_ptr failure;
  try {
    QCoro::Task<> renewing = onRenew(this, plan, toastFn);
    co_await renewing;
  } catch (...) {
    // Kept and rethrown at the end, so that the renew button is released first.
    failure = std::current_exception();
  }
  if (alive) {
    renewing_ = false;
    sync();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> SubscriptionPage::updateSub() {
  if (!deps_.onUpdateSub) co_return;
  const auto alive = guard_.token();
  sync();
  const auto update = deps_.onUpdateSub;
  QCoro::Task<> updating = update();
  co_await updating;
  if (!alive) co_return;
  sync();
  // The update may have stored a newer server list, so its time is read again for the sync card.
  QCoro::Task<> reading = loadNodesAt();
  co_await reading;
}

}  // namespace tarnwick::app
