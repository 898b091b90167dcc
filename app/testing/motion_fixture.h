#pragma once

// A fixture for animated views: virtual time, and the desktop's
// reduced-motion setting under the test's control (off before and after
// each test).
//
//   class SwitchTest : public MotionFixture {};
//   TEST_F(SwitchTest, Slides) { setReduced(true); ...; clock.advance(80ms); }

#include <gtest/gtest.h>

#include <memory>

#include "app/ui/system_look.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {

class MotionFixture : public ::testing::Test {
 protected:
  void SetUp() override { setReduced(false); }
  void TearDown() override { setReduced(false); }
  static void setReduced(bool on) {
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, on}));
  }
  VirtualScheduler clock;
};

}  // namespace tarnwick::app
