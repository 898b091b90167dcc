#pragma once
// The root gate's page switch: shows one page at a time and replaces it
// when the gate decides. The switch is instant; it is kept in this one
// class so a page-turn transition can take its place without touching the
// gate.
#include <QPointer>
#include <QWidget>

namespace tarnwick::app {

class GatePageSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit GatePageSwitch(QWidget* parent = nullptr);

  // Shows `page` (taking it) in place of the current one, which goes.
  // `forward` says which way a turn would go: true after a login, false
  // after a logout.
  void show(QWidget* page, bool forward);
  QWidget* page() const { return page_; }
  // The direction of the last switch.
  bool lastForward() const { return forward_; }

 private:
  QPointer<QWidget> page_;
  bool forward_ = true;
};

}  // namespace tarnwick::app
