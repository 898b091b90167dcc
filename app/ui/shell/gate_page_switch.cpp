#include "app/ui/shell/gate_page_switch.h"

#include <QVBoxLayout>

#include "app/ui/page_turn.h"

namespace tarnwick::app {

GatePageSwitch::GatePageSwitch(QWidget* parent)
    : QWidget(parent), turner_(new PageTurnSwitcher(this)) {
  setObjectName(QStringLiteral("gatePageSwitch"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(turner_);
}

void GatePageSwitch::show(QWidget* page, bool forward) {
  forward_ = forward;
  // The page's key is the side of the login it belongs to, so a change of
  // side turns and a rebuilt page of the same side just replaces the old.
  turner_->setPage(QVariant(forward), page, forward);
}

QWidget* GatePageSwitch::page() const { return turner_->currentPage(); }

}  // namespace tarnwick::app
