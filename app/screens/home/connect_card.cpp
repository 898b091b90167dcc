/*
 * Builds the card's widgets once and then feeds them from models. ConnectCard::set() hands each
 * field to the child that shows it, and the children compare or overwrite in place, so a kept
 * widget needs handlers that look up the current callback when they run. The subtitle is the odd
 * one out: it is a child of the card itself, and a LineSlot inside the panel's column holds its
 * place and drags it along. That arrangement depends on the constructor's order: the line is set
 * up, then its slot is made, then the line is reparented, and only then does the slot start
 * following.
 */
#include "app/screens/home/connect_card.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/app_loc.h"
#include "app/screens/home/connect_button.h"
#include "app/screens/home/connection_seal.h"
#include "app/ui/fonts.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/squeeze_layout.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

// Shared by sizeHint() and paintEvent(), so the space reserved belongs to the text that is drawn.
constexpr TextStyle kTitleStyle{26, 800, -0.5, 0};

// Linear per channel, alpha included: 0.2 to 0.6 at t = 0.25 gives 0.3. t is not clamped here, so
// callers must keep it within 0..1.
QColor blendColours(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                          a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t,
                          a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// A widget holding `child` centred horizontally.
QWidget* centred(QWidget* child) {
  // The box has no parent yet; the layout the caller puts it in gives it one. Adding the child to
  // the row makes the box its parent.
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(child);
  row->addStretch(1);
  return box;
}

// Order counts. The selected value is no part of the comparison, so a mere change of selection
// keeps the bar.
bool sameSegments(const QList<SegmentedBar::Item>& a, const QList<SegmentedBar::Item>& b) {
  if (a.size() != b.size()) return false;
  for (int i = 0; i < a.size(); ++i) {
    if (a[i].icon != b[i].icon || a[i].label != b[i].label || a[i].value != b[i].value) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- CrossFadeTitle ----

CrossFadeTitle::CrossFadeTitle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("connectStatusTitle"));
  // The width hint is ignored so that a long title cannot widen the card; paintEvent() elides it
  // instead. The height stays at the hint.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  fade_.onValue(this, [this](const QVariant&) { update(); });
  paletteNotifier().listen(this, [this](const AppPalette&) { update(); });
}

QSize CrossFadeTitle::sizeHint() const {
  // An empty text still yields a full line's height, so the card does not shift when the first
  // text arrives.
  const QFontMetricsF metrics(appFont(kTitleStyle));
  return {qCeil(metrics.horizontalAdvance(text_)), qCeil(metrics.height())};
}

qreal CrossFadeTitle::incomingOpacity() const {
  // At a fade of 0.25 the value lies before the interval and gives 0; at 0.75 it is halfway
  // through the curve.
  return Curves::interval(Curves::ease(), 0.5, 1.0, fade_.value().toDouble());
}

// The same curve run on the reversed fade: at 0.25 its input is 0.75, still partly visible, and
// from 0.5 on it gives 0. So the two texts do not overlap visibly.
qreal CrossFadeTitle::outgoingOpacity() const {
  return Curves::interval(Curves::ease(), 0.5, 1.0, 1.0 - fade_.value().toDouble());
}

void CrossFadeTitle::setText(const QString& text) {
  if (text == text_) return;
  // A change in the middle of a fade starts over: the text that was coming in becomes the outgoing
  // one, and the older one is dropped.
  old_ = std::exchange(text_, text);
  setAccessibleName(text_);
  updateGeometry();
  // The title is a live region: its change is announced.
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
  // With no earlier text there is nothing to fade from, so the first one appears at once.
  if (old_.isEmpty()) {
    fade_.jumpTo(1.0);
  } else {
    fade_.jumpTo(0.0);
    fade_.animateTo(1.0, kSwitch);
  }
  // A first text leaves the fade at 1.0, where it already was, so the repaint is asked for here
  // rather than left to a change of the fade's value.
  update();
}

void CrossFadeTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const ScaledFont font = scaledAppFont(kTitleStyle);
  // The painter shrinks by the factor that the box below grows by, so they cancel out: at scale 2
  // a 300 px wide title is laid out in 600 units and still covers 300 px.
  p.scale(1 / font.scale, 1 / font.scale);
  p.setFont(font.font);
  p.setPen(kInk());
  const QRectF box(0, 0, width() * font.scale, height() * font.scale);
  const QFontMetricsF metrics(font.font);
  const auto draw = [&](const QString& text, qreal opacity) {
    if (opacity <= 0 || text.isEmpty()) return;
    p.setOpacity(opacity);
    p.drawText(box, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, box.width()));
  };
  if (fade_.isRunning()) draw(old_, outgoingOpacity());
  draw(text_, fade_.isRunning() ? incomingOpacity() : 1.0);
}

