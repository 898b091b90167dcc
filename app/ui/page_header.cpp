/*
 * Lays out a page's header row and paints two small controls, a tilted pill and a gradient button.
 * The row's parts share the width by stretch factors, which change when the middle is hidden or
 * shown. The double rule below it is a child of the header's parent, so the header's events drive
 * its place and visibility through placeRule. The pill is painted by a graphics effect that calls
 * back into it, since its corners leave the widget's box.
 */
#include "app/ui/page_header.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/ui/device_pixels.h"
#include "app/ui/glass.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

const TextStyle kPillText{13, 700, 2};

// The header's double rule: two lines across its width, on whole device
// pixels (1.2 px lines drawn as they fall would each smear over two pixel
// rows at a pixel ratio of 1).
class HeaderRule : public QWidget {
 public:
  explicit HeaderRule(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page_header_rule"));
    // The rule lies over whatever the parent has below the header, so clicks must pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const qreal s = alignToDevicePixels(painter, QPointF(0, 0));
    const qreal stroke = deviceStroke(PageHeader::kRuleWidth, s);
    const qreal span = std::round(width() * s);
    for (const qreal centre :
         {PageHeader::kRuleGap, PageHeader::kRuleGap + PageHeader::kRuleStep}) {
      // Rounding the top edge puts the line on a whole row: with s = 1, a stroke of 1 and a centre
      // at 5, round(4.5) gives 5.
      painter.fillRect(QRectF(0, std::round(centre * s - stroke / 2), span, stroke), kInk());
    }
  }
};

// A slot of the header row that takes exactly its share of the width.
QWidget* slot(QWidget* content, Qt::Alignment alignment, int side = 0) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(side, 0, side, 0);
  layout->setSpacing(0);
  // Null content still yields a box, so a header without a trailing widget keeps that share empty
  // and the middle stays centred.
  if (content) layout->addWidget(content, 0, alignment);
  // Ignoring the width hint leaves the split to the stretch factors alone; a long content would
  // otherwise push its neighbours.
  box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return box;
}

}  // namespace

PageHeader::PageHeader(QString title, QString subtitle, QWidget* middle, QWidget* trailing,
                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("page_header"));
  title_ = new TextLabel(title, TextStyle{26, 900, 2});
  subtitle_ = new TextLabel(subtitle, TextStyle{12.5});
  subtitle_->setColour([] { return QColor::fromRgba(kPalette().inkSoft); });
  auto* titles = new QWidget;
  auto* column = new QVBoxLayout(titles);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(title_);
  column->addWidget(subtitle_);
  titles->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // With no middle, the trailing widget gets its own width and the titles the rest.
  if (!middle) {
    row->addWidget(titles, 1, Qt::AlignVCenter);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
  } else {
    titles_ = titles;
    middleSlot_ = slot(middle, Qt::Alignment(), 20);
    trailingSlot_ = slot(trailing, Qt::AlignRight | Qt::AlignVCenter);
    middleShown_ = true;
    // Shares of 3, 5 and 3: a row 1100 px wide splits into 300, 500 and 300.
    row->addWidget(titles, 3, Qt::AlignVCenter);
    row->addWidget(middleSlot_, 5);
    row->addWidget(trailingSlot_, 3);
  }
  placeRule();
}

void PageHeader::setMiddleShown(bool shown) {
  if (!middleSlot_ || shown == middleShown_) return;
  middleShown_ = shown;
  auto* row = static_cast<QHBoxLayout*>(layout());
  middleSlot_->setVisible(shown);
  row->setStretchFactor(titles_, shown ? 3 : 1);
  row->setStretchFactor(trailingSlot_, shown ? 3 : 0);
  // At stretch 0 an ignored width hint would leave the trailing slot no width, so it goes by its
  // content's hint while the middle is hidden.
  trailingSlot_->setSizePolicy(shown ? QSizePolicy::Ignored : QSizePolicy::Preferred,
                               QSizePolicy::Preferred);
}

// The rule belongs to the parent widget, so deleting the header alone would leave it behind.
PageHeader::~PageHeader() { delete rule_.data(); }

bool PageHeader::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      // A minimised window's spontaneous hiding changes nothing here.
      if (!event->spontaneous()) placeRule();
      break;
    default:
      break;
  }
  return handled;
}

void PageHeader::placeRule() {
  QWidget* parent = parentWidget();
  // A rule without a parent would become a window of its own.
  if (parent == nullptr) {
    delete rule_.data();
    return;
  }
  if (!rule_) {
    rule_ = new HeaderRule(parent);
  } else if (rule_->parentWidget() != parent) {
    // setParent hides the widget; the setVisible below brings it back.
    rule_->setParent(parent);
  }
  rule_->setGeometry(x(), y() + height(), width(), kRuleRoom);
  // isHidden speaks of the header itself: when only an ancestor is hidden, the rule stays marked
  // as shown and returns with that ancestor.
  rule_->setVisible(!isHidden());
}

