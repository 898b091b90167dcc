#pragma once

// The two buttons of the server lists: the server picker's icon-and-text
// buttons in the accent colour, which show a small spinner while their
// action runs, and the nodes page's outlined buttons.

#include <QAbstractButton>
#include <functional>

#include "app/ui/icons.h"

namespace tarnwick::app {

class IconView;
class Spinner;
class TextLabel;

// An icon (or, while busy, a 14 px spinner) beside a label of at most two
// lines, both in kAccent; faded while disabled.
class IconTextButton : public QAbstractButton {
  Q_OBJECT

 public:
  IconTextButton(Icon icon, QString label, QWidget* parent = nullptr);

  void setState(Icon icon, const QString& label, bool busy);
  bool busy() const { return busy_; }
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  IconView* icon_;
  Spinner* spinner_;
  TextLabel* label_;
  bool busy_ = false;
};

// 44 px high, 22 px side padding, radius 6, kGlassFill with a kGlassStroke
// border, the label 14 px bold in the colour given (read at paint time).
class OutlinedButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit OutlinedButton(QString label, QWidget* parent = nullptr);

  void setLabelColour(std::function<QColor()> colour);
  QColor labelColour() const { return colour_(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<QColor()> colour_;
};

}  // namespace tarnwick::app
