#include "app/ui/shell/gate_page_switch.h"

#include <QVBoxLayout>

namespace tarnwick::app {

GatePageSwitch::GatePageSwitch(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("gatePageSwitch"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void GatePageSwitch::show(QWidget* page, bool forward) {
  forward_ = forward;
  if (page_) {
    // The old page may be the caller of this switch (a logout button):
    // it goes after the current event.
    page_->hide();
    page_->setParent(nullptr);
    page_->deleteLater();
  }
  page_ = page;
  if (page_) {
    layout()->addWidget(page_);
    page_->show();
  }
}

}  // namespace tarnwick::app