// ---- RulesSourceRow ----

RulesSourceRow::RulesSourceRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("rulesSourceRow"));
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  title_ = new TextLabel({}, TextStyle{13, 600, 0, 0});
  value_ = new TextLabel({}, TextStyle{12.5, 400, 0, 0});
  value_->setColour(kInkSoft);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(title_);
  row->addSpacing(12);
  row->addWidget(value_, 1);
  row->addSpacing(2);
  row->addWidget(new IconView(Icon::chevronRight, 18, kInkSoft));
  ink_ = new InkWell(content, {}, 5, QMargins(2, 9, 2, 9));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ink_);
}

void RulesSourceRow::set(const QString& title, const QString& value, std::function<void()> onTap) {
  title_->setText(title);
  value_->setText(value);
  setAccessibleNameIfNew(ink_, title + QLatin1Char(' ') + value);
  ink_->setOnTap(std::move(onTap));
}

QString RulesSourceRow::value() const { return value_->text(); }

// ---- ModeChoice ----

ModeChoice::ModeChoice(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  label_ = new TextLabel({}, TextStyle{12, 400, 0, 0});
  label_->setColour(kInkSoft);
  head->addWidget(label_, 1);
  auto* icon = new IconView(Icon::info, 16, kInkSoft);
  // The callback is read at the tap, so set() can replace it without remaking the button. It may
  // be empty.
  help_ = new InkWell(icon, [this] {
    if (onHelp_) onHelp_();
  }, 20, QMargins(4, 4, 4, 4));
  head->addWidget(help_);
  column_->addLayout(head);
  column_->addWidget(new SqueezeGap(6, 3));
  // The bar goes here (index 2) once its segments are known.

  footerGap_ = new SqueezeGap(8, 4);
  footer_ = new RulesSourceRow;
  descriptionGap_ = new SqueezeGap(8, 4);
  description_ = new TextLabel({}, TextStyle{11, 400, 0, 1.4});
  description_->setColour(kInkSoft);
  description_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  description_->setMaxLines(100);
  column_->addWidget(footerGap_);
  column_->addWidget(footer_);
  column_->addWidget(descriptionGap_);
  column_->addWidget(description_);
}

void ModeChoice::set(ModeChoiceModel model) {
  label_->setText(model.label);
  setAccessibleNameIfNew(help_, model.label + QStringLiteral("说明"));
  onHelp_ = std::move(model.onHelp);
  onChanged_ = std::move(model.onChanged);
  // The bar is made again only when its segments change (a new language).
  if (!bar_ || !sameSegments(segments_, model.segments)) {
    segments_ = model.segments;
    auto* bar = new SegmentedBar(segments_, model.value, [this](const QString& value) {
      if (onChanged_) {
        // The handler may lead back into set(), which replaces onChanged_; the copy keeps the
        // running function alive until it returns.
        const auto changed = onChanged_;
        changed(value);
      }
    });
    if (bar_) {
      column_->replaceWidget(bar_, bar);
      delete bar_;
    } else {
      // Index 0 is the header row and 1 the gap below it, so the bar lands ahead of the footer's
      // gap.
      column_->insertWidget(2, bar);
    }
    bar_ = bar;
  }
  // Needed for a kept bar, which was built with an earlier value.
  bar_->setSelected(model.value);

  const bool hasFooter = model.footerValue.has_value();
  // Each gap is hidden together with its row; otherwise an absent row would leave empty space
  // behind.
  footerGap_->setVisible(hasFooter);
  footer_->setVisible(hasFooter);
  if (hasFooter) {
    footer_->set(L().homeRulesSource(), *model.footerValue, std::move(model.onFooterTap));
  }
  const bool hasDescription = model.description.has_value();
  descriptionGap_->setVisible(hasDescription);
  description_->setVisible(hasDescription);
  if (hasDescription) description_->setText(*model.description);
}

