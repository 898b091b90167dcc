#pragma once

// Real fast mode for tests that run it in-process beside other tests: on
// ports that were free a moment ago and with a stop event of the test's own
// (named after the process), so it never meets a fast mode running beside
// it. And a helper transport that answers nothing, for tests of the fast
// way only.
//
//   runner::FastModeOptions options;
//   options.hintPorts = tarnwick::testing::FreePorts(4);
//   options.stopEventBrand = "Tarnwick-mine-" + std::to_string(::getpid());
//   ports.fastMode = std::make_shared<OwnFastMode>(options);

#include <memory>
#include <string>

#include "runner/fastmode/fast_mode_controller.h"
#include "runner/helper/helper_transport.h"
#include "runner/vpn_channel/vpn_service_ports.h"

namespace tarnwick::testing {

class OwnFastMode : public runner::FastModePort {
 public:
  explicit OwnFastMode(runner::FastModeOptions options)
      : controller_(runner::ProcessSessionEnding(), options) {}
  runner::FastModeResult fastModeStart(const std::string& config, int32_t port) override {
    return controller_.start(config, port);
  }
  runner::FastModeResult fastModeStop(bool asked) override { return controller_.stop(asked); }
  runner::FastModeSnapshot fastModeStatusTick() override { return controller_.statusTick(); }
  runner::FastModeController& controller() { return controller_; }

 private:
  runner::FastModeController controller_;
};

// The helper service is not part of the fast way; it answers nothing.
class NoHelper : public runner::HelperTransport {
 public:
  runner::HelperCallResult call(const std::string&, const std::string&, const std::string&,
                                int32_t) override {
    return {};
  }
};

}  // namespace tarnwick::testing
