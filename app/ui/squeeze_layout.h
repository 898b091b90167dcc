#pragma once

// Two layouts that let the home screen fit its cards into the window
// without scrolling where it can.
//
// SqueezeScope holds content with a few squeezable vertical gaps
// (SqueezeGap). When the content is taller than the room it is given, every
// gap of the scope gives up the same fraction t of its slack (full height
// less minimum height), just enough for the content to fit, but at most
// `maxSqueeze`; beyond that the content stays too tall. The scope reports
// the fully squeezed height as its size hint, so a parent that measures it
// and then gives it that height gets the gaps squeezed to fit.
//
// Gaps belong to their nearest enclosing scope; a gap outside any scope
// keeps its full height, and gaps inside a nested scope follow that one.
// The scope finds its gaps afresh on every layout, at any depth. Gaps are
// assumed to stack vertically (the scope adds their slack to the content's
// height to learn its unsqueezed height).
//
// BottomOverhang is a layout item that reports its widget `overhang` px
// shorter than it is, so the widget's lowest part hangs into whatever
// follows without making the page taller. Presses on the hanging part do
// not reach the widget.

#include <QLayout>
#include <QPointer>
#include <QWidget>

#include "app/ui/single_item_layout.h"

namespace tarnwick::app {

class SqueezeScope;

class SqueezeGap : public QWidget {
  Q_OBJECT

 public:
  SqueezeGap(qreal height, qreal minHeight, QWidget* parent = nullptr);

  qreal gapHeight() const { return height_; }
  qreal minHeight() const { return minHeight_; }
  void setGapHeight(qreal height);
  void setMinHeight(qreal minHeight);

  // height - (height - minHeight) × the squeeze of the enclosing scope.
  qreal effectiveHeight() const;
  SqueezeScope* scope() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  qreal height_, minHeight_;
};

class SqueezeScope : public QWidget {
  Q_OBJECT

 public:
  SqueezeScope(QWidget* child, qreal maxSqueeze = 1, QWidget* parent = nullptr);

  qreal maxSqueeze() const { return maxSqueeze_; }
  // Clamped to 0..1; a change lays the scope out again.
  void setMaxSqueeze(qreal value);
  // The factor applied at the last layout, 0..maxSqueeze.
  qreal currentSqueeze() const { return squeeze_; }

  // The gaps of this scope now, in tree order.
  QList<SqueezeGap*> gaps() const;
  // Σ (height - minHeight) over the gaps.
  qreal slack() const;

 private:
  friend class SqueezeLayout;
  qreal maxSqueeze_ = 1;
  qreal squeeze_ = 0;
};

class BottomOverhang : public SingleItemLayout {
  Q_OBJECT

 public:
  // `widget` is reparented to the layout's widget when the layout is added.
  BottomOverhang(QWidget* widget, qreal overhang);
  ~BottomOverhang() override;

  qreal overhang() const { return overhang_; }
  // Negative values count as 0.
  void setOverhang(qreal overhang);

  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& rect) override;

 private:
  int reported(int childHeight) const;
  int childHeightFor(int width) const;

  qreal overhang_;
  // Takes presses on the hanging part so they do not reach the widget.
  QPointer<QWidget> catcher_;
};

}  // namespace tarnwick::app
