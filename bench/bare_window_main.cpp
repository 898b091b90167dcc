// A bare Qt Widgets window: shows itself and quits on the next turn of the
// event loop. The floor the runner's start-up is measured against.

#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("bare"));
  window.resize(1120, 820);
  window.show();
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return QApplication::exec();
}
