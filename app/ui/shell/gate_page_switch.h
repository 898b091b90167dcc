#pragma once
// The root gate's page switch: shows one page at a time and turns to the
// next one like a leaf of a book when the gate decides (forward after a
// login, backward after a logout). The first page shows without a turn.
#include <QWidget>

namespace tarnwick::app {

class PageTurnSwitcher;

class GatePageSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit GatePageSwitch(QWidget* parent = nullptr);

  // Shows `page` (taking it) in place of the current one, which goes once
  // the turn has shown it. `forward` is true after a login, false after a
  // logout.
  void show(QWidget* page, bool forward);
  QWidget* page() const;
  // The direction of the last switch.
  bool lastForward() const { return forward_; }
  PageTurnSwitcher* turner() const { return turner_; }

 private:
  PageTurnSwitcher* turner_ = nullptr;
  bool forward_ = true;
};

}  // namespace tarnwick::app
