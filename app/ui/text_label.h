#pragma once

// The kit's text view. Text is always plain (it is painted, never parsed,
// so text from the panel or a server name cannot turn into markup), in the
// application font with the given size, weight, letter spacing and line
// height, at most `maxLines` lines with an ellipsis on the last one.
// Its colour is a function read at paint time, so a palette change only
// needs a repaint.

#include <QVarLengthArray>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/fonts.h"

namespace tarnwick::app {

// `text` cut to at most `limit` characters (never half a surrogate pair),
// with an ellipsis when anything was cut.
QString shownPart(const QString& text, qsizetype limit);

// A word withBreaksInLongWords broke: where it lies in the text it returned.
struct BrokenWord {
  qsizetype start = 0;
  qsizetype length = 0;
};

// `text` with a place to break a line (a zero-width space, which shows
// nothing) after each character of every word longer than
// kLongestUnbrokenWord, its first kLongestUnbrokenWord characters aside
// (so that the word, wider than a line, still starts on a line of its own,
// as Qt starts it). Qt breaks a word wider than the line anywhere only
// after it has looked for the word's end, and does that again at every
// line: a word of 30,000 letters would cost it the rest of the word at each
// of its hundreds of lines. With a place to break at every character, such
// a word breaks where a break anywhere would put it, and each line costs
// its own characters. `broken`, when given, receives where each word it
// broke lies in the text it returns.
QString withBreaksInLongWords(const QString& text, QList<BrokenWord>* broken = nullptr);
inline constexpr qsizetype kLongestUnbrokenWord = 200;
inline constexpr char16_t kZeroWidthSpace = 0x200B;

// Of the words withBreaksInLongWords broke in `text`, those in a script
// that `font`'s own face does not draw (Hebrew, Arabic, ...). The family
// draws the zero-width space itself, so in such a word every break would
// switch faces twice and Qt would shape the word a letter at a time. Laid
// out in the family's fallbacks alone (fontFallbacks()), the word takes
// its breaks from the face that draws its letters and is shaped whole.
QList<BrokenWord> wordsInOtherFaces(const QString& text, const QList<BrokenWord>& broken,
                                    const QFont& font);

class TextLabel : public QWidget {
  Q_OBJECT

 public:
  explicit TextLabel(QString text = {}, TextStyle style = {}, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  void setStyle(const TextStyle& style);
  // The colour, read at every paint; kInk by default.
  void setColour(std::function<QColor()> colour);
  // The flat, opaque colour the label stands on (read at every paint), for
  // a label wholly inside such a fill, as on a card: the label paints that
  // fill under its text and is opaque to Qt, so a new text (a duration
  // ticking every second) repaints the label alone, not the card under it
  // nor the graphics effect that casts the card's shadow.
  void setBackdrop(std::function<QColor()> backdrop);
  void setMaxLines(int lines);
  void setAlignment(Qt::Alignment alignment);

  // The text as shown with the current width: lines, the last one elided.
  QStringList shownLines() const;

  // What reaches a layout: text beyond what the label's lines can show
  // (kMaxLineChars per line, kMaxShownChars in all) is cut off first, so a
  // huge text from outside costs no more than one that fills the label.
  QString laidText() const;
  static constexpr qsizetype kMaxLineChars = 1000;
  static constexpr qsizetype kMaxShownChars = 30000;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maxLines_ > 1; }
  int heightForWidth(int width) const override;

  // How many times the bounds of the shown lines were worked out, and how
  // many times the text was broken into lines; for tests.
  int boundsMeasured() const { return boundsMeasured_; }
  int linesBroken() const { return linesBroken_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList layoutLines(qreal width) const;
  // The top of the first of `count` lines, one below the other as the
  // alignment places them.
  qreal linesTop(qsizetype count) const;
  // The box line `index` of `count` is drawn in, in the font's own units
  // (positions and widths times its scale).
  QRectF lineBox(qsizetype index, qsizetype count) const;
  // Where the shown lines are painted, their ink included, in the label's
  // coordinates: worked out once for the lines, the contents rectangle and
  // the alignment they are shown with.
  QRect linesBounds() const;
  QRect measureBounds(const QStringList& lines) const;
  QStringList breakLines(qreal width) const;
  QSize measureHint() const;
  void forgetLayout();
  int measureHeight(int width) const;
  qreal lineHeightPx() const;
  int lineHeightHint() const;
  QSize layoutHint() const;
  bool keepsMeasures() const;
  // The laid text as one line would show it, and whether that line fits
  // `width` whole.
  QString flatText() const;
  bool hintFits(qreal width) const;
  void changed();
  void applyStyleFont(const TextStyle& style);

  QString text_;
  TextStyle style_;
  QFont font_;  // at fontScale_ times the style's size
  qreal fontScale_ = 1;
  std::function<QColor()> colour_;
  std::function<QColor()> backdrop_;
  int maxLines_ = 1;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  // The heights given for each width since the layouts last heard of a
  // change (they keep what they were given): a new text with the same size
  // hint and the same heights changes nothing they keep, and only repaints.
  struct Measure {
    int width;
    int height;
  };
  static constexpr int kMeasuresKept = 8;
  mutable QVarLengthArray<Measure, kMeasuresKept> measures_;
  mutable bool measuresLost_ = false;
  // The size hint and the lines at one width, kept until the text, the
  // style or the line count changes.
  mutable std::optional<QSize> hint_;
  // The advance of the text the hint measured, in the font's units, and
  // whether lines_ is that text on one line whole.
  mutable std::optional<qreal> hintAdvance_;
  mutable bool lineIsHint_ = false;
  mutable qreal linesWidth_ = -1;
  mutable QStringList lines_;
  // linesBounds() of lines_ in boundsArea_ (the contents rectangle), kept
  // until the lines, the alignment or that rectangle change.
  mutable std::optional<QRect> bounds_;
  mutable QRect boundsArea_;
  mutable int boundsMeasured_ = 0;
  mutable int linesBroken_ = 0;
};

}  // namespace tarnwick::app
