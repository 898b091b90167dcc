// A bare Qt Widgets window the size of the application's: shows itself and
// marks its first frame on standard error (start_mark.h), then waits to be
// ended. The floor the runner's start-up is measured against.
//
// With "--home-schedule" it also does, at rest, the least a window must do
// to show what the application's home page shows at rest, and nothing
// else: a timer every second, and every 6 s a strip of the notice bar's size
// that slides one page in 320 ms (eased out), repainted at every frame of
// Qt's animation timer with the page dots under it. With
// "--connected=PORT" as well, it shows a duration that moves every second
// and asks http://127.0.0.1:PORT/ for a small answer every second, on a
// fresh connection, as the connected page samples its traffic. The floor
// the program at rest is measured against (rest_bench.cpp).

#include <QApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantAnimation>

#include "bench/start_mark.h"

namespace {

// Two rounded rows side by side, the second coming in as the first goes
// out, drawn once and copied at every frame, and five page dots under them.
class SlidingStrip final : public QWidget {
 public:
  using QWidget::QWidget;
  void setOffset(double offset) {
    offset_ = offset;
    repaint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double rowWidth = width();
    if (row_.isNull()) {
      row_ = QPixmap(QSize(width(), 34) * devicePixelRatioF());
      row_.setDevicePixelRatio(devicePixelRatioF());
      row_.fill(Qt::transparent);
      QPainter painter(&row_);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QColor(0, 0, 0, 30));
      painter.setBrush(QColor(255, 255, 255, 150));
      painter.drawRoundedRect(QRectF(0.5, 0.5, rowWidth - 1, 33), 4, 4);
      painter.setPen(QColor(40, 40, 40));
      painter.drawText(QRectF(40, 0, rowWidth - 70, 34), Qt::AlignVCenter,
                       QStringLiteral("Notice"));
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double shift = offset_ - static_cast<int>(offset_ / rowWidth) * rowWidth;
    painter.drawPixmap(QPointF(-shift, 0), row_);
    painter.drawPixmap(QPointF(rowWidth - shift, 0), row_);
    painter.setPen(Qt::NoPen);
    const int current = static_cast<int>(offset_ / rowWidth + 0.5) % 5;
    double x = width() / 2.0 - 30;
    for (int dot = 0; dot < 5; ++dot) {
      const double w = dot == current ? 14 : 5;
      painter.setBrush(dot == current ? QColor(168, 50, 31) : QColor(90, 90, 90, 115));
      painter.drawRoundedRect(QRectF(x, 37, w, 5), 3, 3);
      x += w + 6;
    }
  }

 private:
  double offset_ = 0;
  QPixmap row_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  const bool schedule = arguments.contains(QStringLiteral("--home-schedule"));
  int port = 0;
  for (const QString& argument : arguments) {
    if (argument.startsWith(QStringLiteral("--connected="))) port = argument.mid(12).toInt();
  }
  new tarnwick::bench::PaintMark("first-frame", [](QObject* watched) {
    return watched->isWidgetType();
  });
  QLabel window(QStringLiteral("bare"));
  window.resize(1120, 820);

  auto* strip = new SlidingStrip(&window);
  strip->setGeometry(300, 40, 520, 42);
  strip->setVisible(schedule);
  auto* duration = new QLabel(&window);
  duration->setGeometry(300, 200, 200, 30);
  duration->setVisible(schedule && port > 0);

  QTimer second;
  QTimer turn;
  QVariantAnimation slide;
  slide.setDuration(320);
  slide.setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(&slide, &QVariantAnimation::valueChanged, strip,
                   [strip](const QVariant& value) { strip->setOffset(value.toDouble()); });
  int page = 0;
  QObject::connect(&turn, &QTimer::timeout, strip, [&] {
    slide.setStartValue(page * 520.0);
    slide.setEndValue(++page * 520.0);
    slide.start();
  });
  int seconds = 0;
  QObject::connect(&second, &QTimer::timeout, &window, [&] {
    if (port <= 0) return;
    ++seconds;
    duration->setText(QStringLiteral("%1:%2")
                          .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                          .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    auto* socket = new QTcpSocket(&window);
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket] {
      socket->write("GET /traffic HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    socket->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  });
  if (schedule) {
    second.start(1000);
    turn.start(6000);
  }
  window.show();
  return QApplication::exec();
}
