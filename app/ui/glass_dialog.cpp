#include "app/ui/glass_dialog.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/ui/glass.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kSide = 22;       // title and body, left and right
constexpr int kTop = 20;        // above the first of title and body
constexpr int kBelowTitle = 12;
constexpr int kBodyEnd = 20;    // below the body without actions
constexpr int kAboveActions = 4;
constexpr int kActionSide = 10;
constexpr int kActionBottom = 8;

int heightOf(const QWidget* w, int width) {
  // A plain widget has no size hint; its minimum size stands for one.
  return w->hasHeightForWidth() ? w->heightForWidth(width)
                                : w->sizeHint().expandedTo(w->minimumSize()).height();
}

}  // namespace

// ----------------------------------------------------------- action button

GlassDialogAction::GlassDialogAction(QString label, std::function<void()> onPress, bool primary,
                                     bool destructive, QWidget* parent)
    : QAbstractButton(parent), primary_(primary), destructive_(destructive) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  if (onPress) {
    connect(this, &QAbstractButton::clicked, this, [onPress] { onPress(); });
  } else {
    setEnabled(false);
  }
}

QColor GlassDialogAction::labelColour() const {
  if (!isEnabled()) return currentTheme().palette.color(QPalette::Disabled, QPalette::ButtonText);
  if (destructive_) return kDanger();
  if (primary_) return kAccent();
  return kInkSoft();
}

int GlassDialogAction::labelWeight() const { return primary_ || destructive_ ? 800 : 600; }

QSize GlassDialogAction::sizeHint() const {
  const QFontMetricsF fm(appFont(TextStyle{14, labelWeight()}));
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 28,
               static_cast<int>(std::ceil(fm.height())) + 20);
}

void GlassDialogAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = labelColour();
  if (isEnabled() && (isDown() || underMouse() || hasFocus())) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(colour, isDown() ? 0.12 : 0.08));
    p.drawRoundedRect(rect(), 4, 4);
  }
  p.setPen(colour);
  p.setFont(appFont(TextStyle{14, labelWeight()}));
  p.drawText(rect().adjusted(14, 10, -14, -10), Qt::AlignCenter, text());
}

// ------------------------------------------------------------ action row

ActionRowLayout::ActionRowLayout(QWidget* parent, int lineSpacing, int itemSpacing)
    : QLayout(parent), lineSpacing_(lineSpacing), itemSpacing_(itemSpacing) {}

ActionRowLayout::~ActionRowLayout() { qDeleteAll(items_); }

void ActionRowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }
int ActionRowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* ActionRowLayout::itemAt(int index) const { return items_.value(index); }
QLayoutItem* ActionRowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize ActionRowLayout::sizeHint() const {
  int w = 0, h = 0;
  for (QLayoutItem* item : items_) {
    if (w > 0) w += itemSpacing_;
    w += item->sizeHint().width();
    h = qMax(h, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

QSize ActionRowLayout::minimumSize() const {
  int w = 0;
  for (QLayoutItem* item : items_) w = qMax(w, item->sizeHint().width());
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), heightForWidth(w + m.left() + m.right()));
}

int ActionRowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

void ActionRowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int ActionRowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
  // Split into lines in reading order.
  QList<QList<QLayoutItem*>> lines(1);
  int used = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int w = item->sizeHint().width();
    const int gap = lines.back().isEmpty() ? 0 : itemSpacing_;
    if (!lines.back().isEmpty() && used + gap + w > area.width()) {
      lines.push_back({});
      used = 0;
    }
    used += (lines.back().isEmpty() ? 0 : itemSpacing_) + w;
    lines.back().push_back(item);
  }
  int y = area.top();
  bool first = true;
  for (const auto& line : lines) {
    if (line.isEmpty()) continue;
    if (!first) y += lineSpacing_;
    first = false;
    int lineWidth = 0, lineHeight = 0;
    for (QLayoutItem* item : line) {
      lineWidth += item->sizeHint().width();
      lineHeight = qMax(lineHeight, item->sizeHint().height());
    }
    lineWidth += itemSpacing_ * (static_cast<int>(line.size()) - 1);
    if (apply) {
      // Aligned to the end of the row: the right, or the left in RTL.
      int x = rtl ? area.left() + lineWidth : area.right() + 1 - lineWidth;
      for (QLayoutItem* item : line) {
        const QSize s = item->sizeHint();
        const int top = y + (lineHeight - s.height()) / 2;
        if (rtl) {
          x -= s.width();
          item->setGeometry(QRect(x, top, s.width(), s.height()));
          x -= itemSpacing_;
        } else {
          item->setGeometry(QRect(x, top, s.width(), s.height()));
          x += s.width() + itemSpacing_;
        }
      }
    }
    y += lineHeight;
  }
  return y - area.top() + m.top() + m.bottom();
}

