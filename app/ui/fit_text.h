#pragma once

// One line of text made of runs in their own styles and colours, sharing a
// baseline, drawn at its natural size and scaled down as a whole when the
// width it is given is shorter (never up). Plain text only.
//
// A title may be given the smallest size it shrinks to: its largest run
// then never goes below that size, the line is cut with an ellipsis where
// even that is too wide, and its height follows the scale.
//
//   auto* figure = new FitText;
//   figure->setRuns({{"12.3", {38, 800}, ink}, {" GB / 100.0 GB", {15, 600}, inkSoft}});

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/fonts.h"

namespace tarnwick::app {

// The smallest a display title shrinks to: the size of a page's title.
inline constexpr qreal kTitleSmallestPx = 22;

class FitText : public QWidget {
  Q_OBJECT

 public:
  struct Run {
    QString text;
    TextStyle style;
    std::function<QColor()> colour;  // read at paint time; kInk when none
  };

  explicit FitText(QWidget* parent = nullptr);

  void setRuns(QList<Run> runs);
  // One run.
  void setText(const QString& text, TextStyle style, std::function<QColor()> colour = {});
  // Where the line sits when it is narrower than the widget.
  void setAlignment(Qt::Alignment alignment);
  QString text() const;
  // The line's width at its natural size.
  qreal naturalWidth() const;
  // The factor it is drawn at for the current width (1 when it fits).
  qreal scale() const;
  // The smallest size in pixels the largest run shrinks to (0: no limit,
  // the line always fits whole and keeps its height).
  void setSmallestPx(qreal px);
  // The text as drawn at the current width: whole, or cut with an ellipsis.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return smallestPx_ > 0; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QFont fontOf(const Run& run) const;
  qreal scaleAt(qreal width) const;
  qreal lineHeight() const;

  // The line's measures at its natural size, kept until the runs change:
  // a layout asks for them at every width it tries.
  struct Measures {
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
  };
  const Measures& measures() const;

  QList<Run> runs_;
  mutable std::optional<Measures> measures_;
  qreal smallestPx_ = 0;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace tarnwick::app