// isHidden() rather than isVisible(): the answer also holds while the card itself is not on
// screen.
bool ModeChoice::footerShown() const { return !footer_->isHidden(); }
bool ModeChoice::descriptionShown() const { return !description_->isHidden(); }

// ---- LineSlot ----

LineSlot::LineSlot(QWidget* line, QWidget* parent) : QWidget(parent), line_(line) {
  // Copied once, so the line's own policy must be final before the slot is made.
  setSizePolicy(line->sizePolicy());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  line->installEventFilter(this);
}

void LineSlot::follow() {
  // Walks from the slot up to, but not including, the line's parent. A move of any widget on that
  // path shifts the slot relative to the line's parent, even when the slot's own geometry stays
  // the same.
  for (QWidget* w = this; w != nullptr && w != line_->parentWidget(); w = w->parentWidget()) {
    w->installEventFilter(this);
  }
  place();
}

QSize LineSlot::sizeHint() const { return line_->sizeHint(); }
QSize LineSlot::minimumSizeHint() const { return line_->minimumSizeHint(); }
bool LineSlot::hasHeightForWidth() const { return line_->hasHeightForWidth(); }
int LineSlot::heightForWidth(int width) const { return line_->heightForWidth(width); }

bool LineSlot::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
      // place() itself moves and resizes the line; reacting to the line's own events would call it
      // again from within.
      if (watched != line_) place();
      break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
      // The line is in no layout, so the slot has to report that its measurements may have
      // changed.
      if (watched == line_) updateGeometry();
      break;
    default:
      break;
  }
  // The filter only observes; the events go on to their widgets.
  return false;
}

void LineSlot::place() {
  QWidget* parent = line_->parentWidget();
  // mapTo() needs an ancestor of the slot, which the line's parent is not until both are in place.
  if (parent == nullptr || !parent->isAncestorOf(this)) return;
  line_->setGeometry(QRect(mapTo(parent, QPoint(0, 0)), size()));
}

// ---- ConnectCard ----

