/*
 * Builds plan cards that look like tickets and lays them out in a grid. A card takes the first
 * period its plan prices, and that choice decides which labels exist and whether it can be bought.
 * Construction creates the widgets, syncTexts fills in the catalogue texts, and setState switches
 * highlight and buying, which painting then reads. The grid wraps each card in a PaperDrop and
 * uses one routine both to measure and to place the rows, asking the cards for their height at the
 * column width.
 */
#include "app/screens/plans/plan_card.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/l10n/app_loc.h"
#include "app/screens/plans/plan_content.h"
#include "app/screens/plans/shop_parts.h"
#include "app/ui/press_effects.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

// A missing method counts as monthly, while a number outside 0 to 4 gives unknown, which
// trafficText shows without a reset period.
PlanReset planResetOf(const std::optional<qint64>& method) {
  if (!method) return PlanReset::monthly;
  switch (*method) {
    case 0:
    case 1: return PlanReset::monthly;
    case 2: return PlanReset::never;
    case 3:
    case 4: return PlanReset::yearly;
    default: return PlanReset::unknown;
  }
}

// The card shows a monthly equivalent only for results above 1, so a multi-month key left out of
// this table would silently lose that line.
int monthsOf(const QString& periodKey) {
  static const QList<std::pair<QString, int>> months = {
      {QStringLiteral("month_price"), 1},     {QStringLiteral("quarter_price"), 3},
      {QStringLiteral("half_year_price"), 6}, {QStringLiteral("year_price"), 12},
      {QStringLiteral("two_year_price"), 24}, {QStringLiteral("three_year_price"), 36}};
  for (const auto& [key, n] : months) {
    if (key == periodKey) return n;
  }
  return 0;
}

// The order of pricePeriods() decides which price a card shows. The empty result is what marks a
// card as unpriced.
QString firstPeriodOf(const Plan& plan) {
  for (const PricePeriod& period : pricePeriods()) {
    const QString key = QString::fromLatin1(period.key);
    if (plan.price(key)) return key;
  }
  return {};
}

QString periodText(const QString& periodKey) {
  const AppLoc& l = L();
  if (periodKey == u"month_price") return l.planPeriodMonth();
  if (periodKey == u"quarter_price") return l.planPeriodQuarter();
  if (periodKey == u"half_year_price") return l.planPeriodHalfYear();
  if (periodKey == u"year_price") return l.planPeriodYear();
  if (periodKey == u"two_year_price") return l.planPeriodTwoYear();
  if (periodKey == u"three_year_price") return l.planPeriodThreeYear();
  if (periodKey == u"onetime_price") return l.planPeriodOnetime();
  // A period without a branch above shows its raw key on the card, so a new one needs an entry
  // both here and in monthsOf.
  return periodKey;
}

QString trafficText(qint64 gb, PlanReset reset) {
  const QString n = QString::number(gb);
  switch (reset) {
    case PlanReset::monthly: return L().shopTrafficPerMonth(arg::DataGb{n});
    case PlanReset::yearly: return L().shopTrafficPerYear(arg::DataGb{n});
    case PlanReset::never: return L().shopTrafficTotal(arg::DataGb{n});
    case PlanReset::unknown: break;
  }
  // Unknown reset: 100 becomes "100GB", with no claim about when the traffic renews.
  return n + QStringLiteral("GB");
}

// Halves round away from zero: 9990 cents over 12 months is 832.5 and gives 833. A count of 0, as
// for a one-time price, returns the amount unchanged and avoids dividing by zero.
qint64 perMonthCents(qint64 cents, int months) {
  if (months <= 0) return cents;
  return std::llround(static_cast<double>(cents) / months);
}

int columnsFor(qreal contentWidth) {
  for (int n = 3; n >= 2; --n) {
    // A column must be at least 316 px wide after the gaps. At 980 three fit exactly, (980 - 32) /
    // 3 = 316; at 979 they fall just short and two columns of 481.5 are used.
    if ((contentWidth - (n - 1) * PlanGrid::kGap) / n >= 316) return n;
  }
  return 1;
}

namespace {

// The 44 px rounded square with the premium icon.
class PlanIconBox : public QWidget {
 public:
  PlanIconBox(bool priced, QWidget* parent) : QWidget(parent), priced_(priced) {
    setFixedSize(44, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(priced_ ? kAccentSoft() : kGlassFillStrong());
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    // An inset of 11 on each side centres the 22 px icon in the 44 px box.
    paintIcon(p, QRectF(11, 11, 22, 22), Icon::crown, priced_ ? kAccent() : kInkFaint());
  }

 private:
  bool priced_;
};

// A 1 px line in a colour read at paint time.
class Rule : public QWidget {
 public:
  // Taking a function instead of a colour lets the line follow the card's highlight with no
  // setter; a repaint is enough.
  explicit Rule(std::function<QColor()> colour) : colour_(std::move(colour)) {
    setFixedHeight(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_()); }

