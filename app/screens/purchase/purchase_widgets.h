#pragma once

// The small controls of the purchase sheets: the row of a choice list
// (payment method, billing period), the sheets' buttons, and a scroll area
// as tall as its content until the sheet runs out of room.

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <utility>
#include <functional>

#include "app/ui/icons.h"

namespace tarnwick::app {

// The palette's secondary ink (one definition, with the shop pages' parts).
QColor inkSoftColour();

// One choice of a sheet: a leading icon, the title with an optional
// subtitle under it, and an optional trailing text (a price). Disabled, it
// is drawn in the faint ink and does not react; its text() is the title.
class ChoiceRow : public QAbstractButton {
  Q_OBJECT

 public:
  struct Look {
    Icon icon = Icon::clock;
    std::function<QColor()> iconColour;
    QString subtitle;
    std::function<QColor()> subtitleColour;
    qreal subtitlePx = 12;
    QString trailing;
  };

  ChoiceRow(QString title, Look look, QWidget* parent = nullptr);

  const Look& look() const { return look_; }
  QSize sizeHint() const override;

  static constexpr int kHeight = 52;
  static constexpr int kHeightWithSubtitle = 62;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Look look_;
  bool hovered_ = false;
};

// The sheets' buttons: filled (accent fill, white label) or outlined (glass
// stroke, ink label), 46 px high, radius 6; faded while disabled.
class SheetButton : public QAbstractButton {
  Q_OBJECT

 public:
  SheetButton(QString label, bool filled, QWidget* parent = nullptr);
  bool filled() const { return filled_; }
  QSize sizeHint() const override;

  static constexpr int kHeight = 46;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool filled_;
};

// A flat text button in the accent colour (inkFaint while disabled).
class SheetTextButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SheetTextButton(QString label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Asks for its widget's height, so a sheet is as tall as its list and the
// list scrolls only when the sheet has less room.
class FitScroll : public QScrollArea {
  Q_OBJECT

 public:
  explicit FitScroll(QWidget* child, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

class OverlayRoute;

// The scrolling list of a choice sheet: each row closes `route` with its
// answer when tapped.
FitScroll* choiceList(OverlayRoute* route, const QList<std::pair<ChoiceRow*, QString>>& rows);

}  // namespace tarnwick::app