ConnectCard::ConnectCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("connectCard"));
  auto* column = new QWidget;
  column_ = new QVBoxLayout(column);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  auto* block = new QWidget;
  auto* blockLayout = new QVBoxLayout(block);
  blockLayout->setContentsMargins(0, 0, 0, 0);
  blockLayout->setSpacing(0);
  seal_ = new ConnectionSeal(QStringLiteral("disconnected"), 118);
  blockLayout->addWidget(centred(seal_));
  blockLayout->addSpacing(10);
  title_ = new CrossFadeTitle;
  blockLayout->addWidget(title_);
  blockLayout->addSpacing(6);
  subtitle_ = new TextLabel({}, TextStyle{13, 400, 0, 1.4});
  subtitle_->setObjectName(QStringLiteral("connectSubtitle"));
  subtitle_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  subtitle_->setMaxLines(2);
  // The line takes the block's width and wraps in it; its one-line width is
  // no part of the card's, so the duration ticking in it every second (its
  // digits are not all as wide) repaints the line and lays out nothing.
  QSizePolicy subtitlePolicy = subtitle_->sizePolicy();
  subtitlePolicy.setHorizontalPolicy(QSizePolicy::Ignored);
  subtitle_->setSizePolicy(subtitlePolicy);
  // Both ends are equal, so the blend gives this colour at any progress until the palette first
  // changes.
  subtitleFrom_ = subtitleTo_ = kInkSoft();
  subtitle_->setColour(
      [this] { return blendColours(subtitleFrom_, subtitleTo_, subtitleColour_.value().toDouble()); });
  subtitleColour_.onValue(this, [this](const QVariant&) { subtitle_->update(); });
  paletteNotifier().listen(this, [this](const AppPalette&) {
    // From the colour shown now to the new palette's secondary ink.
    subtitleFrom_ = blendColours(subtitleFrom_, subtitleTo_, subtitleColour_.value().toDouble());
    // Must follow the line above, which still blends towards the old target.
    subtitleTo_ = kInkSoft();
    subtitleColour_.jumpTo(0.0);
    subtitleColour_.animateTo(1.0, CrossFadeTitle::kSwitch, Curves::ease());
  });
  // The line is laid over the card rather than in it (see below); the slot
  // keeps its place in the column.
  subtitleSlot_ = new LineSlot(subtitle_);
  blockLayout->addWidget(subtitleSlot_);
  blockLayout->addSpacing(16);
  button_ = new ConnectButton;
  blockLayout->addWidget(button_);

  routing_ = new ModeChoice;
  routing_->setObjectName(QStringLiteral("routingChoice"));
  way_ = new ModeChoice;
  way_->setObjectName(QStringLiteral("wayChoice"));

  // Stretches before, between and after the entries; they take the spare
  // height only when the card fills a given height.
  column_->addStretch(0);
  column_->addWidget(block);
  column_->addStretch(0);
  column_->addWidget(new SqueezeGap(14, 8));
  column_->addStretch(0);
  column_->addWidget(routing_);
  column_->addStretch(0);
  column_->addWidget(new SqueezeGap(14, 8));
  column_->addStretch(0);
  column_->addWidget(way_);
  column_->addStretch(1);

  squeeze_ = new SqueezeScope(column, 0);
  panel_ = brandCard(squeeze_, QMargins(18, 18, 18, 16));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel_);
  // The duration ticks in the subtitle every second while connected. Were
  // the line inside the panel, each tick would repaint the panel through
  // the graphics effect that casts its shadow. It lies over the panel
  // instead, in the panel's flat middle (clear of the seal's shadow and the
  // button's glow), and paints the panel's fill under itself: opaque, it
  // repaints alone, and the card looks as it would with the line inside.
  subtitle_->setParent(this);
  // The backdrop is one flat colour, so it can stand in for the panel only where the panel has no
  // gradient. It is asked for through a function, so it is not fixed at construction.
  if (auto* glass = qobject_cast<GlassPanel*>(panel_); glass && !glass->style().gradient) {
    subtitle_->setBackdrop([glass] { return glass->fillColour(); });
  }
  // Comes after the reparenting, because the walk in follow() ends at the line's parent.
  subtitleSlot_->follow();
  // fillHeight_ starts at -1, so this call is not skipped as unchanged and sets the stretches for
  // natural height.
  applyFill(0);
}

void ConnectCard::applyFill(qreal fillHeight) {
  if (fillHeight == fillHeight_) return;
  fillHeight_ = fillHeight;
  const bool fill = fillHeight > 0;
  // Even spreading: every stretch equal; natural height: only the last.
  for (int i = 0; i < column_->count(); ++i) {
    // Only the six stretches are spacer items; the SqueezeGaps are widgets and keep their own
    // stretch.
    if (column_->itemAt(i)->spacerItem()) column_->setStretch(i, fill ? 1 : 0);
  }
  if (!fill) column_->setStretch(column_->count() - 1, 1);
  // Rounded up, so 500.4 asks for 501 px and the card never falls short of the given height.
  setMinimumHeight(fill ? qCeil(fillHeight) : 0);
}

void ConnectCard::setSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
  // A text of another height (another line count) moves what follows it.
  if (subtitleSlot_->width() > 0 &&
      subtitle_->heightForWidth(subtitleSlot_->width()) != subtitleSlot_->height()) {
    subtitleSlot_->updateGeometry();
  }
}

// Taken by value so that the callbacks and both choice models can be moved on to the children.
void ConnectCard::set(ConnectCardModel model) {
  squeeze_->setMaxSqueeze(model.maxSqueeze);
  seal_->setSealSize(model.sealSize);
  seal_->setStatus(model.status);
  title_->setText(model.statusText);
  setSubtitle(model.subtitle);
  button_->set(model.busy, model.buttonLabel, std::move(model.onPressed), model.buttonEnabled);
  routing_->set(std::move(model.routing));
  way_->set(std::move(model.way));
  applyFill(model.fillHeight);
}

}  // namespace tarnwick::app