 private:
  std::function<QColor()> colour_;
};

// Each style goes both to its label and to baselineRow, so the row aligns the text by the style it
// is drawn in.
constexpr TextStyle kPriceStyle{32, 900, -1};
constexpr TextStyle kPeriodStyle{13, 400};

}  // namespace

// ---------------------------------------------------------------- tear

TicketTear::TicketTear(QWidget* parent) : QWidget(parent) {
  // The 24 px leave 3 px above and below the notches, whose radius is 9.
  setFixedHeight(kHeight);
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

void TicketTear::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal y = height() / 2.0;
  const QColor rule = QColor::fromRgba(kPalette().rule);
  // Dashes of 4 px start every 8 px, and the last is cut to keep the 4 px margin. At width 50 they
  // start at 4, 12 and so on up to 44, where only 2 px remain.
  for (qreal x = 4; x < width() - 4; x += 8) {
    p.fillRect(QRectF(x, y - 0.8, std::min<qreal>(4, width() - 4 - x), 1.6), rule);
  }
}

// ---------------------------------------------------------------- card

PlanCard::PlanCard(Plan plan, std::function<void(const Plan&)> onBuy, QWidget* parent)
    : QAbstractButton(parent), plan_(std::move(plan)), onBuy_(std::move(onBuy)) {
  // Read from plan_, since the parameter has been moved from. Everything below depends on period_
  // and priced_, so they are set first.
  period_ = firstPeriodOf(plan_);
  priced_ = !period_.isEmpty();
  setObjectName(QStringLiteral("planCard:") + QString::number(plan_.id));
  // setChecked in setState has no effect on a button that is not checkable.
  setCheckable(true);
  // The grid gives every card of a row the row's height.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setFocusPolicy(priced_ ? Qt::StrongFocus : Qt::NoFocus);
  if (priced_) setCursor(Qt::PointingHandCursor);
  // paintEvent reads this value, so each animation step has to ask for a repaint.
  fill_.onValue(this, [this](const QVariant&) { update(); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(0);

  // Header: icon, name, traffic badge.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new PlanIconBox(priced_, this), 0, Qt::AlignTop);
  name_ = new TextLabel(plan_.name, TextStyle{17, 800}, this);
  name_->setMaxLines(2);
  // Whether the plan is priced does not change after construction, so the colour function can hold
  // a copy instead of the card.
  const bool priced = priced_;
  name_->setColour([priced] { return priced ? kInk() : inkSoftColour(); });
  header->addWidget(name_, 1, Qt::AlignVCenter);
  // badgeText_ exists only when transferEnable is set, and syncTexts relies on that when it
  // dereferences the value.
  if (plan_.transferEnable) {
    badgeText_ = new TextLabel({}, TextStyle{12, 800});
    badge_ = new TintPill(badgeText_, [] { return kAccent(); }, 0.10, 4, QMargins(8, 3, 8, 3), this);
    badge_->setObjectName(QStringLiteral("planTraffic"));
    header->addWidget(badge_, 0, Qt::AlignVCenter);
  }
  column->addLayout(header);
  column->addSpacing(14);

  // Price, or the note that there is none.
  if (priced_) {
    // Safe to dereference because firstPeriodOf returned this key only after finding a price for
    // it. The amount is set once here; syncTexts does not touch it.
    price_ = new TextLabel(yuanText(*plan_.price(period_)), kPriceStyle, this);
    price_->setObjectName(QStringLiteral("planPrice"));
    periodLabel_ = new TextLabel({}, kPeriodStyle, this);
    periodLabel_->setColour(inkSoftColour);
    column->addLayout(baselineRow(price_, kPriceStyle, periodLabel_, kPeriodStyle, 7));
    // For one month the line would repeat the price, and a one-time price has no month count (0).
    if (monthsOf(period_) > 1) {
      perMonth_ = new TextLabel({}, TextStyle{12.5, 400}, this);
      perMonth_->setObjectName(QStringLiteral("planPerMonth"));
      perMonth_->setColour(inkSoftColour);
      column->addSpacing(4);
      column->addWidget(perMonth_);
    }
  } else {
    noPrice_ = new TextLabel({}, TextStyle{13, 400}, this);
    noPrice_->setMaxLines(3);
    noPrice_->setColour([] { return kInkFaint(); });
    column->addWidget(noPrice_);
  }

  // The description.
  if (!plan_.content.trimmed().isEmpty()) {
    column->addSpacing(16);
    // Captures the card because highlighted_ changes later; the line is the card's child, so it
    // does not outlive it.
    column->addWidget(new Rule([this] {
      return highlighted_ ? withAlpha(kAccent(), 0.2) : kGlassStrokeSoft();
    }));
    column->addSpacing(14);
    column->addWidget(new PlanContent(plan_.content, this));
  }

  // The foot: tear and buy button, at the bottom of a taller row.
  column->addStretch(1);
  column->addWidget(new TicketTear(this));
  buy_ = new AccentButton({}, TextStyle{16, 800}, 6, QMargins(16, 16, 16, 16));
  buy_->setObjectName(QStringLiteral("planBuy:") + QString::number(plan_.id));
  buy_->setMaximumWidth(380);
  buy_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The row holds this wrapper and not the button, so the wrapper needs the same maximum width and
  // size policy.
  auto* press = new PressDown(buy_, true, this);
  press->setMaximumWidth(380);
  press->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Full width up to its maximum, centred.
  auto* buyRow = new QHBoxLayout;
  buyRow->addStretch(1);
  // The large stretch gives the button nearly all the width until it reaches 380; the rest is then
  // split evenly. A 500 px row leaves 60 px on each side.
  buyRow->addWidget(press, 1000);
  buyRow->addStretch(1);
  column->addLayout(buyRow);

  // Shared by the card and its buy button, so a click on either buys the plan. The callback may be
  // empty.
  const auto tap = [this] {
    if (priced_ && isEnabled() && onBuy_) onBuy_(plan_);
  };
  connect(this, &QAbstractButton::clicked, this, tap);
  connect(buy_, &QAbstractButton::clicked, this, tap);
  // Runs only after all the labels and buy_ exist, because syncTexts uses buy_ without a null
  // check. The setState call that follows starts no animation, as highlighted_ is already false;
  // it sets the enabled state.
  syncTexts();
  setState(false, false);
}

// Can be called again whenever the catalogue texts change. A null label means the constructor left
// that part out, so the null checks also guard the values dereferenced with them.
void PlanCard::syncTexts() {
  if (badgeText_) badgeText_->setText(trafficText(*plan_.transferEnable, planResetOf(plan_.resetTrafficMethod)));
  if (periodLabel_) periodLabel_->setText(periodText(period_));
  if (perMonth_) {
    perMonth_->setText(L().shopPerMonthApprox(
        arg::MonthlyPrice{yuanText(perMonthCents(*plan_.price(period_), monthsOf(period_)))}));
  }
  if (noPrice_) noPrice_->setText(L().shopNoPricedPeriod());
  buy_->setText(L().shopBuyPlan());
  buy_->setAccessibleName(L().shopBuyPlan());
  setAccessibleName(plan_.name);
}

void PlanCard::setState(bool highlighted, bool buying) {
  // Compared before highlighted_ is overwritten, or a change could not be seen.
  const bool changed = highlighted != highlighted_;
  highlighted_ = highlighted;
  setChecked(highlighted);
  // An unpriced card stays disabled whatever the arguments.
  const bool active = priced_ && !buying;
  setEnabled(active);
  buy_->setEnabled(active);
  // A call that changes only buying leaves a running fill animation alone. The border and the
  // checked state switch at once; only the fill takes 200 ms.
  if (changed) {
    fill_.animateTo(highlighted ? 1.0 : 0.0, std::chrono::milliseconds(200));
  }
  update();
}

// The layout's totals include the card's margins, so the grid can use the result as the whole card
// height.
int PlanCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

QSize PlanCard::sizeHint() const { return layout()->totalSizeHint(); }

QSize PlanCard::minimumSizeHint() const { return layout()->totalMinimumSize(); }

void PlanCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal t = highlightAmount();
  const QColor plain = kGlassFill();
  const QColor accent = kAccentSoft();
  // Highlighted: halfway between the glass fill and the soft accent.
  const auto mix = [](qreal a, qreal b, qreal f) { return a + (b - a) * f; };
  // Halving makes the full highlight stop midway. A channel at 0.2 in the glass and 0.6 in the
  // accent ends at 0.4, and passes 0.3 when t is 0.5. Alpha is mixed the same way.
  const qreal h = t / 2;
  const QColor fill = QColor::fromRgbF(mix(plain.redF(), accent.redF(), h), mix(plain.greenF(), accent.greenF(), h),
                                       mix(plain.blueF(), accent.blueF(), h),
                                       mix(plain.alphaF(), accent.alphaF(), h));
  const qreal border = highlighted_ ? 1.8 : 1.0;
  // A pen is centred on its path, so an inset of half its width keeps the whole stroke inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  p.setBrush(fill);
  p.setPen(QPen(highlighted_ ? kAccent() : kGlassStroke(), border));
  p.drawRoundedRect(box, kRadius, kRadius);
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(kAccent(), 0.5), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), kRadius - 2, kRadius - 2);
  }
  // The tear's notches: two discs of the page's colour on the card's edges,
  // level with the tear's dashed line.
  if (const auto* tear = findChild<TicketTear*>()) {
    const qreal y = tear->geometry().center().y() + 0.5;
    p.setPen(Qt::NoPen);
    p.setBrush(kBgDeep());
    p.drawEllipse(QPointF(0, y), TicketTear::kNotch, TicketTear::kNotch);
    p.drawEllipse(QPointF(width(), y), TicketTear::kNotch, TicketTear::kNotch);
  }
}

