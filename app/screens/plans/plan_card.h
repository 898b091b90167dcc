#pragma once

// The plans page's cards: a plan as a tear-off ticket (header with the
// traffic badge, price with its monthly equivalent, description, the tear
// and the buy button) and the grid that sets them in one to three columns
// with rows of equal height and a centred last row.

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>

#include "app/panel/airport_api.h"
#include "app/ui/motion.h"

namespace tarnwick::app {

class AccentButton;
class TextLabel;

// The traffic reset of a plan, from its "reset_traffic_method".
enum class PlanReset { monthly, yearly, never, unknown };
PlanReset planResetOf(const std::optional<qint64>& method);

// Months a period stands for (0 for a one-time price or an unknown key).
int monthsOf(const QString& periodKey);
// The first key in period order that the plan prices; empty when none.
QString firstPeriodOf(const Plan& plan);
// The catalogue text of a period key; the key itself when unknown.
QString periodText(const QString& periodKey);
// The badge text: traffic `gb` with the reset.
QString trafficText(qint64 gb, PlanReset reset);
// The monthly equivalent of `cents` over `months`, rounded to whole cents.
qint64 perMonthCents(qint64 cents, int months);

// The dashed tear with the two notches, across the card.
class TicketTear : public QWidget {
  Q_OBJECT

 public:
  explicit TicketTear(QWidget* parent = nullptr);
  static constexpr int kHeight = 24;
  static constexpr qreal kNotch = 9;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PlanCard : public QAbstractButton {
  Q_OBJECT

 public:
  PlanCard(Plan plan, std::function<void(const Plan&)> onBuy, QWidget* parent = nullptr);

  const Plan& plan() const { return plan_; }
  bool priced() const { return priced_; }
  bool highlighted() const { return highlighted_; }
  // While buying, the card and its buy button take no taps.
  void setState(bool highlighted, bool buying);
  void syncTexts();

  AccentButton* buyButton() const { return buy_; }
  QWidget* badge() const { return badge_; }
  TextLabel* priceLabel() const { return price_; }
  TextLabel* perMonthLabel() const { return perMonth_; }
  TextLabel* noPriceLabel() const { return noPrice_; }
  // The fill now: 0 plain .. 1 highlighted.
  qreal highlightAmount() const { return fill_.value().toDouble(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kMargin = 18;
  static constexpr qreal kRadius = 6;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Plan plan_;
  QString period_;
  bool priced_ = false;
  bool highlighted_ = false;
  std::function<void(const Plan&)> onBuy_;
  MotionDriver fill_{0.0};
  TextLabel* name_;
  QWidget* badge_ = nullptr;
  TextLabel* badgeText_ = nullptr;
  TextLabel* price_ = nullptr;
  TextLabel* periodLabel_ = nullptr;
  TextLabel* perMonth_ = nullptr;
  TextLabel* noPrice_ = nullptr;
  AccentButton* buy_;
};

// The column count for a content width: three from 980, two from 648.
int columnsFor(qreal contentWidth);

// Sets its cards in rows of `columns`, 16 px apart; a row is as tall as its
// tallest card and a short last row is centred.
class PlanGrid : public QWidget {
  Q_OBJECT

 public:
  explicit PlanGrid(QWidget* parent = nullptr);

  // Takes the cards (the old ones go).
  void setCards(QList<PlanCard*> cards);
  const QList<PlanCard*>& cards() const { return cards_; }
  void setColumns(int columns);
  // The count in use: clamped to 1 .. number of cards.
  int columns() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  static constexpr int kGap = 16;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Lays out (or only measures) the cards for `width`; the height used.
  int arrange(int width, bool apply) const;

  QList<PlanCard*> cards_;
  QList<QWidget*> drops_;
  int columns_ = 1;
};

}  // namespace tarnwick::app
