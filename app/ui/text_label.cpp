#include "app/ui/text_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "app/ui/tokens.h"

namespace tarnwick::app {

QString shownPart(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype cut = qMax<qsizetype>(0, limit - 1);
  if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
  return text.left(cut) + QChar(u'\u2026');
}

TextLabel::TextLabel(QString text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(style), colour_([] { return kInk(); }) {
  applyStyleFont(style);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(shownPart(text_, kMaxShownChars));
}

void TextLabel::setText(const QString& text) {
  if (text == text_) return;
  const QSize hint = layoutHint();
  text_ = text;
  forgetLayout();
  setAccessibleName(shownPart(text_, kMaxShownChars));
  // A text that ticks in place (a duration, a rate) needs no new layout of
  // the window around it.
  if (layoutHint() == hint && keepsMeasures()) {
    update();
    return;
  }
  changed();
}

QSize TextLabel::layoutHint() const {
  // A layout takes nothing of the hint in a direction whose policy is
  // Ignored.
  QSize hint = sizeHint();
  if (sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) hint.setWidth(0);
  if (sizePolicy().verticalPolicy() == QSizePolicy::Ignored) hint.setHeight(0);
  return hint;
}

bool TextLabel::keepsMeasures() const {
  if (measuresLost_) return false;
  // A text on one line that fits a width is one line high there, with no
  // need to break it into lines.
  const bool oneLine = !text_.contains(QLatin1Char('\n'));
  const int lineHeight = static_cast<int>(std::ceil(lineHeightPx()));
  for (const Measure& m : measures_) {
    if (oneLine && m.height == lineHeight && sizeHint().width() <= m.width) continue;
    if (measureHeight(m.width) != m.height) return false;
  }
  return true;
}

void TextLabel::setStyle(const TextStyle& style) {
  if (style == style_) return;
  style_ = style;
  applyStyleFont(style);
  forgetLayout();
  changed();
}

void TextLabel::forgetLayout() {
  hint_.reset();
  linesWidth_ = -1;
  lines_.clear();
}

void TextLabel::setColour(std::function<QColor()> colour) {
  colour_ = std::move(colour);
  update();
}

void TextLabel::setMaxLines(int lines) {
  maxLines_ = qMax(1, lines);
  forgetLayout();
  // Wrapping text says so in its policy too, so that scroll areas and
  // layouts ask for its height at their width.
  QSizePolicy policy(QSizePolicy::Preferred,
                     maxLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  policy.setHeightForWidth(maxLines_ > 1);
  setSizePolicy(policy);
  changed();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void TextLabel::changed() {
  measures_.clear();
  measuresLost_ = false;
  updateGeometry();
  update();
}

void TextLabel::applyStyleFont(const TextStyle& style) {
  // A fractional size is set large and painted scaled down: Qt would round
  // 12.5 px up to 13.
  const ScaledFont scaled = scaledAppFont(style);
  font_ = scaled.font;
  fontScale_ = scaled.scale;
}

qreal TextLabel::lineHeightPx() const {
  const QFontMetricsF fm(font_);
  return style_.lineHeight > 0 ? style_.lineHeight * style_.px : fm.height() / fontScale_;
}

QString TextLabel::laidText() const {
  return shownPart(text_, qMin(kMaxShownChars, maxLines_ * kMaxLineChars));
}

QStringList TextLabel::layoutLines(qreal width) const {
  if (width != linesWidth_) {
    lines_ = breakLines(width);
    linesWidth_ = width;
  }
  return lines_;
}

QStringList TextLabel::breakLines(qreal width) const {
  // Line breaks in the text count like wrapped lines.
  QString flat = laidText();
  // QTextLayout keeps a plain '\n' inside a line; a line separator ends it.
  flat.replace(QLatin1Char('\n'), maxLines_ == 1 ? QChar(u' ') : QChar(QChar::LineSeparator));
  QTextLayout layout(flat, font_);
  QTextOption option;
  option.setWrapMode(maxLines_ == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  bool more = false;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width * fontScale_);
    if (lines.size() == maxLines_) {
      more = true;
      break;
    }
    lines << flat.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  if (lines.isEmpty()) return lines;
  const QFontMetricsF fm(font_);
  QString last = lines.takeLast();
  if (more) last = last.trimmed() + QStringLiteral("\u2026");  // cut: make room for the ellipsis
  lines << fm.elidedText(last.trimmed(), Qt::ElideRight, width * fontScale_);
  for (int i = 0; i + 1 < lines.size(); ++i) lines[i] = lines[i].trimmed();
  return lines;
}

QStringList TextLabel::shownLines() const { return layoutLines(contentsRect().width()); }

QSize TextLabel::sizeHint() const {
  if (!hint_) hint_ = measureHint();
  return *hint_;
}

QSize TextLabel::measureHint() const {
  const QFontMetricsF fm(font_);
  const qreal w = fm.horizontalAdvance(laidText().replace(QLatin1Char('\n'), QLatin1Char(' ')));
  return QSize(static_cast<int>(std::ceil(w / fontScale_)) + 1,
               static_cast<int>(std::ceil(lineHeightPx())));
}

QSize TextLabel::minimumSizeHint() const {
  return QSize(0, static_cast<int>(std::ceil(lineHeightPx())));
}

int TextLabel::heightForWidth(int width) const {
  for (const Measure& m : measures_) {
    if (m.width == width) return m.height;
  }
  const int height = measureHeight(width);
  if (measures_.size() < kMeasuresKept) {
    measures_.append({width, height});
  } else {
    measuresLost_ = true;
  }
  return height;
}

int TextLabel::measureHeight(int width) const {
  const int lines = qMax(1, static_cast<int>(layoutLines(width).size()));
  return static_cast<int>(std::ceil(lines * lineHeightPx()));
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  p.setPen(colour_());
  const QRectF area = contentsRect();
  const QStringList lines = layoutLines(area.width());
  const qreal lh = lineHeightPx();
  const qreal total = lh * lines.size();
  qreal y = area.top();
  if (alignment_ & Qt::AlignVCenter) y += (area.height() - total) / 2;
  if (alignment_ & Qt::AlignBottom) y += area.height() - total;
  const Qt::Alignment horizontal = alignment_ & Qt::AlignHorizontal_Mask;
  // In the font's own units: positions and widths times its scale.
  const qreal s = fontScale_;
  p.scale(1 / s, 1 / s);
  for (const QString& line : lines) {
    p.drawText(QRectF(area.left() * s, y * s, area.width() * s, lh * s), horizontal | Qt::AlignVCenter,
               line);
    y += lh;
  }
}

}  // namespace tarnwick::app
