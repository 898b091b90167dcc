/*
 * Composes the shop widgets from the shared label, icon and painting helpers. Colours travel as
 * functions rather than values: EmptyDisc and TintPill keep the function and call it in
 * paintEvent, so a changed palette needs a repaint but no new setter call. ShopHeader holds its
 * wide and compact forms at once, fills both in setTexts and shows one through setWide.
 * ShopEmptyView stacks an EmptyDisc, a text and an optional action, and its setState changes disc
 * and text together. The baseline helpers work from font metrics at the moment of the call, so a
 * label whose style changes later needs them again.
 */
#include "app/screens/plans/shop_parts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/page_header.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

// The error flag wins when both flags are set, and a ToastFlags left at its defaults gives the
// info kind.
ToastKind toastKindOf(ToastFlags flags) {
  if (flags.error) return ToastKind::error;
  return flags.success ? ToastKind::success : ToastKind::info;
}

// Reads the palette on each call. Pass the function itself, not its result, where a widget is to
// follow a palette change.
QColor inkSoftColour() { return QColor::fromRgba(kPalette().inkSoft); }

// ---------------------------------------------------------------- header

ShopHeader::ShopHeader(std::function<void()> onRefresh, QWidget* parent) : QWidget(parent) {
  wideRefresh_ = new IconButton(Icon::refresh, {}, inkSoftColour);
  wideRefresh_->setObjectName(QStringLiteral("shopRefresh"));
  header_ = new PageHeader({}, {}, nullptr, wideRefresh_, this);

  // The compact form is a full second set of labels and button, built up front, so that setWide
  // has only to switch visibility and never rebuilds anything.
  compact_ = new QWidget(this);
  compactTitle_ = new TextLabel({}, TextStyle{22, 800}, compact_);
  compactSubtitle_ = new TextLabel({}, TextStyle{12.5, 400}, compact_);
  compactSubtitle_->setColour(inkSoftColour);
  compactSubtitle_->setMaxLines(2);
  narrowRefresh_ = new IconButton(Icon::refresh, {}, inkSoftColour, compact_);
  narrowRefresh_->setObjectName(QStringLiteral("shopRefresh"));
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(compactTitle_, 1, Qt::AlignVCenter);
  titleRow->addWidget(narrowRefresh_, 0, Qt::AlignVCenter);
  auto* compactColumn = new QVBoxLayout(compact_);
  compactColumn->setContentsMargins(0, 0, 0, 0);
  compactColumn->setSpacing(4);
  compactColumn->addLayout(titleRow);
  compactColumn->addWidget(compactSubtitle_);

  // Both buttons run the same callback, each lambda with its own copy. The check lets a header be
  // built without one, since calling an empty std::function throws.
  for (IconButton* button : {wideRefresh_, narrowRefresh_}) {
    connect(button, &QAbstractButton::clicked, this, [onRefresh] {
      if (onRefresh) onRefresh();
    });
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 20);
  column->setSpacing(0);
  column->addWidget(header_);
  column->addWidget(compact_);
  // Has to come last: it hides one of the two forms, which would otherwise both show, and it
  // changes the margins of the layout installed just above.
  setWide(true);
}

// Writes to the hidden form as well as the visible one, so a later setWide shows current texts
// without another call here.
void ShopHeader::setTexts(const QString& title, const QString& subtitle,
                          const QString& refreshTip) {
  header_->titleLabel()->setText(title);
  header_->subtitleLabel()->setText(subtitle);
  compactTitle_->setText(title);
  compactSubtitle_->setText(subtitle);
  for (IconButton* button : {wideRefresh_, narrowRefresh_}) {
    button->setToolTip(refreshTip);
    button->setAccessibleName(refreshTip);
  }
}