// -------------------------------------------------------------------- pill

namespace {

// Paints the pill tilted: its corners reach a little beyond the upright box
// that is its layout size, where a widget cannot paint itself.
class TiltEffect : public QGraphicsEffect {
 public:
  explicit TiltEffect(HeaderPill* pill) : QGraphicsEffect(pill), pill_(pill) {}

  QRectF boundingRectFor(const QRectF& rect) const override {
    // The rotated box's extent beyond the upright one, and a pixel for the
    // antialiased edge.
    const qreal sin = std::sin(std::abs(HeaderPill::kTilt));
    const qreal cos = std::cos(HeaderPill::kTilt);
    // Half the rotated box's width is w/2 * cos + h/2 * sin; taking off w/2 leaves the overhang. A
    // 100 x 30 box tilted by 0.1 rad gives dx of about 2.25 and dy of about 5.92, the extra pixel
    // included.
    const qreal dx = rect.width() / 2 * (cos - 1) + rect.height() / 2 * sin + 1;
    const qreal dy = rect.height() / 2 * (cos - 1) + rect.width() / 2 * sin + 1;
    return rect.adjusted(-dx, -dy, dx, dy);
  }

 protected:
  void draw(QPainter* painter) override {
    // The source's bounds are the upright box, without the margin added by boundingRectFor.
    pill_->paintTilted(*painter, sourceBoundingRect(Qt::LogicalCoordinates));
  }

 private:
  HeaderPill* pill_;
};

}  // namespace

HeaderPill::HeaderPill(QString text, bool good, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), good_(good) {
  setAccessibleName(text_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setGraphicsEffect(new TiltEffect(this));
}

void HeaderPill::set(QString text, bool good) {
  if (text == text_ && good == good_) return;
  // Compared before text_ is overwritten. A change of good alone keeps the size and needs only a
  // repaint.
  const bool resized = text != text_;
  text_ = std::move(text);
  good_ = good;
  setAccessibleName(text_);
  if (resized) updateGeometry();
  update();
}

QColor HeaderPill::colour() const { return good_ ? kGood() : kWarn(); }

// The upright box: a 2 px border, 10 px beside and 4 px above and below the
// one line of text. The tilt is painted beyond it and takes no room.
QSize HeaderPill::sizeHint() const {
  // Rounded up so the text is not elided for a fraction of a pixel: an advance of 50.3 gives 51 +
  // 24 = 75, and paintTilted has 51 left for it.
  const QFontMetricsF fm(appFont(kPillText));
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 2 * (10 + 2),
               static_cast<int>(std::ceil(fm.height())) + 2 * (4 + 2));
}

// Border and padding take 24 px, which leaves 4 for the text; paintTilted elides what does not
// fit.
QSize HeaderPill::minimumSizeHint() const { return QSize(24 + 4, sizeHint().height()); }

void HeaderPill::paintTilted(QPainter& p, const QRectF& box) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(box.center());
  // The two translations make the box's centre the pivot; rotate takes degrees, while kTilt is in
  // radians.
  p.rotate(kTilt * 180.0 / M_PI);
  p.translate(-box.center());
  const QColor c = colour();
  p.setPen(QPen(c, 2));
  p.setBrush(Qt::NoBrush);
  // The 2 px pen is centred on its path, so an inset of 1 keeps the border within the box.
  p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
  const QFont font = appFont(kPillText);
  p.setFont(font);
  // These insets are border plus padding and must match those in sizeHint.
  const QRectF inner = box.adjusted(12, 6, -12, -6);
  p.drawText(inner, Qt::AlignCenter,
             QFontMetricsF(font).elidedText(text_, Qt::ElideRight, inner.width()));
  p.restore();
}

// ------------------------------------------------------ mini gradient button

MiniGradientButton::MiniGradientButton(QString label, std::function<void()> onTap,
                                       QWidget* parent)
    : QWidget(parent), enabled_(static_cast<bool>(onTap)) {
  setAccessibleName(label);
  text_ = new TextLabel(label, TextStyle{13, 700});
  text_->setAlignment(Qt::AlignCenter);
  // The painter's opacity in paintEvent does not reach child widgets, so the label applies the
  // same value itself.
  text_->setColour([this] { return withAlpha(Qt::white, paintOpacity()); });
  ink_ = new InkWell(text_, std::move(onTap), 5, QMargins(16, 10, 16, 10));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ink_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MiniGradientButton::set(QString label, std::function<void()> onTap) {
  // Read before onTap is moved from below; an empty function means disabled.
  enabled_ = static_cast<bool>(onTap);
  setAccessibleNameIfNew(this, label);
  text_->setText(label);
  ink_->setOnTap(std::move(onTap));
  update();
}

QString MiniGradientButton::label() const { return text_->text(); }

void MiniGradientButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(paintOpacity());
  p.setPen(Qt::NoPen);
  p.setBrush(kGradient(rect()));
  p.drawRoundedRect(rect(), 5, 5);
}

}  // namespace tarnwick::app
