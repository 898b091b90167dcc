#pragma once

// Test fixture for the sign-in, registration and logout screens: the
// stand-in panel through the real gateway (PortalFixture: loopback network,
// virtual timers), no login stored, and a root page stack with its
// snack-bar host that the pages, dialogs and sheets live in.
//
//   LoginScreen* screen = host(new LoginScreen(brand(), [&] { ++entered; }));
//   screen->emailField()->setText(panel_->email);
//   spawn(screen->login(), "login");
//   ASSERT_TRUE(waitFor([&] { return entered == 1; }));

#include <QTest>
#include <memory>

#include "app/async/spawn.h"
#include "app/base/brand_config.h"
#include "app/panel/auth_lost.h"
#include "app/panel/guest_config.h"
#include "app/testing/portal_test_fixture.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/toasts.h"

namespace tarnwick::app {

class SignInFixture : public PortalFixture {
 protected:
  void SetUp() override {
    PortalFixture::SetUp();
    GuestConfig::resetForTest();
    AuthLost::resetForTest();
    run(Store::clearAuth());
    stack_ = std::make_unique<RootPageStack>();
    snacks_ = new SnackBarHost(stack_.get());
    stack_->resize(1000, 720);
    stack_->show();
  }
  void TearDown() override {
    // The sign-in page asks for the sign-up settings after its first frame;
    // that request comes back before the test ends, as one still open when
    // the test program ends would never be freed.
    EXPECT_TRUE(waitFor([] { return GuestConfig::pending() == 0; }))
        << "the sign-up settings are still being fetched";
    stack_.reset();
    GuestConfig::resetForTest();
    AuthLost::resetForTest();
    PortalFixture::TearDown();
  }

  // A brand whose panel is the stand-in.
  BrandConfig brand() const {
    BrandConfig config = BrandConfig::fallback();
    config.apiBaseUrls = {server_.httpUrl()};
    return config;
  }

  // Makes `page` the stack's page and returns it.
  template <typename Page>
  Page* host(Page* page) {
    stack_->setPage(page);
    page->setGeometry(stack_->rect());
    page->show();
    return page;
  }

  // Pumps the real event loop (network, worker threads) until `done`.
  template <typename Done>
  static bool waitFor(Done done, int limitMs = 20'000) {
    return QTest::qWaitFor(done, limitMs);
  }

  // The routes on the stack now, bottom to top.
  QList<OverlayRoute*> routes() const { return stack_->routes(); }

  std::unique_ptr<RootPageStack> stack_;
  SnackBarHost* snacks_ = nullptr;
};

}  // namespace tarnwick::app
