/*
 * Builds the subscription page's cards as widget trees: constructors lay out empty labels, bars
 * and buttons, and sync() later fills in texts, visibility and enabled states. The cards load
 * nothing and keep no copy of the account record; the page hands them its state, and clicks go
 * back through the callbacks given to the constructors. Label colours are passed as functions
 * instead of values, so they can be asked for again after a palette change. The small helpers at
 * the top give the cards the same margins and frame.
 */
#include "app/screens/subscription/subscription_cards.h"

#include <QBoxLayout>
#include <QPainter>
#include <algorithm>

#include "app/l10n/app_loc.h"
#include "app/panel/plan_format.h"
#include "app/ui/controls.h"
#include "app/ui/fit_text.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/page_header.h"
#include "app/ui/press_effects.h"
#include "app/ui/seal_logo.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// Reads the palette at each call; labels get the function itself, so they are not tied to the
// colour that held when they were built.
QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }
QColor ink() { return kInk(); }

// Starts without text, which comes with the owner's first sync().
TextLabel* label(const TextStyle& style, std::function<QColor()> colour, QWidget* parent) {
  auto* l = new TextLabel({}, style, parent);
  l->setColour(std::move(colour));
  return l;
}

// Layouts bring margins and spacing from the platform style; zeroing them leaves only the gaps
// that the cards add themselves.
QVBoxLayout* column(QWidget* owner, int spacing = 0) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// The card `owner` shows: a glass card filling it around `content`.
void frame(QWidget* owner, QWidget* content, QMargins insets) {
  auto* layout = column(owner);
  layout->addWidget(brandCard(content, insets));
}

// A 1 px line in the soft glass stroke.
class SoftRule : public QWidget {
 public:
  explicit SoftRule(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kGlassStrokeSoft()); }
};

}  // namespace

// ---- RefreshButton ----

RefreshButton::RefreshButton(QWidget* parent) : QAbstractButton(parent) {
  // Tab reaches the button but a mouse click does not focus it, so the disc painted for hasFocus()
  // does not stay behind after a click.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  spinner_ = new Spinner(18, 2, [] { return kAccent(); }, this);
  spinner_->hide();
}

// Safe to repeat with the same value, as the page does at each sync(). Disabling the button keeps
// a second click from asking for another load while one runs.
void RefreshButton::setBusy(bool busy) {
  busy_ = busy;
  setEnabled(!busy);
  spinner_->move((width() - 18) / 2, (height() - 18) / 2);
  spinner_->setVisible(busy);
  update();
}

void RefreshButton::paintEvent(QPaintEvent*) {
  // Centred again here because the button may have been resized since setBusy(), and no layout
  // places the spinner. At 36 px wide it sits at (36 - 18) / 2 = 9.
  spinner_->move((width() - 18) / 2, (height() - 18) / 2);
  // While busy the spinner child is all that shows; the icon would lie beneath it.
  if (busy_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || hasFocus()) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGlassFill());
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  const qreal at = (width() - 20) / 2.0;
  paintIcon(p, QRectF(at, (height() - 20) / 2.0, 20, 20), Icon::refresh, inkSoft());
}

// ---- CardButton ----

CardButton::CardButton(bool primary, QWidget* parent) : QAbstractButton(parent), primary_(primary) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CardButton::sizeHint() const {
  // Must be the font that paintEvent() uses, or the measured width would not fit the drawn label.
  // The 32 px added exceed the 16 px that paintEvent() keeps free, so a button at its hinted width
  // shows its label uncut.
  const QFontMetricsF fm(appFont(TextStyle{15, 700}));
  return {int(fm.horizontalAdvance(text())) + 32, 46};
}

// Narrower than many labels on purpose of layout: a tight row may squeeze the button, and
// paintEvent() then elides the text.
QSize CardButton::minimumSizeHint() const { return {60, 46}; }

void CardButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Set before the fill and the label are drawn, so both fade together.
  if (!isEnabled()) p.setOpacity(0.55);
  p.setPen(Qt::NoPen);
  if (primary_) {
    p.setBrush(kGradient(box));
  } else {
    p.setBrush(kAccentSoft());
  }
  p.drawRoundedRect(box, 4, 4);
  p.setFont(appFont(TextStyle{15, 700}));
  p.setPen(primary_ ? QColor(Qt::white) : kInk());
  // Keeps 8 px free on each side of the centred label.
  const QString shown = QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, width() - 16);
  p.drawText(rect(), Qt::AlignCenter, shown);
}

// ---- PlanBar ----

qreal planUsedShare(qint64 used, qint64 total) {
  // Keeps a zero total from dividing and a negative one from giving a negative share. Otherwise 30
  // of 40 gives 0.75, and 50 of 40 is held at 1.
  if (total < 1) return 0;
  return std::clamp(static_cast<qreal>(used) / static_cast<qreal>(total), 0.0, 1.0);
}

