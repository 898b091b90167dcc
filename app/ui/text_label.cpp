#include "app/ui/text_label.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <cmath>

#include "app/ui/tokens.h"

namespace tarnwick::app {

namespace {

// Whether a text has nothing that starts a new line of its own or picks one
// of several variants of a text: line and paragraph separators and control
// characters. On one unwrapped line, such a text is that line whole.
bool breaksNowhere(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == QChar::LineSeparator ||
        u == QChar::ParagraphSeparator || u == QChar::ObjectReplacementCharacter) {
      return false;
    }
  }
  return true;
}

}  // namespace

QString shownPart(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype cut = qMax<qsizetype>(0, limit - 1);
  if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
  return text.left(cut) + QChar(u'\u2026');
}

QString withBreaksInLongWords(const QString& text, QList<BrokenWord>* broken) {
  if (text.size() <= kLongestUnbrokenWord) return text;
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  QString out;
  qsizetype copied = 0;
  qsizetype start = 0;
  for (qsizetype end = breaks.toNextBoundary(); end >= 0; end = breaks.toNextBoundary()) {
    if (end - start > kLongestUnbrokenWord) {
      const QStringView word = QStringView(text).mid(start, end - start);
      if (out.isEmpty()) out.reserve(text.size() + word.size());
      out += QStringView(text).mid(copied, start - copied);
      const qsizetype wordStart = out.size();
      QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, word.data(), word.size());
      qsizetype from = 0;
      for (qsizetype to = characters.toNextBoundary(); to >= 0; to = characters.toNextBoundary()) {
        out += word.mid(from, to - from);
        if (to >= kLongestUnbrokenWord && to < word.size()) out += QChar(kZeroWidthSpace);
        from = to;
      }
      if (broken) {
        // The word without the spaces that end its piece.
        qsizetype wordEnd = out.size();
        while (wordEnd > wordStart && out.at(wordEnd - 1).isSpace()) --wordEnd;
        broken->append({wordStart, wordEnd - wordStart});
      }
      copied = end;
    }
    start = end;
  }
  if (copied == 0) return text;
  out += QStringView(text).mid(copied);
  return out;
}

QList<BrokenWord> wordsInOtherFaces(const QString& text, const QList<BrokenWord>& broken,
                                    const QFont& font) {
  QList<BrokenWord> others;
  if (broken.isEmpty()) return others;
  // The face Qt tries first for every character: the family's own.
  const QRawFont own = QRawFont::fromFont(font);
  for (const BrokenWord& word : broken) {
    const QChar lead = text.at(word.start);
    const char32_t first = lead.isHighSurrogate() && word.start + 1 < text.size()
                               ? QChar::surrogateToUcs4(lead, text.at(word.start + 1))
                               : lead.unicode();
    if (!own.supportsCharacter(first)) others.append(word);
  }
  return others;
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
  // What the old text covers, while its lines are known.
  const QRect old = isVisible() ? linesBounds() : QRect();
  text_ = text;
  forgetLayout();
  setAccessibleName(shownPart(text_, kMaxShownChars));
  // A text that ticks in place (a duration, a rate) needs no new layout of
  // the window around it, and repaints only where the old and the new text
  // are.
  if (layoutHint() == hint && keepsMeasures()) {
    if (isVisible()) update(old | linesBounds());
    return;
  }
  changed();
}

QSize TextLabel::layoutHint() const {
  // A layout takes nothing of the hint in a direction whose policy is
  // Ignored; the width, which takes shaping the text, is measured only when
  // a layout takes it.
  const QSizePolicy policy = sizePolicy();
  const int width = policy.horizontalPolicy() == QSizePolicy::Ignored ? 0 : sizeHint().width();
  const int height = policy.verticalPolicy() == QSizePolicy::Ignored ? 0 : lineHeightHint();
  return QSize(width, height);
}

int TextLabel::lineHeightHint() const { return static_cast<int>(std::ceil(lineHeightPx())); }

bool TextLabel::keepsMeasures() const {
  if (measuresLost_) return false;
  // A text that fits a width on one line is one line high there, with no
  // need to break it into lines.
  const bool plain = breaksNowhere(flatText());
  const int lineHeight = lineHeightHint();
  for (const Measure& m : measures_) {
    if (plain && m.height == lineHeight && hintFits(m.width)) continue;
    if (measureHeight(m.width) != m.height) return false;
  }
  return true;
}

QString TextLabel::flatText() const {
  QString flat = laidText();
  // On one line, a line break is a space.
  if (maxLines_ == 1) flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return flat;
}

bool TextLabel::hintFits(qreal width) const {
  // The size hint is measured on the flat text, on one line.
  return TextLabel::sizeHint().width() <= width;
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
  hintAdvance_.reset();
  linesWidth_ = -1;
  lines_.clear();
  bounds_.reset();
}

void TextLabel::setColour(std::function<QColor()> colour) {
  colour_ = std::move(colour);
  update();
}

void TextLabel::setBackdrop(std::function<QColor()> backdrop) {
  backdrop_ = std::move(backdrop);
  setAttribute(Qt::WA_OpaquePaintEvent, static_cast<bool>(backdrop_));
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
  bounds_.reset();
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
    bounds_.reset();
    ++linesBroken_;
  }
  return lines_;
}

