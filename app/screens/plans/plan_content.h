#pragma once

// A plan's description inside its card, drawn natively: the feature rows of
// a JSON list, or the blocks read from the panel's markup (lines with an
// optional icon and bold runs, highlighted lines, dividers, one header), or
// else the description as one plain paragraph. Nothing when it is blank.

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/screens/plans/plan_description.h"
#include "app/ui/fonts.h"
#include "app/ui/icons.h"

namespace tarnwick::app {

// Text runs, some bold, wrapped over lines in one style; painted, so no
// run is ever read as markup. At most kMaxLines lines are shown, the last
// one ending in an ellipsis when the text goes on; text beyond what those
// lines can hold (TextLabel::kMaxLineChars a line, and at a width no more
// than twice the characters of average width that fit it) never reaches a
// layout, so a huge line from the panel costs what a card's worth of text
// does, at every width.
class RunsText : public QWidget {
  Q_OBJECT

 public:
  RunsText(QList<PlanRun> runs, TextStyle style, int boldWeight, std::function<QColor()> colour,
           QWidget* parent = nullptr);
  ~RunsText() override;
  const QList<PlanRun>& runs() const { return runs_; }
  QString text() const;
  // The lines shown at `width`, the last one with its ellipsis when cut.
  QStringList shownLines(int width) const;

  static constexpr int kMaxLines = 20;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // How many times the text was laid out: once per width it is shown or
  // measured at, not once per paint or query.
  int layoutsBuilt() const { return layoutsBuilt_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Laid;
  const Laid& layout(qreal width) const;

  // The last layouts, newest first: the width the text is shown at, the
  // one the size hint asks about, and those a resize passes through.
  mutable std::unique_ptr<Laid> laid_[4];
  mutable int layoutsBuilt_ = 0;
  QList<PlanRun> runs_;
  // The runs' text as far as it can be shown (line breaks made line
  // separators), where bold runs lie in it, and whether text was cut off.
  QString shown_;
  QList<std::pair<int, int>> boldRanges_;
  bool cut_ = false;
  TextStyle style_;
  int boldWeight_;
  std::function<QColor()> colour_;
};

class PlanContent : public QWidget {
  Q_OBJECT

 public:
  explicit PlanContent(const QString& description, QWidget* parent = nullptr);

  // A card shows at most this many blocks (lines, feature rows, dividers,
  // the header), then an ellipsis, as a line past RunsText::kMaxLines ends:
  // as many blocks as a line shows lines. Twenty one-line blocks stand some
  // 500 px tall, about what a window of the default size (820 px) shows of
  // a card scrolled to its top, below the page's header and the card's
  // price and above its buy button; a description that goes on beyond them
  // is no summary of a plan, and a card never builds widgets for blocks
  // nobody could see at once (a panel's 64 KiB description may read as
  // thousands).
  static constexpr int kMaxBlocks = RunsText::kMaxLines;

  // What was shown: the kind of the first piece, for tests.
  enum class Shown { nothing, features, blocks, plain };
  Shown shown() const { return shown_; }

  // The icon a line shows and its colour.
  static std::optional<Icon> iconOf(const PlanLine& line);
  static QColor iconColourOf(const PlanLine& line);

 private:
  Shown shown_ = Shown::nothing;
};

}  // namespace tarnwick::app