// ---------------------------------------------------------------- grid

PlanGrid::PlanGrid(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Lets a parent layout ask for the height at a given width, which depends on how the cards break
  // into rows.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PlanGrid::setCards(QList<PlanCard*> cards) {
  // drops_[i] wraps cards_[i], and arrange indexes both lists together, so they are always rebuilt
  // as a pair.
  qDeleteAll(drops_);
  drops_.clear();
  cards_ = std::move(cards);
  for (int i = 0; i < cards_.size(); ++i) {
    auto* drop = new PaperDrop(i, cards_[i], this);
    // A child added to a parent that is already visible stays hidden until it is shown.
    drop->show();
    drops_.append(drop);
  }
  updateGeometry();
  // updateGeometry only notifies the parent layout. If the grid's size stays the same no resize
  // event follows, so the new cards are placed here.
  arrange(width(), true);
}

void PlanGrid::setColumns(int columns) {
  if (columns == columns_) return;
  columns_ = columns;
  updateGeometry();
  arrange(width(), true);
}

int PlanGrid::columns() const {
  // The requested count is kept as given and clamped on reading, so 3 columns with 2 cards act as
  // 2, and as 3 again once more cards arrive. The inner max keeps the upper bound at 1 for an
  // empty grid, since std::clamp needs bounds in order.
  return std::clamp(columns_, 1, std::max<int>(1, static_cast<int>(cards_.size())));
}

