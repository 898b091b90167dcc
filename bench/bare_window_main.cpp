// A bare Qt Widgets window the size of the application's: shows itself and
// marks its first frame on standard error (start_mark.h), then waits to be
// ended. The floor the runner's start-up is measured against.

#include <QApplication>
#include <QLabel>

#include "bench/start_mark.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  new tarnwick::bench::PaintMark("first-frame", [](QObject* watched) {
    return watched->isWidgetType();
  });
  QLabel window(QStringLiteral("bare"));
  window.resize(1120, 820);
  window.show();
  return QApplication::exec();
}
