// The runner with a stand-in application module, for the tests that run
// whole runner processes: where the real application would be, this one
// turns fast mode on over "bridge/vpn" at start, when asked, and reports
// what it sees on standard error.
//
//   TARNWICK_PROBE_FAST_MODE=1    send "fastModeEnable" once the window shows
//   TARNWICK_PROBE_CLOSE_AFTER=1  close the main window once fast mode is on
//   TARNWICK_PROBE_CLOSE_AT_FIRST_FRAME=1  close it at the first frame (the
//                                 start-up benchmark)
//
// Lines written: "probe: window visible=<0|1>" after the first frame,
// "probe: fastModeEnable=<reply text>" when fast mode answers.

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/engine.h"
#include "bridge/method_channel.h"
#include "runner/shell/runner_shell.h"

namespace {

constexpr const char* kConfig =
    R"({"log":{"level":"info"},"tun":{"enable":true},"listen":"0.0.0.0:7890","mode":"rule"})";

bool EnvOn(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string(value) == "1";
}

void Report(const std::string& line) {
  const std::string text = "probe: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void StartProbeApplication(tarnwick::bridge::Engine& engine, const QStringList& /*arguments*/) {
  auto* root = new QLabel(QStringLiteral("probe"));
  engine.setRootView(root);
  auto* vpn = new tarnwick::bridge::MethodChannel(engine.appMessenger(), "bridge/vpn", root);
  engine.runAtNextFrame([root, vpn] {
    Report(std::string("window visible=") + (root->window()->isVisible() ? "1" : "0"));
    if (EnvOn("TARNWICK_PROBE_CLOSE_AT_FIRST_FRAME")) {
      root->window()->close();
      return;
    }
    if (!EnvOn("TARNWICK_PROBE_FAST_MODE")) return;
    tarnwick::bridge::EncodableMap args;
    args[tarnwick::bridge::EncodableValue(std::string("config"))] =
        tarnwick::bridge::EncodableValue(std::string(kConfig));
    vpn->invokeMethod("fastModeEnable", tarnwick::bridge::EncodableValue(args),
                      [root](const tarnwick::bridge::MethodReply& reply) {
                        const std::string text = reply.isSuccess() && reply.value.isString()
                                                     ? reply.value.asString()
                                                     : std::string("?");
                        Report("fastModeEnable=" + text);
                        if (EnvOn("TARNWICK_PROBE_CLOSE_AFTER")) {
                          QTimer::singleShot(0, root, [root] { root->window()->close(); });
                        }
                      });
  });
}

}  // namespace

int main(int argc, char** argv) {
  return tarnwick::runner::RunnerMain(argc, argv, &StartProbeApplication);
}
