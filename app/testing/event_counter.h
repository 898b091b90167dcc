#pragma once

// Counts the events of one type that reach the objects it watches (or the
// whole application, watching qApp).
//
//   EventCounter cursors(QEvent::CursorChange, {well});
//   well->setOnTap(...);
//   EXPECT_EQ(cursors.count(), 0);

#include <QEvent>
#include <QObject>
#include <initializer_list>

namespace tarnwick::app {

class EventCounter : public QObject {
 public:
  EventCounter(QEvent::Type type, std::initializer_list<QObject*> watched) : type_(type) {
    for (QObject* object : watched) object->installEventFilter(this);
  }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    return false;
  }

 private:
  QEvent::Type type_;
  int count_ = 0;
};

}  // namespace tarnwick::app
