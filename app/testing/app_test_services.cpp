// The services of a test program of the application.
//
// The running program makes its services in the module entry; a test
// program makes the same ones here, before the first test, and lets them go
// after the last. Tests that need other ones (a virtual clock, a scripted
// transport) install them for their own scope on top of these.

#include <gtest/gtest.h>

#include <memory>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/base/prefs_file.h"
#include "app/net/qt_http_transport.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/auth_lost.h"

namespace tarnwick::app {
namespace {

class AppTestServices final : public ::testing::Environment {
 public:
  void SetUp() override {
    scheduler_ = std::make_unique<RealScheduler>();
    setScheduler(scheduler_.get());
    transport_ = std::make_unique<QtHttpTransport>();
    setHttpTransport(transport_.get());
    prefs_ = std::make_unique<PrefsFile>();
    Installed<PrefsFile>::set(prefs_.get());
    gateway_ = std::make_unique<AirportGateway>();
    Installed<AirportGateway>::set(gateway_.get());
    authLost_ = std::make_unique<AuthLost>();
    Installed<AuthLost>::set(authLost_.get());
  }

  void TearDown() override {
    // Steps still parked on a timer or a reply may run until the process
    // ends; they keep finding the services they started with.
    (void)authLost_.release();
    (void)gateway_.release();
    (void)prefs_.release();
    (void)transport_.release();
    (void)scheduler_.release();
  }

 private:
  std::unique_ptr<RealScheduler> scheduler_;
  std::unique_ptr<QtHttpTransport> transport_;
  std::unique_ptr<PrefsFile> prefs_;
  std::unique_ptr<AirportGateway> gateway_;
  std::unique_ptr<AuthLost> authLost_;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new AppTestServices);

}  // namespace
}  // namespace tarnwick::app
