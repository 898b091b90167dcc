#pragma once

// The subscription page's cards and its refresh button. Each card is built
// once and brought up to date in place by sync() with what it shows.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/panel/airport_api.h"

namespace tarnwick::app {

class FitText;
class HeaderPill;
class IconView;
class Spinner;
class TextLabel;

// The header's refresh control: a refresh icon in inkSoft, or an 18 px
// spinner while busy (then disabled).
class RefreshButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit RefreshButton(QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  QSize sizeHint() const override { return {36, 36}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Spinner* spinner_;
  bool busy_ = false;
};

// A full-width button of a card: at least 46 px high, radius 4, the label
// 15 px bold and centred; `primary` fills it with the brand gradient and
// white text, else with the soft accent and ink text.
class CardButton : public QAbstractButton {
  Q_OBJECT

 public:
  CardButton(bool primary, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool primary_;
};

// The used share of a plan: used / total within 0..1, 0 when the total is
// below 1 byte.
qreal planUsedShare(qint64 used, qint64 total);

// The plan bar: 7 px high, radius 5, the used share over the strong glass
// fill, in kWarn from a share of 0.9 up, else kAccent.
class PlanBar : public QWidget {
  Q_OBJECT

 public:
  explicit PlanBar(QWidget* parent = nullptr);
  void setShare(qreal share);
  qreal share() const { return share_; }
  QColor barColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal share_ = 0;
};

// A caption over its value (12 px inkSoft over 17 px bold ink, one line
// scaled down to fit).
class PlanField : public QWidget {
  Q_OBJECT

 public:
  explicit PlanField(QWidget* parent = nullptr);
  void set(const QString& caption, const QString& value);
  QString value() const;

 private:
  TextLabel* caption_;
  FitText* value_;
};

// The plan and its traffic, from the account record; only "No plan" without
// one.
class TrafficCard : public QWidget {
  Q_OBJECT

 public:
  explicit TrafficCard(QWidget* parent = nullptr);
  void sync(const std::optional<AirportSession>& record, int serverCount);

  bool showsRecord() const;
  QString planLine() const;
  QString figure() const;
  QString remainingText() const;
  QString usedText() const;
  PlanBar* bar() const { return bar_; }
  PlanField* expireField() const { return expire_; }
  PlanField* serversField() const { return servers_; }
  TextLabel* emptyLabel() const { return empty_; }

 private:
  QWidget* details_;
  TextLabel* empty_;
  TextLabel* myPlan_;
  HeaderPill* synced_;
  TextLabel* plan_;
  TextLabel* note_;
  TextLabel* period_;
  FitText* figure_;
  PlanBar* bar_;
  TextLabel* remaining_;
  TextLabel* used_;
  PlanField* expire_;
  PlanField* servers_;
};

// The server sync and the renew button.
class SyncCard : public QWidget {
  Q_OBJECT

 public:
  struct Model {
    qint64 nodesUpdatedAt = 0;  // wall ms; below 1: never
    bool hasUpdate = false;     // the update button is offered
    bool updateBusy = false;
    bool updateEnabled = false;
    bool renewing = false;
    bool hasPlan = false;  // a current plan id above 0
  };

  SyncCard(std::function<void()> onUpdate, std::function<void()> onRenew,
           QWidget* parent = nullptr);
  void sync(const Model& model);

  TextLabel* title() const { return title_; }
  TextLabel* body() const { return body_; }
  CardButton* updateButton() const { return update_; }
  CardButton* renewButton() const { return renew_; }

 private:
  TextLabel* title_;
  TextLabel* body_;
  QWidget* updateBox_;
  CardButton* update_;
  CardButton* renew_;
  QWidget* gap_;
};

// The seal, the e-mail (or "Not logged in") and the brand's service name on
// the glass gradient.
class AccountCard : public QWidget {
  Q_OBJECT

 public:
  explicit AccountCard(QWidget* parent = nullptr);
  void sync(const QString& email, const QString& serviceName);
  TextLabel* emailLabel() const { return email_; }
  TextLabel* serviceLabel() const { return service_; }

 private:
  TextLabel* email_;
  TextLabel* service_;
};

// The two rows to the plans and orders pages.
class StoreEntriesCard : public QWidget {
  Q_OBJECT

 public:
  StoreEntriesCard(std::function<void()> onPlans, std::function<void()> onOrders,
                   QWidget* parent = nullptr);
  void sync();
  // The rows, tappable: plans, then orders.
  QWidget* plansRow() const { return plans_; }
  QWidget* ordersRow() const { return orders_; }

 private:
  QWidget* plans_;
  QWidget* orders_;
  TextLabel* plansTitle_;
  TextLabel* plansSub_;
  TextLabel* ordersTitle_;
  TextLabel* ordersSub_;
};

}  // namespace tarnwick::app