PlanBar::PlanBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(7);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PlanBar::setShare(qreal share) {
  // Clamped here too, since callers may pass a share that did not come from planUsedShare();
  // paintEvent() relies on the range for the bar's width.
  share_ = std::clamp(share, 0.0, 1.0);
  update();
}

// The limit belongs to the warning: 0.9 already warns, 0.89 does not.
QColor PlanBar::barColour() const { return share_ >= 0.9 ? kWarn() : kAccent(); }

void PlanBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kGlassFillStrong());
  const QRectF track(rect());
  p.drawRoundedRect(track, 5, 5);
  if (share_ <= 0) return;
  // A small share gives a fill too narrow for the full corner radius: 0.01 of 300 px is 3 px wide.
  // Clipping to the track keeps it from sticking out of the rounded left end.
  p.setClipPath([&] {
    QPainterPath path;
    path.addRoundedRect(track, 5, 5);
    return path;
  }());
  p.setBrush(barColour());
  p.drawRoundedRect(QRectF(0, 0, track.width() * share_, track.height()), 5, 5);
}

// ---- PlanField ----

PlanField::PlanField(QWidget* parent) : QWidget(parent) {
  auto* layout = column(this, 3);
  caption_ = label(TextStyle{12, 400}, inkSoft, this);
  value_ = new FitText(this);
  layout->addWidget(caption_);
  layout->addWidget(value_);
}

void PlanField::set(const QString& caption, const QString& value) {
  caption_->setText(caption);
  value_->setText(value, TextStyle{17, 700}, ink);
}

QString PlanField::value() const { return value_->text(); }

// ---- TrafficCard ----

TrafficCard::TrafficCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("subscription_traffic"));
  // One of the two shows; a hidden one takes no room.
  auto* content = new QWidget;
  auto* pages = column(content);

  auto* emptyBox = new QWidget;
  auto* emptyColumn = column(emptyBox);
  // The margins give the card some height when it holds only this text, and the stretches on both
  // sides keep the text in the middle.
  emptyColumn->setContentsMargins(0, 28, 0, 28);
  empty_ = label(TextStyle{14, 500}, inkSoft, emptyBox);
  empty_->setAlignment(Qt::AlignCenter);
  emptyColumn->addStretch(1);
  emptyColumn->addWidget(empty_);
  emptyColumn->addStretch(1);
  pages->addWidget(emptyBox);

  details_ = new QWidget;
  auto* d = column(details_);
  // Has no parent yet; addLayout() below hands it to the column, which then owns it.
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  myPlan_ = label(TextStyle{14, 800}, ink, details_);
  synced_ = new HeaderPill(QString(), true, details_);
  top->addWidget(myPlan_, 1);
  top->addWidget(synced_, 0, Qt::AlignVCenter);
  d->addLayout(top);
  d->addSpacing(10);
  plan_ = label(TextStyle{21, 800}, ink, details_);
  plan_->setObjectName(QStringLiteral("subscription_plan"));
  d->addWidget(plan_);
  d->addSpacing(4);
  note_ = label(TextStyle{12, 400}, inkSoft, details_);
  d->addWidget(note_);
  d->addSpacing(14);
  period_ = label(TextStyle{12, 400}, inkSoft, details_);
  d->addWidget(period_);
  d->addSpacing(2);
  figure_ = new FitText(details_);
  figure_->setObjectName(QStringLiteral("subscription_figure"));
  d->addWidget(figure_);
  d->addSpacing(10);
  bar_ = new PlanBar(details_);
  d->addWidget(bar_);
  d->addSpacing(8);
  auto* shares = new QHBoxLayout;
  remaining_ = label(TextStyle{12, 500}, inkSoft, details_);
  used_ = label(TextStyle{12, 500}, inkSoft, details_);
  used_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  shares->addWidget(remaining_, 1);
  shares->addWidget(used_, 1);
  d->addLayout(shares);
  d->addSpacing(14);
  d->addWidget(new SoftRule(details_));
  d->addSpacing(14);
  auto* fields = new QHBoxLayout;
  fields->setSpacing(14);
  expire_ = new PlanField(details_);
  servers_ = new PlanField(details_);
  fields->addWidget(expire_, 1);
  fields->addWidget(servers_, 1);
  d->addLayout(fields);
  // Takes up spare height when the card is made taller than its content, so the rows stay together
  // at the top.
  d->addStretch(1);
  pages->addWidget(details_);

  frame(this, content, QMargins(20, 18, 20, 18));
}

