#pragma once

// Counts the paint events of the widgets it watches: a test's way to check
// that a change repaints what it must and leaves the rest alone.
//
//   PaintCounter paints{list->viewport(), page};
//   list->verticalScrollBar()->setValue(30);
//   QApplication::processEvents();
//   EXPECT_EQ(paints.of(page), 0);

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QWidget>
#include <initializer_list>

namespace tarnwick::app {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) w->installEventFilter(this);
  }
  int of(QObject* widget) const { return paints_.value(widget); }
  void reset() { paints_.clear(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints_[watched];
    return false;
  }

 private:
  QHash<QObject*, int> paints_;
};

}  // namespace tarnwick::app