// The stored flag also decides which button refreshButton() returns, so visibility is to be
// changed through this method and not on the two forms directly.
void ShopHeader::setWide(bool wide) {
  wide_ = wide;
  header_->setVisible(wide);
  compact_->setVisible(!wide);
  layout()->setContentsMargins(0, 0, 0, wide ? 20 : 14);
}

// ---------------------------------------------------------------- empty disc

EmptyDisc::EmptyDisc(QWidget* parent) : QWidget(parent), colour_([] { return kAccent(); }) {
  // 74 + 2 * 14 makes a fixed square of 102 px, of which the outer 14 px on each side hold only
  // shadow.
  setFixedSize(kDisc + 2 * kShadowRoom, kDisc + 2 * kShadowRoom);
}

void EmptyDisc::setIcon(Icon icon, std::function<QColor()> colour) {
  icon_ = icon;
  colour_ = std::move(colour);
  update();
}

void EmptyDisc::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The disc starts 14 px inside the widget because painting is clipped at the widget's edge,
  // which would cut off the shadow. Half the side as radius, 37, turns the square into a circle.
  const QRectF disc(kShadowRoom, kShadowRoom, kDisc, kDisc);
  BoxDecoration deco = glassDeco(kDisc / 2.0);
  deco.border = QColor();
  paintDecoration(p, disc, deco);
  const qreal icon = 34;
  // Centres the icon on the disc: the centre lies at 14 + 37 = 51, so the 34 px icon runs from 34
  // to 68 on both axes.
  paintIcon(p, QRectF(disc.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), icon_,
            colour_());
}

// ---------------------------------------------------------------- loading and empty

QWidget* loadingView(Spinner** spinner) {
  // The box has no parent, so the caller must place or own it. The spinner becomes a child of the
  // box through the layout and dies with it; the caller's pointer is written without a null check
  // and is valid just as long.
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  *spinner = new Spinner(28, 2.6, [] { return kAccent(); });
  column->addWidget(*spinner, 0, Qt::AlignCenter);
  return box;
}

ShopEmptyView::ShopEmptyView(TextStyle textStyle, int maxLines, QWidget* action, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 0, 24, 0);
  column->setSpacing(0);
  // This stretch and the equal one at the end share the spare height, which keeps the group in the
  // vertical middle.
  column->addStretch(1);
  disc_ = new EmptyDisc;
  column->addWidget(disc_, 0, Qt::AlignHCenter);
  // The disc widget already brings 14 px of empty room below the disc, so 2 px more make the
  // visible gap 16.
  column->addSpacing(16 - EmptyDisc::kShadowRoom);
  text_ = new TextLabel({}, textStyle);
  text_->setMaxLines(maxLines);
  text_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  column->addWidget(text_);
  // The gap belongs to the action; without one neither is added, and the text stays the last item
  // before the stretch.
  if (action) {
    column->addSpacing(14);
    column->addWidget(action, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
}

// Both lambdas hold the flag by value and look the colour up when called, so the view keeps
// following the palette until the next setState.
void ShopEmptyView::setState(bool failed, Icon calmIcon, const QString& text) {
  disc_->setIcon(failed ? Icon::wifiOff : calmIcon,
                 [failed] { return failed ? kWarn() : kAccent(); });
  text_->setText(text);
  text_->setColour([failed] { return failed ? kWarn() : inkSoftColour(); });
}

// ---------------------------------------------------------------- tint pill

TintPill::TintPill(TextLabel* text, std::function<QColor()> colour, qreal alpha, qreal radius,
                   QMargins padding, QWidget* parent)
    : QWidget(parent), text_(text), alpha_(alpha), radius_(radius) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(padding);
  // The layout makes the label a child of the pill, so the label must not be null and must not be
  // deleted by the caller afterwards.
  layout->addWidget(text);
  setColour(std::move(colour));
  // Maximum lets the pill become narrower than its content but not wider, so a roomy row does not
  // stretch the tint; the height stays at the size hint.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void TintPill::setColour(std::function<QColor()> colour) {
  colour_ = std::move(colour);
  // Passes on the member, not the parameter, which is empty or unspecified after the move. Text
  // and tint thus share one colour source.
  text_->setColour(colour_);
  update();
}

void TintPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(colour_(), alpha_));
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

// ---------------------------------------------------------------- baseline row

void liftToBaseline(TextLabel* small, const TextStyle& largeStyle, const TextStyle& smallStyle) {
  // A label's bottom margin pushes its text up. With descents of 6 px and 3 px the margin is 3 px,
  // which brings the small text's baseline level with the large one. If the small style has the
  // deeper descent the result is clamped to 0, as a label cannot be lowered this way.
  small->setStyle(smallStyle);
  const qreal lift = QFontMetricsF(appFont(largeStyle)).descent() -
                     QFontMetricsF(appFont(smallStyle)).descent();
  small->setContentsMargins(0, 0, 0, std::max(0, qRound(lift)));
}

QHBoxLayout* baselineRow(TextLabel* large, const TextStyle& largeStyle, TextLabel* small,
                         const TextStyle& smallStyle, int gap, bool smallFirst) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  // Only the large label is styled here; liftToBaseline styles the small one, whichever of them
  // comes first in the row.
  large->setStyle(largeStyle);
  row->addWidget(smallFirst ? small : large, 0, Qt::AlignBottom);
  row->addWidget(smallFirst ? large : small, 0, Qt::AlignBottom);
  row->addStretch(1);
  liftToBaseline(small, largeStyle, smallStyle);
  return row;
}

// ---------------------------------------------------------------- accent button

AccentButton::AccentButton(QString text, TextStyle style, qreal radius, QMargins padding,
                           QWidget* parent)
    : QAbstractButton(parent), style_(style), radius_(radius), padding_(padding) {
  setText(text);
  // Taken from the text once. A later setText leaves the accessible name as it was, so code that
  // changes the label has to set both.
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The widget owns the effect, so the captured pointer does not outlive the button. The shadow
  // list is asked for through the lambda, which gives an empty one while the button is disabled.
  setGraphicsEffect(new ShadowEffect(
      [this] { return isEnabled() ? accentDeco(radius_).shadows : QList<BoxShadow>(); },
      radius_, this));
}

// Rounds up so that a fractional text width still fits: 61.2 px of text with 20 px padding on each
// side asks for 102 px, where rounding down would make paintEvent elide the label.
QSize AccentButton::sizeHint() const {
  const QFontMetricsF fm(appFont(style_));
  return QSize(qCeil(fm.horizontalAdvance(text())) + padding_.left() + padding_.right(),
               qCeil(fm.height()) + padding_.top() + padding_.bottom());
}

// Lets a tight layout squeeze the button down to its padding, with the label elided, while the
// height never drops below the full line.
QSize AccentButton::minimumSizeHint() const {
  return QSize(padding_.left() + padding_.right(), sizeHint().height());
}

QColor AccentButton::labelColour() const {
  return isEnabled() ? QColor(Qt::white) : kInkFaint();
}

void AccentButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF box = rect();
  if (isEnabled()) {
    p.setBrush(kGradient(box));
  } else {
    p.setBrush(kGlassFillStrong());
  }
  p.drawRoundedRect(box, radius_, radius_);
  // The focus ring sits 2 px inside the edge, over the fill and under the label. The brush is
  // cleared first, or the ring would paint over the gradient.
  if (hasFocus() && isEnabled()) {
    p.setPen(QPen(withAlpha(Qt::white, 0.6), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius_, radius_);
  }
  p.setFont(appFont(style_));
  p.setPen(labelColour());
  const QString shown =
      QFontMetricsF(p.font()).elidedText(text(), Qt::ElideRight, box.width() - padding_.left() - padding_.right());
  p.drawText(box.marginsRemoved(QMarginsF(padding_)), Qt::AlignCenter, shown);
}

}  // namespace tarnwick::app
