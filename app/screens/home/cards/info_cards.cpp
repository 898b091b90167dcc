/*
 * Builds and updates the home page's usage, device and speed cards, and opens a plain message
 * dialog. A card's constructor creates its widgets once and ends by calling set(); later updates
 * go through set() again, which writes the new data into the existing widgets. BlockColumn handles
 * the vertical gaps, so hiding a block also removes the space above it. The usage card measures
 * its texts before deciding what its title row can hold, and repeats that decision after a resize.
 * Several setters compare with what is already shown, to avoid needless repaints and layouts.
 */
#include "app/screens/home/cards/info_cards.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/l10n/app_loc.h"
#include "app/screens/home/cards/card_parts.h"
#include "app/screens/home/cards/home_format.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace card_parts;

// A filled rounded square around an icon.
class IconTile : public QWidget {
 public:
  IconTile(Icon icon, int size, int iconSize) : icon_(icon), iconSize_(iconSize) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentSoft());
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    const qreal at = (width() - iconSize_) / 2.0;
    paintIcon(p, QRectF(at, at, iconSize_, iconSize_), icon_, kAccent());
  }

 private:
  Icon icon_;
  int iconSize_;
};

// The usage bar: 6 px high, clipped to radius 5, the value over the track.
class UsageBar : public QWidget {
 public:
  UsageBar() { setFixedHeight(6); }
  // `value` is the filled share and is used as given, so the caller keeps it within 0 to 1;
  // HomeSubCard::set() does so with qBound.
  void set(qreal value, bool warn) {
    if (value == value_ && warn == warn_) return;
    value_ = value;
    warn_ = warn;
    update();
  }
  qreal value() const { return value_; }
  QColor colour() const { return warn_ ? kWarn() : kAccent(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 5, 5);
    p.setClipPath(clip);
    p.fillRect(rect(), kGlassFillStrong());
    p.fillRect(QRectF(0, 0, width() * value_, height()), colour());
  }

 private:
  qreal value_ = 0;
  bool warn_ = false;
};

