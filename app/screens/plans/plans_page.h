#pragma once

// The plan shop, the shell's plans page: the panel's plans as tear-off
// tickets in one to three columns, the account's balance, and the buy entry
// for the plan and period the user picks. The plan the account holds (from
// the connection's account record) is highlighted and, after a load,
// scrolled into view.
//
// The page loads once when it is made and again on refresh or retry; it
// keeps its last load while the shell keeps the tab. The period picker and
// the purchase come in through PlansPageDeps, so the page knows nothing of
// how an order is placed and paid.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/scheduler.h"
#include "app/panel/airport_api.h"
#include "app/screens/plans/shop_parts.h"
#include "app/ui/motion.h"
#include "app/ui/toasts.h"

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace tarnwick::app {

class PlanCard;
class PlanGrid;
class ScreenConnection;
class ShopHeader;
class Spinner;
class TextLabel;
class TextLink;

struct PlansPageDeps {
  // The panel's plans; none when they could not be loaded.
  std::function<QCoro::Task<std::optional<QList<Plan>>>()> fetchPlans;
  // The account's details (for the balance); none when not loaded.
  std::function<QCoro::Task<std::optional<UserInfo>>()> fetchUserInfo;
  // Asks for a period of `plan`; none when the user cancelled. Without it,
  // only a plan whose one price is yearly can be bought.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* position, Plan plan)> pickPeriod;
  // The purchase of `plan` for `period`, reporting through `toast`.
  std::function<QCoro::Task<>(QWidget* page, QString period, Plan plan, ShopToast toast)> buy;

  // The panel's plans and account details; no picker, no purchase.
  static PlansPageDeps panel();
};

class PlansPage : public QWidget {
  Q_OBJECT

 public:
  // `connection` gives the plan the account holds; none: no highlight.
  explicit PlansPage(PlansPageDeps deps, std::shared_ptr<ScreenConnection> connection = {},
                     QWidget* parent = nullptr);
  ~PlansPage() override;

  // (Re)loads the plans and the balance.
  QCoro::Task<> load();
  // Starts a purchase of `plan` (nothing while one runs).
  QCoro::Task<> buyPlan(Plan plan);
  // The toast callback handed to the purchase.
  void toast(const QString& text, ToastFlags flags = {});
  // Updates every part in place from the state.
  void sync();

  const QList<Plan>& plans() const { return plans_; }
  const std::optional<UserInfo>& userInfo() const { return userInfo_; }
  bool loading() const { return loading_; }
  bool failed() const { return failed_; }
  QString message() const { return message_; }
  bool buying() const { return buying_; }
  qint64 highlightPlanId() const;
  bool wide() const { return wide_; }
  const ToastController& toaster() const { return *toaster_; }

  ShopHeader* header() const { return header_; }
  PlanGrid* grid() const { return grid_; }
  // The card of a plan; nullptr when not shown.
  PlanCard* cardOf(qint64 planId) const;
  QWidget* balanceCard() const { return balance_; }
  TextLabel* balanceText() const { return balanceText_; }
  ShopEmptyView* emptyView() const { return emptyView_; }
  TextLink* retryButton() const { return retry_; }
  Spinner* spinner() const { return spinner_; }
  QScrollArea* scroll() const { return scroll_; }

  static constexpr int kWideWidth = 640;
  static constexpr std::chrono::milliseconds kScrollTime{240};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The period, then the purchase itself.
  QCoro::Task<> purchase(Plan plan);
  void place();
  void rebuildCards();
  void syncTexts();
  void scrollToHighlight();

  PlansPageDeps deps_;
  std::shared_ptr<ScreenConnection> connection_;
  QList<Plan> plans_;
  std::optional<UserInfo> userInfo_;
  bool loading_ = true;
  bool failed_ = false;
  QString message_;
  bool buying_ = false;
  bool wide_ = true;
  bool watching_ = false;
  QMap<qint64, QPointer<PlanCard>> cardKeys_;
  std::unique_ptr<ToastController> toaster_;
  TimerHandle afterFrame_;
  MotionDriver scrollMotion_{0.0};

  QStackedLayout* stack_;
  Spinner* spinner_;
  QScrollArea* scroll_;
  QVBoxLayout* column_;
  ShopHeader* header_;
  ShopEmptyView* emptyView_;
  TextLink* retry_;
  QWidget* shop_;
  QWidget* balance_;
  TextLabel* balanceTitle_;
  TextLabel* balanceText_;
  QWidget* balanceGap_;
  TextLabel* noticeTitle_;
  TextLabel* noticeBody_;
  TextLabel* section_;
  PlanGrid* grid_;
  ToastOverlay* toastOverlay_;
};

}  // namespace tarnwick::app