int PlanGrid::heightForWidth(int width) const { return arrange(width, false); }

QSize PlanGrid::sizeHint() const { return QSize(600, arrange(600, false)); }

void PlanGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

// Measuring and placing share this code, so the height reported to a layout matches the rows
// really set. Without apply nothing moves.
int PlanGrid::arrange(int width, bool apply) const {
  if (cards_.isEmpty()) return 0;
  const int n = columns();
  const qreal cardWidth = (width - (n - 1) * kGap) / qreal(n);
  // The exact width sets the positions, but each card gets it rounded down so that the last one
  // stays inside. At width 1000 with 3 columns, 322.67 becomes 322, and cards start at 0, 339 and
  // 677 and end at 999.
  const int w = std::max(1, static_cast<int>(std::floor(cardWidth)));
  int y = 0;
  for (int start = 0; start < cards_.size(); start += n) {
    const int k = std::min<int>(n, static_cast<int>(cards_.size()) - start);
    int rowHeight = 0;
    for (int i = start; i < start + k; ++i) rowHeight = std::max(rowHeight, cards_[i]->heightForWidth(w));
    const qreal used = k * cardWidth + (k - 1) * kGap;
    // A full row can miss the width by a tiny rounding error, so leads up to half a pixel count as
    // 0. A single card of 316 in a width of 980 starts at 332.
    const qreal lead = (width - used) / 2 > 0.5 ? (width - used) / 2 : 0;
    if (apply) {
      for (int i = start; i < start + k; ++i) {
        const qreal x = lead + (i - start) * (cardWidth + kGap);
        // Shorter cards get the row's height too; the stretch in their layout takes up the slack
        // above the tear.
        drops_[i]->setGeometry(qRound(x), y, w, rowHeight);
      }
    }
    y += rowHeight + kGap;
  }
  // Takes off the gap added after the last row: rows of 400 and 300 give 732 - 16 = 716. The early
  // return for no cards keeps this from going negative.
  return y - kGap;
}

}  // namespace tarnwick::app
