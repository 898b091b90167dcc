#pragma once

// A fixture for dialog tests: the store fixture's home and virtual clock,
// and a shown root page stack (800 x 600) with an empty page under it, the
// dialogs' context. Routes still open at the end are removed.
//
//   class MyDialogTest : public DialogStackFixture {};
//   TEST_F(MyDialogTest, ...) { start(MyDialog::show(page_)); settle(); ... }

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <chrono>

#include "app/testing/store_test_fixture.h"
#include "app/ui/overlay_routes.h"

namespace tarnwick::app {

class DialogStackFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    stack_.resize(800, 600);
    page_ = new QWidget;
    stack_.setPage(page_);
    stack_.show();
  }
  void TearDown() override {
    closeAll();
    StoreFixture::TearDown();
  }
  // Runs the event loop and the timers due now, a few rounds.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      QApplication::processEvents();
      clock_.advance(std::chrono::milliseconds(0));
    }
  }
  void closeAll() {
    for (OverlayRoute* route : stack_.routes()) route->remove();
    settle();
  }

  RootPageStack stack_;
  QPointer<QWidget> page_;
};

}  // namespace tarnwick::app
