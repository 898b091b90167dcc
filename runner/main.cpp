// Process entry of the desktop runner.

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/app_entry.h"
#include "bridge/engine.h"
#include "platform/debug_log.h"
#include "runner/vpn_channel/runner_services.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  const bool startInTray = arguments.contains(QStringLiteral("--tray"));

  tarnwick::platform::DebugLog("Tarnwick starting");

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tarnwick"));
  window.resize(960, 640);

  tarnwick::bridge::Engine engine(&window);
  // The window appears with the engine's first frame, so the user never sees
  // an empty frame; "--tray" keeps it hidden.
  QObject::connect(&engine, &tarnwick::bridge::Engine::firstFrame, &window, [&] {
    if (!startInTray) window.show();
  });

  tarnwick::runner::StartVpnChannel(engine);
  tarnwick::app::startApplication(engine, arguments);
  const int code = qt.exec();
  // The process ends without running destructors: the channel's work lanes
  // and the helper workers are still running and own objects that static
  // destruction would pull from under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