QStringList TextLabel::breakLines(qreal width) const {
  lineIsHint_ = false;
  // Line breaks in the text count like wrapped lines.
  QString flat = flatText();
  if (!flat.isEmpty() && breaksNowhere(flat)) {
    // A text that fits the width is its one line as it is; on one line
    // only, only its end may be cut.
    const QString line = flat.trimmed();
    if (line.size() == flat.size() && hintFits(width)) {
      lineIsHint_ = true;
      return {line};
    }
    if (maxLines_ == 1) {
      return {QFontMetricsF(font_).elidedText(line, Qt::ElideRight, width * fontScale_)};
    }
  }
  // QTextLayout keeps a plain '\n' inside a line; a line separator ends it.
  flat.replace(QLatin1Char('\n'), maxLines_ == 1 ? QChar(u' ') : QChar(QChar::LineSeparator));
  // The places to break long words are taken out of the lines again.
  const qsizetype plainSize = flat.size();
  QList<BrokenWord> broken;
  if (maxLines_ > 1) flat = withBreaksInLongWords(flat, &broken);
  const bool breaksAdded = flat.size() != plainSize;
  QTextLayout layout(flat, font_);
  QList<QTextLayout::FormatRange> otherFaces;
  for (const BrokenWord& word : wordsInOtherFaces(flat, broken, font_)) {
    QTextLayout::FormatRange range{int(word.start), int(word.length), {}};
    range.format.setFontFamilies(fontFallbacks());
    otherFaces.append(range);
  }
  layout.setFormats(otherFaces);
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
    if (breaksAdded) lines.back().remove(QChar(kZeroWidthSpace));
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
  hintAdvance_ = w;
  return QSize(static_cast<int>(std::ceil(w / fontScale_)) + 1, lineHeightHint());
}

QSize TextLabel::minimumSizeHint() const { return QSize(0, lineHeightHint()); }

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

qreal TextLabel::linesTop(qsizetype count) const {
  const QRectF area = contentsRect();
  const qreal total = lineHeightPx() * count;
  qreal y = area.top();
  if (alignment_ & Qt::AlignVCenter) y += (area.height() - total) / 2;
  if (alignment_ & Qt::AlignBottom) y += area.height() - total;
  return y;
}

QRectF TextLabel::lineBox(qsizetype index, qsizetype count) const {
  const QRectF area = contentsRect();
  const qreal lh = lineHeightPx();
  const qreal s = fontScale_;
  return QRectF(area.left() * s, (linesTop(count) + index * lh) * s, area.width() * s, lh * s);
}

QRect TextLabel::linesBounds() const {
  const QRect area = contentsRect();
  const QStringList lines = layoutLines(area.width());
  if (!bounds_ || boundsArea_ != area) {
    bounds_ = measureBounds(lines);
    boundsArea_ = area;
    ++boundsMeasured_;
  }
  return *bounds_;
}

QRect TextLabel::measureBounds(const QStringList& lines) const {
  const Qt::Alignment horizontal = alignment_ & Qt::AlignHorizontal_Mask;
  const QFontMetricsF metrics(font_);
  const qreal s = fontScale_;
  QRectF bounds;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // As paintEvent places it: the line's box as wide as its advance, and
    // its ink, which may reach past that.
    const QRectF box = lineBox(i, lines.size());
    QRectF advance;
    if (lineIsHint_ && hintAdvance_) {
      // The whole text on its one line is as wide as the size hint
      // measured it, and placed in its box as the paint places it.
      const qreal w = *hintAdvance_;
      const qreal h = metrics.ascent() + metrics.descent();
      qreal x = box.left();
      if (horizontal & Qt::AlignRight) x = box.right() - w;
      if (horizontal & Qt::AlignHCenter) x = box.left() + (box.width() - w) / 2;
      advance = QRectF(x, box.top() + (box.height() - h) / 2, w, h);
    } else {
      advance = metrics.boundingRect(box, static_cast<int>(horizontal | Qt::AlignVCenter), lines[i]);
    }
    const QRectF ink = metrics.boundingRect(lines[i]).translated(
        advance.left(), advance.top() + metrics.ascent());
    const QRectF both = QRectF(advance.left(), box.top(), advance.width(), box.height()) | ink;
    bounds |= QRectF(both.topLeft() / s, both.bottomRight() / s);
  }
  // A pixel more on each side for the antialiased edges.
  return bounds.toAlignedRect().adjusted(-1, -1, 1, 1) & rect();
}

void TextLabel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect exposed = event->rect();
  if (backdrop_) p.fillRect(exposed, backdrop_());
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  p.setPen(colour_());
  const QStringList lines = layoutLines(contentsRect().width());
  const qsizetype count = lines.size();
  // Only the lines that meet the exposed rectangle are drawn, and the one
  // on each side of them, whose ink may reach into it: a long text costs a
  // paint no more than the lines that show.
  qsizetype first = 0;
  qsizetype end = count;
  const qreal lh = lineHeightPx();
  if (lh > 0) {
    const qreal top = linesTop(count);
    first = qBound<qsizetype>(0, qsizetype(std::floor((exposed.top() - top) / lh)) - 1, count);
    end = qBound<qsizetype>(first, qsizetype(std::floor((exposed.bottom() + 1 - top) / lh)) + 2, count);
  }
  const Qt::Alignment horizontal = alignment_ & Qt::AlignHorizontal_Mask;
  p.scale(1 / fontScale_, 1 / fontScale_);
  for (qsizetype i = first; i < end; ++i) {
    p.drawText(lineBox(i, count), horizontal | Qt::AlignVCenter, lines[i]);
  }
}

}  // namespace tarnwick::app