// ------------------------------------------------------------------ dialog

GlassDialog::GlassDialog(QString title, QWidget* content, QList<QWidget*> actions, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("glass_dialog"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  const bool hasTitle = !title.isEmpty();
  if (hasTitle) {
    title_ = new TextLabel(title, TextStyle{17, 800});
    title_->setMaxLines(3);
    auto* titleBox = new QVBoxLayout;
    titleBox->setContentsMargins(kSide, kTop, kSide, 0);
    titleBox->addWidget(title_);
    column_->addLayout(titleBox);
  }
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The frame's height is worked out from the content (heightForWidth); in
  // the column the body only takes what is left, down to nothing, rather
  // than the scroll view's own minimum, which would squeeze the title and
  // the action row around a short body.
  scroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  // Sized to the width the body most likely gets before the scroll area
  // first measures it: a body laid out by its width (a long text) is then
  // not laid out for widths it never has (a widget's size before it is
  // placed). The viewport follows its area only once that is shown.
  const int bodyWidth = kWidth - 2 * kSide;
  scroll_->resize(bodyWidth, scroll_->height());
  scroll_->viewport()->resize(bodyWidth, scroll_->height());
  if (!content->testAttribute(Qt::WA_Resized)) content->resize(bodyWidth, heightOf(content, bodyWidth));
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);
  content->installEventFilter(this);
  bodyBox_ = new QVBoxLayout;
  bodyBox_->setContentsMargins(kSide, hasTitle ? kBelowTitle : kTop, kSide, kBodyEnd);
  bodyBox_->addWidget(scroll_);
  column_->addLayout(bodyBox_, 1);
  setActions(actions);
  setGraphicsEffect(new ShadowEffect(
      [] {
        return QList<BoxShadow>{
            BoxShadow{QColor::fromRgba(kPalette().shadowDeep), QPointF(0, 10), 28, 0}};
      },
      kRadius, this));
  // Backdrop blur would apply when the device tier asks for it
  // (AppPerf::blur() > 0); this program runs at a tier that does not.
}

void GlassDialog::setActions(const QList<QWidget*>& actions) {
  if (actionRow_) {
    column_->removeWidget(actionRow_);
    actionRow_->hide();
    actionRow_->deleteLater();
    actionRow_ = nullptr;
  }
  QMargins body = bodyBox_->contentsMargins();
  body.setBottom(actions.isEmpty() ? kBodyEnd : kAboveActions);
  bodyBox_->setContentsMargins(body);
  if (!actions.isEmpty()) {
    actionRow_ = new QWidget;
    auto* row = new ActionRowLayout(actionRow_);
    row->setContentsMargins(kActionSide, 0, kActionSide, kActionBottom);
    for (QWidget* action : actions) row->addWidget(action);
    column_->addWidget(actionRow_);
  }
  sizeChanged();
}

TextLabel* GlassDialog::text(const QString& text) {
  auto* label = new TextLabel(text, TextStyle{14, 400, 0, 1.55});
  label->setColour(kInkSoft);
  label->setMaxLines(10000);
  return label;
}

int GlassDialog::heightForWidth(int width) const {
  int h = title_ ? kTop + heightOf(title_, width - 2 * kSide) + kBelowTitle : kTop;
  h += heightOf(scroll_->widget(), width - 2 * kSide);
  h += actionRow_ ? kAboveActions + actionRow_->heightForWidth(width) : kBodyEnd;
  return h;
}

QSize GlassDialog::sizeHint() const { return QSize(kWidth, heightForWidth(kWidth)); }

bool GlassDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->widget() && event->type() == QEvent::LayoutRequest) sizeChanged();
  return QWidget::eventFilter(watched, event);
}

void GlassDialog::sizeChanged() {
  updateGeometry();
  // The route around the dialog has no layout: it is told at once.
  if (QWidget* holder = parentWidget()) {
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(holder, &request);
  }
}

void GlassDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  BoxDecoration d;
  d.fill = kDialogFill();
  d.border = kGlassStroke();
  d.borderWidth = 1;
  d.radius = kRadius;
  paintDecoration(p, rect(), d);
}

}  // namespace tarnwick::app