// Sets the texts that need no record first, then stops if there is none. The hidden plan labels
// then keep their earlier values, so showsRecord() has to be asked before those are trusted as
// current.
void TrafficCard::sync(const std::optional<AirportSession>& record, int serverCount) {
  empty_->setText(L().mePlanNone());
  details_->setVisible(record.has_value());
  // Hides the whole box and not just the label, because the box's margins would otherwise still
  // take room above the details.
  empty_->parentWidget()->setVisible(!record);
  myPlan_->setText(L().subMyPlan());
  synced_->set(L().subSynced(), true);
  note_->setText(L().subAutoUpdateNote());
  period_->setText(L().subPeriodTraffic());
  servers_->set(L().subServerCount(), L().subServerCountValue(arg::ServerCount{serverCount}));
  if (!record) return;
  // A record can exist without a plan: the card then still shows the figures, but says so in the
  // plan line and puts a dash for the expiry date.
  const bool none = planHasNone(*record);
  if (none) {
    plan_->setText(L().mePlanNone());
  } else {
    plan_->setText(record->planName.isEmpty() ? L().meSubscribePlan() : record->planName);
  }
  const qreal share = planUsedShare(record->used, record->total);
  // Used bytes are divided by 1024 three times over, so 1610612736 bytes show as "1.5". The large
  // number and the smaller unit with the total are runs of one FitText and so form one line.
  figure_->setRuns({
      {QString::number(static_cast<double>(record->used) / 1073741824.0, 'f', 1), TextStyle{38, 800},
       ink},
      {QStringLiteral("GB / ") + formatPlanGb(record->total), TextStyle{15, 600}, inkSoft},
  });
  bar_->setShare(share);
  remaining_->setText(L().meStatRemaining() + QLatin1Char(' ') + formatPlanGb(record->remaining()));
  // Uses the clamped share: 0.256 shows as 25.6%, and the text stops at 100.0% even when the
  // figure above shows more used than the total.
  used_->setText(L().meStatUsed() + QLatin1Char(' ') + QString::number(share * 100, 'f', 1) +
                 QLatin1Char('%'));
  expire_->set(L().meStatExpire(),
               none ? QStringLiteral("—") : formatPlanDate(record->expiredAt));
}

// Asks for the widget's own hidden flag, because isVisible() would also be false while the card or
// one of its parents is not on screen.
bool TrafficCard::showsRecord() const { return !details_->isHidden(); }
QString TrafficCard::planLine() const { return plan_->text(); }
QString TrafficCard::figure() const { return figure_->text(); }
QString TrafficCard::remainingText() const { return remaining_->text(); }
QString TrafficCard::usedText() const { return used_->text(); }

// ---- SyncCard ----

SyncCard::SyncCard(std::function<void()> onUpdate, std::function<void()> onRenew, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("subscription_sync"));
  auto* content = new QWidget;
  auto* c = column(content);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(new AccentTile(Icon::refresh, 46, 22, 5, content));
  title_ = label(TextStyle{18, 800}, ink, content);
  top->addWidget(title_, 1);
  c->addLayout(top);
  c->addSpacing(12);
  body_ = label(TextStyle{12.5, 400, 0, 1.5}, inkSoft, content);
  body_->setObjectName(QStringLiteral("subscription_sync_body"));
  c->addWidget(body_);
  c->addStretch(1);

  // Holds the button together with the 18 px above it, so hiding the box removes both.
  updateBox_ = new QWidget(content);
  auto* u = column(updateBox_);
  u->addSpacing(18);
  update_ = new CardButton(true);
  update_->setObjectName(QStringLiteral("subscription_update"));
  // The callback moves into the connection and lives as long as that does; an empty one makes the
  // click do nothing.
  connect(update_, &QAbstractButton::clicked, this, [onUpdate = std::move(onUpdate)] {
    if (onUpdate) onUpdate();
  });
  u->addWidget(new PressDown(update_, true));
  c->addWidget(updateBox_);

  // A widget and not a layout spacing, so that sync() can change its height.
  gap_ = new QWidget(content);
  gap_->setFixedHeight(10);
  c->addWidget(gap_);
  renew_ = new CardButton(false, content);
  renew_->setObjectName(QStringLiteral("subscription_renew"));
  connect(renew_, &QAbstractButton::clicked, this, [onRenew = std::move(onRenew)] {
    if (onRenew) onRenew();
  });
  c->addWidget(renew_);

  frame(this, content, QMargins(20, 18, 20, 18));
}