// One line of text in `style`, scaled down to fit the width, aligned left.
class FitText : public QWidget {
 public:
  // The height is fixed from the unshrunk font, so the row does not jump when a long text is
  // shrunk. The ignored horizontal policy keeps the text's length out of the layout, leaving the
  // width to the parent.
  explicit FitText(TextStyle style) : style_(style) {
    const ScaledFont scaled = scaledAppFont(style_);
    setFixedHeight(static_cast<int>(std::ceil(QFontMetricsF(scaled.font).height() / scaled.scale)));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ScaledFont scaled = scaledAppFont(style_);
    const qreal natural = QFontMetricsF(scaled.font).horizontalAdvance(text_) / scaled.scale;
    // Text 200 px wide in a 150 px widget gives 0.75; text that fits keeps 1.0 and is never
    // enlarged.
    const qreal shrink = natural > width() && natural > 0 ? width() / natural : 1.0;
    p.setFont(scaled.font);
    p.setPen(kInk());
    p.translate(0, height() / 2.0);
    // The origin now sits halfway down the left edge, so shrinking keeps the text vertically
    // centred. The text height below is divided by the same factor: at 0.75 and a font scale of 1,
    // a 30 px widget asks for 40, which paints as 30 again.
    p.scale(shrink / scaled.scale, shrink / scaled.scale);
    const qreal h = height() / shrink * scaled.scale;
    p.drawText(QRectF(0, -h / 2, natural * scaled.scale, h), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  TextStyle style_;
  QString text_;
};

}  // namespace

// The strings are taken by value because they must outlive the caller's copies while the coroutine
// waits for the dialog. The button only pops the route, and the answer is dropped: callers learn
// that the dialog closed, not how.
QCoro::Task<> showInfoDialog(QWidget* context, QString body, QString title, QString okLabel) {
  const QString ok = okLabel.isEmpty() ? L().ok() : okLabel;
  const RouteBuilder builder = [body, title, ok](OverlayRoute* route) {
    auto* action = new GlassDialogAction(ok, [route] { route->pop(); }, true);
    return new GlassDialog(title, GlassDialog::text(body), {action});
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(context, builder);
  co_await shown;
}

// ---- BlockColumn ----

void BlockColumn::add(QWidget* block, int gapBefore) {
  // blocks_, gaps_ and gapSizes_ stay the same length and share an index. The first block has a
  // null gap, so its gapBefore is ignored.
  if (!blocks_.isEmpty()) {
    auto* gap = new QSpacerItem(0, gapBefore, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout_->addSpacerItem(gap);
    gaps_ << gap;
    gapSizes_ << gapBefore;
  } else {
    gaps_ << nullptr;
    gapSizes_ << 0;
  }
  layout_->addWidget(block);
  blocks_ << block;
  // The tail spacer has to stay last, so it is taken out and added again behind the new block;
  // removeItem() does not delete it.
  if (tail_) layout_->removeItem(tail_);
  else tail_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  layout_->addSpacerItem(tail_);
  applyGap(blocks_.size() - 1);
}

// Sets one gap from its block's current state. A hidden block's gap shrinks to 0 with a fixed
// policy, so it takes no share of the spare height when filling; a visible one keeps its size as
// the minimum and may grow. In a column already laid out the caller has to invalidate the layout
// afterwards, which does not notice changeSize() by itself.
void BlockColumn::applyGap(int index) {
  QSpacerItem* gap = gaps_.value(index);
  if (!gap) return;
  const int size = blocks_[index]->isHidden() ? 0 : gapSizes_[index];
  gap->changeSize(0, size, QSizePolicy::Minimum,
                  fill_ && size > 0 ? QSizePolicy::MinimumExpanding : QSizePolicy::Fixed);
}

// Spare height goes to the gaps with `fill` and to the tail spacer without it, so blocks either
// spread out or stay packed at the top. filled_ lets the first call through even when `fill`
// equals the initial fill_.
void BlockColumn::setFill(bool fill) {
  if (fill == fill_ && filled_) return;
  filled_ = true;
  fill_ = fill;
  for (int i = 0; i < blocks_.size(); ++i) applyGap(i);
  if (tail_) {
    tail_->changeSize(0, 0, QSizePolicy::Minimum, fill ? QSizePolicy::Fixed : QSizePolicy::Expanding);
  }
  layout_->invalidate();
}

void BlockColumn::setBlockVisible(QWidget* block, bool visible) {
  const int index = static_cast<int>(blocks_.indexOf(block));
  // isHidden() tells the block's own setting, whereas isVisible() would also be false while the
  // card itself is not on screen. A block that was never added is ignored.
  if (index < 0 || block->isHidden() == !visible) return;
  block->setVisible(visible);
  applyGap(index);
  layout_->invalidate();
}

// ---- Sparkline ----

Sparkline::Sparkline(QWidget* parent) : QWidget(parent), colour_([] { return kAccent(); }) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Sparkline::setValues(QList<qint64> values) {
  if (values == values_) return;
  // Samples that are all nothing draw the one flat line along the bottom,
  // however many there are from two on: a history of no traffic growing
  // by a sample a second paints nothing new.
  const auto flat = [](const QList<qint64>& samples) {
    return samples.size() >= 2 &&
           std::all_of(samples.begin(), samples.end(), [](qint64 v) { return v <= 0; });
  };
  const bool same = flat(values) && flat(values_);
  values_ = std::move(values);
  if (!same) update();
}

void Sparkline::setColour(std::function<QColor()> colour) {
  colour_ = std::move(colour);
  update();
}

// Spreads the samples evenly from 0 to `w` and scales them to the highest one, with y growing
// downwards. Samples 0, 50, 100 in a 100 by 20 area give (0, 20), (50, 10), (100, 0). Negative
// samples count as 0. Fewer than two samples or an empty area give no points, which also keeps the
// division by size - 1 valid.
QList<QPointF> Sparkline::points(const QList<qint64>& values, qreal w, qreal h) {
  QList<QPointF> out;
  if (values.size() < 2 || w <= 0 || h <= 0) return out;
  qint64 top = 0;
  for (const qint64 v : values) top = qMax(top, v);
  // 1.0 stands in when all samples are 0 or less, so the line lies on the bottom instead of
  // dividing by zero.
  const qreal scale = top > 0 ? static_cast<qreal>(top) : 1.0;
  const qreal step = w / static_cast<qreal>(values.size() - 1);
  out.reserve(values.size());
  for (int i = 0; i < values.size(); ++i) {
    const qreal v = static_cast<qreal>(qMax<qint64>(0, values[i]));
    out << QPointF(step * i, h - v / scale * h);
  }
  return out;
}

void Sparkline::paintEvent(QPaintEvent*) {
  const QList<QPointF> pts = points(values_, width(), height());
  if (pts.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = colour_();
  QPainterPath line(pts.first());
  for (int i = 1; i < pts.size(); ++i) line.lineTo(pts[i]);
  QPainterPath area = line;
  // Down to the bottom corners and back to the start, which makes a closed shape to fill; `line`
  // itself stays open for the stroke.
  area.lineTo(width(), height());
  area.lineTo(0, height());
  area.closeSubpath();
  p.fillPath(area, withAlpha(colour, 0.1));
  QPen pen(withAlpha(colour, 0.75), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.strokePath(line, pen);
}

// ---- UpdateSubChip ----

namespace {
constexpr qreal kChipInset = 6;
constexpr qreal kChipIcon = 14;
constexpr qreal kChipRing = 12;
constexpr qreal kChipGap = 4;
}  // namespace

UpdateSubChip::UpdateSubChip(UpdateSubChipData data, QWidget* parent)
    : QAbstractButton(parent), ring_(new Spinner(static_cast<int>(kChipRing), 1.6, [] { return kAccent(); }, this)) {
  ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::TabFocus);
  // data_ is read at click time, so a click runs the latest callback given to set().
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (active() && data_.onTap) data_.onTap();
  });
  set(std::move(data));
}

void UpdateSubChip::set(UpdateSubChipData data) {
  // The page sets it at every notification: only a change it shows
  // repaints it and lays it out again.
  const bool same = data.refreshing == data_.refreshing && data.enabled == data_.enabled &&
                    static_cast<bool>(data.onTap) == static_cast<bool>(data_.onTap) &&
                    data.compact == data_.compact && data.height == data_.height && shownOnce_;
  // Stored even when nothing visible changed: callbacks cannot be compared, only whether one is
  // there, and the button has to call the newest one.
  data_ = std::move(data);
  if (same) return;
  shownOnce_ = true;
  changed();
}

QString UpdateSubChip::label() const {
  return data_.refreshing ? L().homeUpdatingSub() : L().homeUpdateSub();
}

QColor UpdateSubChip::colour() const { return active() ? kAccent() : inkSoft(); }

qreal UpdateSubChip::fullWidth(bool refreshing) {
  return fullWidthOf(refreshing ? L().homeUpdatingSub() : L().homeUpdateSub());
}

// The chip's width with its whole label: 60 px of text, if kMaxLabel allows it, needs 60 + 6 + 14
// + 4 + 6 = 90. A label beyond kMaxLabel would be cut, so kInfinite is returned to make
// fitTitleRow() pick the compact chip.
qreal UpdateSubChip::fullWidthOf(const QString& text) {
  const qreal w = measureTextWidth(text, labelStyle());
  if (w > kMaxLabel) return kInfinite;
  return w + kChipInset + kChipIcon + kChipGap + kChipInset;
}

void UpdateSubChip::changed() {
  const QString text = label();
  setText(text);
  setAccessibleName(text);
  // The tooltip carries the label only while the compact chip does not draw it.
  setToolTip(data_.compact ? text : QString());
  setCursor(active() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Accessibility reads the button as enabled only when it would act.
  setEnabled(active());
  ring_->setVisible(data_.refreshing);
  // Centred in the icon's place, which paintEvent() leaves empty while refreshing: x is 6 + (14 -
  // 12) / 2 = 7, and y is 3 for a height of 18.
  ring_->move(static_cast<int>(kChipInset + (kChipIcon - kChipRing) / 2),
              static_cast<int>((data_.height - kChipRing) / 2));
  updateGeometry();
  update();
}

// A compact chip is 6 + 14 + 6 = 26 wide, the same 26 that fitTitleRow() counts with, so the two
// change together. Rounding up keeps a lost fraction of a pixel from eliding the label.
QSize UpdateSubChip::sizeHint() const {
  qreal w = kChipInset + kChipIcon + kChipInset;
  if (!data_.compact) w += kChipGap + qMin(kMaxLabel, measureTextWidth(label(), labelStyle()));
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(data_.height)));
}

void UpdateSubChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = colour();
  const qreal midY = height() / 2.0;
  if (!data_.refreshing) {
    paintIcon(p, QRectF(kChipInset, midY - kChipIcon / 2, kChipIcon, kChipIcon), Icon::refresh, ink);
  }
  if (hasFocus()) {
    QPen focus(withAlpha(kAccent(), 0.6), 1.5);
    p.setPen(focus);
    p.setBrush(Qt::NoBrush);
    // Inset by half the 1.5 px pen, so the stroke stays inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
  }
  if (data_.compact) return;
  const ScaledFont scaled = scaledAppFont(labelStyle());
  const qreal left = kChipInset + kChipIcon + kChipGap;
  const qreal room = qMin(kMaxLabel, width() - left - kChipInset);
  if (room <= 0) return;
  const QFontMetricsF metrics(scaled.font);
  // The metrics are in the scaled font's units, so the room is multiplied by the scale here and
  // the painter is scaled back before the text is drawn. The text comes last, since that scaling
  // would distort anything painted after it.
  const QString shown = metrics.elidedText(label(), Qt::ElideRight, room * scaled.scale);
  p.setFont(scaled.font);
  p.setPen(ink);
  p.scale(1 / scaled.scale, 1 / scaled.scale);
  p.drawText(QRectF(left * scaled.scale, 0, room * scaled.scale, height() * scaled.scale),
             Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---- HomeSubCard ----

qreal HomeSubCard::titleRowHeight(bool withManage) {
  qreal h = measureTextHeight(L().homeSubCardTitle(), titleStyle());
  if (withManage) h = qMax(h, measureTextHeight(L().homeManageSub(), manageStyle()));
  // 18 is the size of the chevron in this row, so small fonts do not squeeze it.
  return qMax<qreal>(h, 18);
}

// Decides in two steps: the chip gives up its label first, then the manage text is dropped. With a
// title of 100, a manage text of 60 + 8, a full chip of 90 and the chevron's 18, the row needs
// 276. At 280 everything shows; at 250 the chip turns compact and 100 + 26 + 68 + 18 = 212 fits;
// at 200 the manage text goes as well. The chevron is not affected.
HomeSubCard::TitleRowFit HomeSubCard::fitTitleRow(qreal available, bool withUpdate, bool refreshing,
                                                  bool withManage) {
  const qreal t = measureTextWidth(L().homeSubCardTitle(), titleStyle());
  const qreal m = withManage ? measureTextWidth(L().homeManageSub(), manageStyle()) + 8 : 0;
  const qreal u = withUpdate ? UpdateSubChip::fullWidth(refreshing) : 0;
  const qreal v = withManage ? 18 : 0;
  TitleRowFit fit;
  fit.chipCompact = u + t + m + v > available;
  fit.manageShown = withManage && (!fit.chipCompact || t + (withUpdate ? 26 : 0) + m + v <= available);
  return fit;
}

HomeSubCard::HomeSubCard(HomeSubCardData data, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeSubCard"));
  auto* content = new QWidget;
  column_ = std::make_unique<BlockColumn>(columnLayout(content));
  card_ = cardFrame(this, content, QMargins(16, 14, 16, 15));

  titleRow_ = row();
  title_ = label(titleStyle(), [] { return kInk(); });
  title_->setObjectName(QStringLiteral("homeSubCardTitle"));
  chip_ = new UpdateSubChip;
  chip_->setObjectName(QStringLiteral("homeSubUpdate"));
  manage_ = label(manageStyle(), [] { return kAccent(); });
  manage_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  manageChevron_ = new IconView(Icon::chevronRight, 18, [] { return kAccent(); });
  rowLayout(titleRow_)->addWidget(title_, 1);
  rowLayout(titleRow_)->addWidget(chip_);
  // This spacer must stay item 2 of the row: fitRow() finds it by that index.
  rowLayout(titleRow_)->addSpacing(8);
  rowLayout(titleRow_)->addWidget(manage_);
  rowLayout(titleRow_)->addWidget(manageChevron_);
  column_->add(titleRow_);

  auto* nameRow = row();
  name_ = label(TextStyle{14.5, 800}, [] { return kInk(); });
  name_->setObjectName(QStringLiteral("homeSubPlanName"));
  count_ = label(TextStyle{12}, inkSoft);
  count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowLayout(nameRow)->addWidget(name_, 1);
  rowLayout(nameRow)->addSpacing(8);
  rowLayout(nameRow)->addWidget(count_);
  column_->add(nameRow, 12);

  auto* usage = new QWidget;
  auto* usageLayout = columnLayout(usage);
  auto* usedRow = row();
  used_ = label(TextStyle{12}, inkSoft);
  total_ = label(TextStyle{12}, inkSoft);
  total_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowLayout(usedRow)->addWidget(used_, 1);
  rowLayout(usedRow)->addSpacing(8);
  rowLayout(usedRow)->addWidget(total_);
  usageLayout->addWidget(usedRow);
  usageLayout->addSpacing(8);
  bar_ = new UsageBar;
  bar_->setObjectName(QStringLiteral("homeSubUsageBar"));
  usageLayout->addWidget(bar_);
  column_->add(usage, 9);

  expiryRow_ = row();
  expiry_ = label(TextStyle{12}, inkSoft);
  expiry_->setObjectName(QStringLiteral("homeSubExpiry"));
  autoUpdate_ = label(TextStyle{11.5, 600}, [] { return kGood(); });
  autoUpdate_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowLayout(expiryRow_)->addWidget(new IconView(Icon::clock, 15, inkSoft));
  rowLayout(expiryRow_)->addSpacing(6);
  rowLayout(expiryRow_)->addWidget(expiry_, 1);
  rowLayout(expiryRow_)->addSpacing(8);
  rowLayout(expiryRow_)->addWidget(autoUpdate_);
  column_->add(expiryRow_, 12);

  set(std::move(data));
}

// The whole card taps through to onManage, not just the manage text. The title row's height is
// fixed early because fitRow(), called last, hands it to the chip.
void HomeSubCard::set(HomeSubCardData data) {
  data_ = std::move(data);
  setTap(card_, data_.onManage);
  const qreal rowHeight = titleRowHeight(static_cast<bool>(data_.onManage));
  titleRow_->setFixedHeight(static_cast<int>(std::ceil(rowHeight)));
  chip_->setVisible(static_cast<bool>(data_.onUpdate));
  manageChevron_->setVisible(static_cast<bool>(data_.onManage));
  title_->setText(L().homeSubCardTitle());
  manage_->setText(L().homeManageSub());
  name_->setText(data_.title);
  count_->setText(L().homeServerCount(arg::ServerCount{data_.nodeCount}));
  used_->setText(L().homePlanUsed(arg::UsedData{data_.usedText}));
  total_->setText(L().homePlanTotal(arg::TotalData{data_.totalText}));
  // NaN or infinity counts as no usage. A finite 1.2 is clamped to a full bar and, being at least
  // 0.9, shows the warning colour.
  const qreal fraction = std::isfinite(data_.usedFraction) ? data_.usedFraction : 0.0;
  static_cast<UsageBar*>(bar_)->set(qBound<qreal>(0, fraction, 1), fraction >= 0.9);
  column_->setBlockVisible(expiryRow_, data_.expiryLine.has_value());
  expiry_->setText(data_.expiryLine.value_or(QString()));
  // This label sits in the expiry row, so without an expiry line it stays out of sight even with a
  // plan.
  autoUpdate_->setVisible(data_.hasPlan);
  autoUpdate_->setText(L().homePlanAutoUpdateOn());
  column_->setFill(data_.fill);
  fitRow();
}

// Runs again after resizes, with the data kept in data_. When the manage text is hidden its 8 px
// gap goes too, matching the 8 counted in fitTitleRow(); changeSize() needs the invalidate() to
// take effect.
void HomeSubCard::fitRow() {
  const bool withUpdate = static_cast<bool>(data_.onUpdate);
  const bool withManage = static_cast<bool>(data_.onManage);
  const TitleRowFit fit = fitTitleRow(titleRow_->width(), withUpdate, data_.refreshing, withManage);
  chip_->set(UpdateSubChipData{data_.refreshing, data_.updateEnabled, data_.onUpdate, fit.chipCompact,
                               static_cast<qreal>(titleRow_->height())});
  manage_->setVisible(fit.manageShown);
  QSpacerItem* gap = rowLayout(titleRow_)->itemAt(2)->spacerItem();
  if (const int wanted = fit.manageShown ? 8 : 0; gap->sizeHint().width() != wanted) {
    gap->changeSize(wanted, 0);
    titleRow_->layout()->invalidate();
  }
}

// With the card as its context object, the queued call is dropped if the card is destroyed first.
void HomeSubCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The title row's width is known only now: fit it once more after the
  // layout has placed it.
  QMetaObject::invokeMethod(this, [this] { fitRow(); }, Qt::QueuedConnection);
}

QColor HomeSubCard::barColour() const { return static_cast<UsageBar*>(bar_)->colour(); }
qreal HomeSubCard::barValue() const { return static_cast<UsageBar*>(bar_)->value(); }

// ---- DeviceCard ----

DeviceCard::DeviceCard(DeviceCardData data, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeDeviceCard"));
  auto* content = new QWidget;
  column_ = std::make_unique<BlockColumn>(columnLayout(content));
  card_ = cardFrame(this, content, QMargins(16, 13, 16, 13));


  auto* header = row();
  header->setObjectName(QStringLiteral("homeDevicesHeader"));
  title_ = label(TextStyle{12}, inkSoft);
  help_ = label(TextStyle{12.5, 700}, [] { return kAccent(); });
  help_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowLayout(header)->addWidget(title_, 1);
  rowLayout(header)->addSpacing(8);
  rowLayout(header)->addWidget(help_);
  rowLayout(header)->addWidget(new IconView(Icon::chevronRight, 18, [] { return kAccent(); }));
  column_->add(header);

  auto* main = row();
  rowLayout(main)->addWidget(new IconTile(Icon::devices, 40, 18));
  rowLayout(main)->addSpacing(12);
  auto* texts = new QWidget;
  auto* textsLayout = columnLayout(texts);
  // A stretch above and below centres the two lines next to the 40 px tile.
  textsLayout->addStretch();
  count_ = label(TextStyle{15.5, 800}, [] { return kInk(); });
  count_->setObjectName(QStringLiteral("homeDevicesCount"));
  textsLayout->addWidget(count_);
  textsLayout->addSpacing(2);
  sub_ = label(TextStyle{12}, inkSoft);
  textsLayout->addWidget(sub_);
  textsLayout->addStretch();
  rowLayout(main)->addWidget(texts, 1);
  column_->add(main, 10);

  detailRow_ = new QWidget;
  auto* detailLayout = columnLayout(detailRow_);
  // The divider and its spacing belong to the detail block, so they disappear together with it.
  detailLayout->addWidget(new Divider);
  detailLayout->addSpacing(11);
  auto* state = row();
  stateIcon_ = new IconView(Icon::checkCircle, 16, [] { return kGood(); });
  state_ = label(TextStyle{12}, inkSoft);
  state_->setObjectName(QStringLiteral("homeDevicesState"));
  limitLabel_ = label(TextStyle{12}, inkSoft);
  limitLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowLayout(state)->addWidget(stateIcon_);
  rowLayout(state)->addSpacing(7);
  rowLayout(state)->addWidget(state_, 1);
  rowLayout(state)->addSpacing(8);
  rowLayout(state)->addWidget(limitLabel_);
  detailLayout->addWidget(state);
  column_->add(detailRow_, 13);

  set(std::move(data));
}

QString DeviceCard::countText() const {
  if (hasLimit()) {
    return L().homeDevicesCount(arg::DevicesOnline{data_.online}, arg::DeviceLimit{*data_.limit});
  }
  return L().homeDevicesOnlineCount(arg::DevicesOnline{data_.online});
}

// The order matters: the limit is dereferenced only after hasLimit(), and the full case is taken
// out before the subtraction. With a limit of 5 and 2 online, 3 are left.
QString DeviceCard::stateText() const {
  if (!hasLimit()) return L().homeDevicesOnline(arg::DevicesOnline{data_.online});
  if (full()) return L().homeDevicesFull();
  return L().homeDevicesLeft(arg::DevicesLeft{*data_.limit - data_.online});
}

QString DeviceCard::limitText() const {
  return hasLimit() ? L().homeDevicesLimit(arg::DeviceLimit{*data_.limit}) : L().homeDevicesNoLimit();
}

void DeviceCard::set(DeviceCardData data) {
  data_ = std::move(data);
  setTap(card_, data_.onTap);
  title_->setText(L().homeDevicesTitle());
  help_->setText(L().homeDevicesHelp());
  count_->setText(countText());
  sub_->setText(L().homeDevicesSub());
  column_->setBlockVisible(detailRow_, data_.detail);
  const bool isFull = full();
  stateIcon_->setIcon(isFull ? Icon::error : Icon::checkCircle);
  state_->setText(stateText());
  // The tints repaint what they are given to: only when the state turns.
  if (shownFull_ != isFull) {
    shownFull_ = isFull;
    stateIcon_->setColour(isFull ? std::function<QColor()>([] { return kWarn(); })
                                 : std::function<QColor()>([] { return kGood(); }));
    state_->setColour(isFull ? std::function<QColor()>([] { return kWarn(); })
                             : std::function<QColor()>(inkSoft));
  }
  limitLabel_->setText(limitText());
  column_->setFill(data_.fill);
}

// ---- SpeedCards ----

SpeedHalf::SpeedHalf(Icon icon, QString text, QWidget* parent) : QWidget(parent) {
  auto* outer = columnLayout(this);
  outer->setContentsMargins(14, 0, 14, 0);
  auto* content = new QWidget;
  outer->addWidget(content);
  layout_ = columnLayout(content);
  column_ = std::make_unique<BlockColumn>(layout_);
  auto* head = row();
  rowLayout(head)->addWidget(new IconView(icon, 15, [] { return kAccent(); }));
  rowLayout(head)->addSpacing(6);
  label_ = label(TextStyle{12}, inkSoft);
  label_->setText(text);
  rowLayout(head)->addWidget(label_, 1);
  column_->add(head);
  // FitText ignores its text's width, so a long rate shrinks instead of pushing the other half
  // aside.
  value_ = new FitText(TextStyle{21, 800});
  column_->add(value_, 6);
  chart_ = new Sparkline;
  chart_->setMinimumHeight(26);
  column_->add(chart_, 8);
}

QString SpeedHalf::value() const { return static_cast<FitText*>(value_)->text(); }

// A hidden chart also loses its gap of 8. With `fill` the chart stays visible even without samples
// and holds the height, though Sparkline then draws nothing.
void SpeedHalf::set(const QString& value, const QList<qint64>& history, bool fill) {
  static_cast<FitText*>(value_)->setText(value);
  chart_->setValues(history);
  // With fill the chart takes the height left (at least 26); without, it
  // is 26 high and only there with more than one sample.
  chart_->setMaximumHeight(fill ? QWIDGETSIZE_MAX : 26);
  chart_->setSizePolicy(QSizePolicy::Preferred, fill ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  // (Setting a stretch lays the column out again even when it stays.)
  if (const int at = layout_->indexOf(chart_); at >= 0 && layout_->stretch(at) != (fill ? 1 : 0)) {
    layout_->setStretch(at, fill ? 1 : 0);
  }
  column_->setBlockVisible(chart_, fill || history.size() > 1);
}

SpeedCards::SpeedCards(SpeedCardsData data, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeSpeedCards"));
  auto* content = row();
  down_ = new SpeedHalf(Icon::arrowDown, QString());
  down_->setObjectName(QStringLiteral("homeSpeedDown"));
  up_ = new SpeedHalf(Icon::arrowUp, QString());
  up_->setObjectName(QStringLiteral("homeSpeedUp"));
  rowLayout(content)->addWidget(down_, 1);
  rowLayout(content)->addWidget(new Divider(Qt::Vertical));
  rowLayout(content)->addWidget(up_, 1);
  auto* card = cardFrame(this, content, QMargins(4, 13, 4, 13));
  setTap(card, {});
  set(std::move(data));
}

void SpeedHalf::setLabel(const QString& text) { label_->setText(text); }

void SpeedCards::set(SpeedCardsData data) {
  down_->setLabel(L().homeStatDownload());
  up_->setLabel(L().homeStatUpload());
  // An empty history when not wide hides the chart, unless `fill` keeps its place.
  down_->set(data.downText, data.wide ? data.downHistory : QList<qint64>{}, data.fill);
  up_->set(data.upText, data.wide ? data.upHistory : QList<qint64>{}, data.fill);
}

}  // namespace tarnwick::app
