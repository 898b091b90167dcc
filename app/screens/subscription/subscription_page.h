#pragma once

// The subscription page, the shell's third page: the account's plan and
// traffic, when the server list was last synchronised, the account's e-mail
// and the brand's service name, and the entries to the plans and orders
// pages.
//
// It shows the stored account record first and then refreshes it from the
// panel: in the background when the tab is entered (at most every 30 s),
// in the foreground when the user pulls down or presses refresh. Loads are
// single-flight: a caller joins the load in flight; only a foreground call
// that joined a background load which brought nothing back runs a load of
// its own after it, so a foreground refresh never waits for more than the
// load in flight plus its own.
//
// The renew button hands the current plan to the shell's renew action (or
// opens the plans tab without a plan); the update button runs the shell's
// server update and follows the connection's refresh state.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/completion.h"
#include "app/async/lifetime_guard.h"
#include "app/base/brand_config.h"
#include "app/panel/airport_api.h"
#include "app/ui/observable.h"

class QBoxLayout;
class QSpacerItem;
class QVBoxLayout;

namespace tarnwick::app {

class PageHeader;
class PullToRefresh;
class RefreshButton;
class ScreenConnection;
class SyncCard;
class StoreEntriesCard;
class AccountCard;
class TextLabel;
class ToastController;
class ToastOverlay;
class TrafficCard;

// A page's toast: the text, and whether it is an error or a success (an
// info toast when neither).
using PageToast = std::function<void(const QString& text, bool error, bool success)>;

// Where the page reads the account; the standard source is the store and
// the panel, tests script it.
struct SubscriptionSource {
  std::function<QCoro::Task<QString>()> readEmail;
  std::function<QCoro::Task<std::optional<AirportSession>>()> readSession;
  std::function<QCoro::Task<qint64>()> readNodesUpdatedAt;
  // The refreshed, stored account record; none when none came back.
  std::function<QCoro::Task<std::optional<AirportSession>>(bool background)> refresh;
  std::function<QCoro::Task<std::optional<UserInfo>>(bool background)> userInfo;

  static SubscriptionSource standard();
};

struct SubscriptionPageDeps {
  BrandConfig config;
  // Raised by the shell each time it switches to this tab from another.
  Observable<int>* enterTick = nullptr;
  std::shared_ptr<ScreenConnection> connection;
  // The shell's server update; none without panel API bases (no button).
  std::function<QCoro::Task<>()> onUpdateSub;
  // Renews plan `planId`, reporting through the toast.
  // The renew flow, its dialogs over `position`.
  std::function<QCoro::Task<>(QWidget* position, qint64 planId, PageToast toast)> onRenew;
  std::function<void()> onGoPlans;
  std::function<void()> onGoOrders;
  SubscriptionSource source = SubscriptionSource::standard();
};

class SubscriptionPage : public QWidget {
  Q_OBJECT

 public:
  explicit SubscriptionPage(SubscriptionPageDeps deps, QWidget* parent = nullptr);
  ~SubscriptionPage() override;

  // True when the load brought back an account record or the user's
  // details (see the header comment for joining).
  QCoro::Task<bool> load(bool background = false);
  // The refresh button and the pull-down: a foreground load and its toast.
  QCoro::Task<> manualRefresh();
  // A background load unless one ran less than 30 s ago or one is running.
  void autoRefresh();
  QCoro::Task<> loadNodesAt();
  QCoro::Task<> renew();
  QCoro::Task<> updateSub();
  // Error toast, else success toast, else info toast; nothing once gone.
  void toast(const QString& text, bool error = false, bool success = false);

  // Reads everything afresh and updates the widgets in place.
  void sync();

  bool loading() const { return loading_; }
  bool renewing() const { return renewing_; }
  bool wide() const { return wide_; }
  const std::optional<AirportSession>& record() const { return record_; }
  const std::optional<UserInfo>& userInfo() const { return userInfo_; }
  qint64 nodesUpdatedAt() const { return nodesUpdatedAt_; }
  // The e-mail shown: the user's details' when not empty, else the stored one.
  QString displayEmail() const;
  // The plan the renew button renews; none without one.
  std::optional<qint64> currentPlanId() const;
  const ToastController* toaster() const { return toaster_.get(); }

  PageHeader* header() const { return header_; }
  QWidget* narrowHeader() const { return narrowHeader_; }
  RefreshButton* refreshButton() const;
  TrafficCard* trafficCard() const { return traffic_; }
  SyncCard* syncCard() const { return sync_; }
  AccountCard* accountCard() const { return account_; }
  StoreEntriesCard* storeCard() const { return store_; }
  PullToRefresh* scroll() const { return scroll_; }

  static constexpr int kWideWidth = 640;
  static constexpr std::chrono::seconds kAutoRefreshMinGap{30};
  static constexpr std::chrono::seconds kUserInfoLimit{25};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<bool> startLoad(bool background);
  QCoro::Task<bool> loadOnce(bool background);
  void place();

  SubscriptionPageDeps deps_;
  std::optional<UserInfo> userInfo_;
  std::optional<AirportSession> record_;
  QString email_;
  bool loading_ = false;
  bool renewing_ = false;
  qint64 nodesUpdatedAt_ = 0;
  std::unique_ptr<ToastController> toaster_;
  std::optional<qint64> lastAutoRefresh_;  // steady ms
  // The load in flight and whether it runs in the background.
  std::optional<Completion<bool>> inFlight_;
  bool inFlightBackground_ = false;
  quint64 loadGen_ = 0;
  bool wide_ = true;
  bool shownOnce_ = false;
  ListenerSubscription tickListener_;

  PullToRefresh* scroll_;
  QWidget* content_;
  QVBoxLayout* column_;
  PageHeader* header_;
  QSpacerItem* headerGap_;
  QWidget* narrowHeader_;
  TextLabel* narrowTitle_;
  RefreshButton* wideRefresh_;
  RefreshButton* narrowRefresh_;
  QBoxLayout* cardsRow_;
  TrafficCard* traffic_;
  SyncCard* sync_;
  AccountCard* account_;
  StoreEntriesCard* store_;
  ToastOverlay* toastOverlay_;
  LifetimeGuard guard_;  // last: expires before the members
};

}  // namespace tarnwick::app