// The line limit follows the text: up to 6 lines for the explanation while no update time is
// known, a single line for the time of the last update.
void SyncCard::sync(const Model& m) {
  title_->setText(L().subSyncTitle());
  if (m.nodesUpdatedAt < 1) {
    body_->setMaxLines(6);
    body_->setText(L().subSyncBody());
  } else {
    body_->setMaxLines(1);
    body_->setText(L().subLastUpdated(
        arg::UpdatedAt{formatStamp(QDateTime::fromMSecsSinceEpoch(m.nodesUpdatedAt).toLocalTime())}));
  }
  updateBox_->setVisible(m.hasUpdate);
  update_->setText(m.updateBusy ? L().homeUpdatingSub() : L().homeUpdateSub());
  // Set apart from the busy text, since the page can also block the button when no update is
  // running.
  update_->setEnabled(m.updateEnabled);
  // 10 px below the update button, 18 px below the text without one.
  gap_->setFixedHeight(m.hasUpdate ? 10 : 18);
  // A running order takes precedence over the plan state in the label, and the button stays
  // disabled until it ends, so a second click cannot place another.
  if (m.renewing) {
    renew_->setText(L().shopPlacingOrder());
  } else {
    renew_->setText(m.hasPlan ? L().meRenewCurrentPlan() : L().meSubscribePlan());
  }
  renew_->setEnabled(!m.renewing);
}

// ---- AccountCard ----

AccountCard::AccountCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("subscription_account"));
  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(14);
  auto* seal = new SealLogo(54, SealMood::logo, false, QColor::fromRgba(kSealRed), content);
  seal->setAccessibleName(QString());
  seal->setFocusPolicy(Qt::NoFocus);
  line->addWidget(seal, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  // Fixed white instead of the palette's ink, because these texts lie on the gradient. The service
  // name below uses alpha 184 of 255, about 72%.
  email_ = label(TextStyle{17, 800}, [] { return QColor(Qt::white); }, content);
  email_->setObjectName(QStringLiteral("subscription_email"));
  service_ = label(TextStyle{13, 400}, [] { return QColor(255, 255, 255, 184); }, content);
  texts->addWidget(email_);
  texts->addWidget(service_);
  line->addLayout(texts, 1);
  auto* layout = column(this);
  // Built by hand instead of with frame(), since this card needs its own gradient, stroke and
  // radius.
  GlassStyle style;
  style.insets = QMargins(18, 18, 18, 18);
  style.radius = 6;
  style.gradient = [](const QRectF& r) -> QGradient { return kGradientGlass(r); };
  style.stroke = [] { return kGlassStrokeSoft(); };
  layout->addWidget(new GlassPanel(content, style));
}

void AccountCard::sync(const QString& email, const QString& serviceName) {
  email_->setText(email.isEmpty() ? L().meNotLoggedIn() : email);
  service_->setText(serviceName);
}

// ---- StoreEntriesCard ----

namespace {

// Returns the tappable row and hands its two labels back through `title` and `sub`, which must not
// be null, so that the card's sync() can set their texts later.
QWidget* entryRow(Icon icon, TextLabel** title, TextLabel** sub, std::function<void()> onTap) {
  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(14);
  line->addWidget(new AccentTile(icon, 42, 20, 5, content), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  *title = label(TextStyle{15, 700}, ink, content);
  *sub = label(TextStyle{12, 400}, inkSoft, content);
  (*sub)->setMaxLines(2);
  texts->addWidget(*title);
  texts->addWidget(*sub);
  line->addLayout(texts, 1);
  line->addWidget(new IconView(Icon::chevronRight, 20, inkSoft, content), 0, Qt::AlignVCenter);
  return new InkWell(content, std::move(onTap), 0, QMargins(18, 14, 14, 14));
}

}  // namespace

StoreEntriesCard::StoreEntriesCard(std::function<void()> onPlans, std::function<void()> onOrders,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("subscription_store"));
  auto* content = new QWidget;
  auto* c = column(content);
  plans_ = entryRow(Icon::membershipCard, &plansTitle_, &plansSub_, [onPlans = std::move(onPlans)] {
    if (onPlans) onPlans();
  });
  plans_->setObjectName(QStringLiteral("subscription_go_plans"));
  orders_ = entryRow(Icon::receipt, &ordersTitle_, &ordersSub_, [onOrders = std::move(onOrders)] {
    if (onOrders) onOrders();
  });
  orders_->setObjectName(QStringLiteral("subscription_go_orders"));
  c->addWidget(plans_);
  c->addWidget(new SoftRule(content));
  c->addWidget(orders_);
  // No insets here: the rows bring their own, so the tappable area reaches the card's edges and
  // the rule between them runs the full width.
  frame(this, content, QMargins(0, 0, 0, 0));
}

// Takes no state, as the texts depend on the language alone.
void StoreEntriesCard::sync() {
  plansTitle_->setText(L().navPlans());
  plansSub_->setText(L().subPlansSub());
  ordersTitle_->setText(L().navOrders());
  ordersSub_->setText(L().subOrdersSub());
}

}  // namespace tarnwick::app
