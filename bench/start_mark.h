// The marks the start-up benchmark reads from the programs it starts: one
// line on standard error once a frame meeting a condition has been painted,
// with the process's resident memory at that moment:
//
//   start-mark: first-frame rss_kib=27311
//
// The line is written on the turn of the event loop after the first paint
// event that counts, so the whole frame (every widget painted and the
// window's backing store flushed) is behind it. The bare window and the
// runner mark their frames the same way.

#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

namespace tarnwick::bench {

inline constexpr const char* kStartMarkPrefix = "start-mark: ";

// VmRSS of this process in KiB; 0 when /proc does not say.
inline long ResidentKib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return 0;
}

// Watches every paint event of the application; the first one whose widget
// `counts` writes the mark `name` on the next turn, once.
class PaintMark : public QObject {
 public:
  PaintMark(std::string name, std::function<bool(QObject*)> counts)
      : name_(std::move(name)), counts_(std::move(counts)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!armed_ || event->type() != QEvent::Paint || !counts_(watched)) return false;
    armed_ = false;
    QCoreApplication::instance()->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] {
      std::fprintf(stderr, "%s%s rss_kib=%ld\n", kStartMarkPrefix, name_.c_str(), ResidentKib());
      std::fflush(stderr);
      deleteLater();
    });
    return false;
  }

 private:
  std::string name_;
  std::function<bool(QObject*)> counts_;
  bool armed_ = true;
};

}  // namespace tarnwick::bench
