#pragma once

// A home page on a shown root page stack against the fake controller, on
// virtual time with reduced motion, texts echoing their catalogue keys.
//
//   class MyTest : public HomePageFixture {
//     HomePageDeps deps() override { auto d = HomePageFixture::deps(); ...; return d; }
//   };
//   TEST_F(MyTest, X) { open(); ... overlays.describe() ... fake->calls ... }

#include <QApplication>
#include <QPointer>
#include <optional>

#include "app/screens/home/home_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/overlay_inspector.h"

namespace tarnwick::app {

class HomePageFixture : public MotionFixture {
 public:
  // A plan status with `alert` and its traffic.
  static PlanStatus plan(PlanAlert alert, qint64 used, qint64 total) {
    PlanStatus s;
    s.alert = alert;
    s.used = used;
    s.total = total;
    return s;
  }

 protected:
  void SetUp() override {
    setReduced(true);
    stack.resize(900, 820);
    stack.show();
    QApplication::setActiveWindow(&stack);
    clock.settle();  // the application's activation is delivered before any page
    fake->state.nodes = FakeVpnController::someNodes(3);
  }
  void TearDown() override {
    stack.setPage(nullptr);
    clock.settle();
  }

  // The page's dependencies: the brand and the fake; tests add their seams.
  virtual HomePageDeps deps() {
    HomePageDeps d;
    d.config = fake->config();
    d.connection = fake;
    return d;
  }

  // Shows a new page (with deps() when none are given) and forgets the
  // calls its creation made.
  HomePage* open(std::optional<HomePageDeps> given = std::nullopt) {
    page = new HomePage(given ? std::move(*given) : deps());
    stack.setPage(page);
    clock.settle();
    fake->calls.clear();
    return page;
  }

  KeyEchoCatalogue echo{KeyEchoCatalogue::en};
  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
  RootPageStack stack;
  QPointer<HomePage> page;
  OverlayInspector overlays{&stack};
};

}  // namespace tarnwick::app
