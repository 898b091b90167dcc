// The runner with a stand-in application module, for the tests that run
// whole runner processes: where the real application would be, this one
// turns fast mode on over "bridge/vpn" at start, when asked, and reports
// what it sees on standard error.
//
//   TARNWICK_PROBE_FAST_MODE=1    send "fastModeEnable" once the window shows
//   TARNWICK_PROBE_FAST_MODE_AT=<path>  send it once the file <path> exists
//                                 (looked for every 50 ms from the first frame)
//   TARNWICK_PROBE_CLOSE_AFTER=1  close the main window once fast mode is on
//   TARNWICK_PROBE_THEN=disconnect  send "fastModeDisable" once fast mode is on
//   TARNWICK_PROBE_DISCONNECT_AT=<path>  send it once fast mode is on and the
//                                 file <path> exists (looked for every 50 ms)
//   TARNWICK_PROBE_SEEN_AT=<path>  write "probe: desktop seen" once fast mode
//                                 is on and the file <path> exists
//
// A file of those three that reads "desktop-has=<text>" also waits until this
// process reads the desktop's proxy as holding <text> in
// "enable=<n> server=<text> pac=<text>": a change another program just made
// reaches the runner through a file monitor, a moment after it is on disk.
//   TARNWICK_PROBE_THEN=trayquit  choose the tray menu's Quit once fast mode is on
//   TARNWICK_PROBE_QUIT_AT=<path>  choose it once the file <path> exists (looked
//                                 for every 50 ms from the first frame), fast
//                                 mode on or not; "probe: quit chosen" first
//   TARNWICK_PROBE_STATUS=1       ask "fastModeStatus" every 200 ms once fast
//                                 mode is on, as the application's tick does
//   TARNWICK_PROBE_CLOSE_AT_FIRST_FRAME=1  close it at the first frame (the
//                                 start-up benchmark)
//
// Lines written: "probe: window visible=<0|1>" after the first frame,
// "probe: fastModeEnable=<reply text>" when fast mode answers,
// "probe: fastModeDisable=<reply text>" when its stop answers, "probe:
// desktop seen" when the desktop reads as TARNWICK_PROBE_SEEN_AT asks.

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bridge/engine.h"
#include "bridge/method_channel.h"
#include "runner/shell/runner_shell.h"
#include "runner/shell/tray_wiring.h"
#include "platform/internet_options.h"
#include "runner/tray/tray_menu.h"

namespace {

constexpr const char* kConfig =
    R"({"log":{"level":"info"},"tun":{"enable":true},"listen":"0.0.0.0:7890","mode":"rule"})";

bool EnvOn(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string(value) == "1";
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void Report(const std::string& line) {
  const std::string text = "probe: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string ReplyText(const tarnwick::bridge::MethodReply& reply) {
  return reply.isSuccess() && reply.value.isString() ? reply.value.asString() : std::string("?");
}

void DisableFastMode(tarnwick::bridge::MethodChannel* vpn) {
  vpn->invokeMethod("fastModeDisable", {}, [](const tarnwick::bridge::MethodReply& reply) {
    Report("fastModeDisable=" + ReplyText(reply));
  });
}

// What the file at `path` asks the desktop's proxy to hold, as this process
// reads it; "" when it asks nothing.
std::string DesktopNeedle(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const std::string text = file.readAll().trimmed().toStdString();
  const std::string prefix = "desktop-has=";
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
}

bool DesktopReadHolds(const std::string& needle) {
  tarnwick::platform::PresentProxyValues values;
  if (!tarnwick::platform::SystemInternetOptions().readDesktopValues(&values)) return true;
  const std::string read = "enable=" + std::to_string(values.enable.value_or(0)) +
                           " server=" + values.server.value_or("") +
                           " pac=" + values.pac.value_or("");
  return read.find(needle) != std::string::npos;
}

// Runs `then` once the file named by the environment variable `name` exists
// (and the desktop reads as it asks).
void WhenFileExists(QWidget* root, const char* name, std::function<void()> then) {
  const QString path = QString::fromStdString(EnvText(name));
  auto* wait = new QTimer(root);
  QObject::connect(wait, &QTimer::timeout, root, [wait, path, then = std::move(then)] {
    if (!QFileInfo::exists(path)) return;
    const std::string needle = DesktopNeedle(path);
    if (!needle.empty() && !DesktopReadHolds(needle)) return;
    wait->stop();
    then();
  });
  wait->start(50);
}

// What the probe does once fast mode is on.
void AfterFastModeOn(QWidget* root, tarnwick::bridge::MethodChannel* vpn) {
  if (EnvOn("TARNWICK_PROBE_STATUS")) {
    auto* tick = new QTimer(root);
    QObject::connect(tick, &QTimer::timeout, root,
                     [vpn] { vpn->invokeMethod("fastModeStatus"); });
    tick->start(200);
  }
  if (!EnvText("TARNWICK_PROBE_SEEN_AT").empty()) {
    WhenFileExists(root, "TARNWICK_PROBE_SEEN_AT", [] { Report("desktop seen"); });
  }
  const std::string then = EnvText("TARNWICK_PROBE_THEN");
  if (EnvOn("TARNWICK_PROBE_CLOSE_AFTER")) {
    QTimer::singleShot(0, root, [root] { root->window()->close(); });
  } else if (then == "disconnect") {
    DisableFastMode(vpn);
  } else if (!EnvText("TARNWICK_PROBE_DISCONNECT_AT").empty()) {
    WhenFileExists(root, "TARNWICK_PROBE_DISCONNECT_AT", [vpn] { DisableFastMode(vpn); });
  } else if (then == "trayquit") {
    QTimer::singleShot(0, root, [] {
      tarnwick::runner::RunTrayMenuCommandForTesting(tarnwick::runner::kTrayMenuQuit);
    });
  }
}

void EnableFastMode(QWidget* root, tarnwick::bridge::MethodChannel* vpn) {
  tarnwick::bridge::EncodableMap args;
  args[tarnwick::bridge::EncodableValue(std::string("config"))] =
      tarnwick::bridge::EncodableValue(std::string(kConfig));
  vpn->invokeMethod("fastModeEnable", tarnwick::bridge::EncodableValue(args),
                    [root, vpn](const tarnwick::bridge::MethodReply& reply) {
                      Report("fastModeEnable=" + ReplyText(reply));
                      AfterFastModeOn(root, vpn);
                    });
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
    if (!EnvText("TARNWICK_PROBE_QUIT_AT").empty()) {
      WhenFileExists(root, "TARNWICK_PROBE_QUIT_AT", [] {
        Report("quit chosen");
        tarnwick::runner::RunTrayMenuCommandForTesting(tarnwick::runner::kTrayMenuQuit);
      });
    }
    if (!EnvText("TARNWICK_PROBE_FAST_MODE_AT").empty()) {
      WhenFileExists(root, "TARNWICK_PROBE_FAST_MODE_AT", [root, vpn] { EnableFastMode(root, vpn); });
      return;
    }
    if (EnvOn("TARNWICK_PROBE_FAST_MODE")) EnableFastMode(root, vpn);
  });
}

}  // namespace

int main(int argc, char** argv) {
  return tarnwick::runner::RunnerMain(argc, argv, &StartProbeApplication);
}
