#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <utility>

#include "runner/tray/tray_host_watch.h"

namespace tarnwick::runner {
namespace {

// The StatusNotifier watcher, through which the panels of most desktops
// host the icons of programs.
constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kHostRegistered[] = "StatusNotifierHostRegistered";

constexpr int kAreaLookMs = 5000;

class DesktopTrayHostWatch final : public TrayHostWatch {
 public:
  explicit DesktopTrayHostWatch(std::function<bool()> available)
      : available_(std::move(available)) {}

  void watch(std::function<void()> appeared) override {
    appeared_ = std::move(appeared);
    // Announcements that come in a burst (the watcher's name, then its
    // host) are told once, from the event loop.
    announce_.setSingleShot(true);
    announce_.setInterval(0);
    QObject::connect(&announce_, &QTimer::timeout, [this] {
      if (appeared_) appeared_();
    });

    QDBusConnection bus = QDBusConnection::sessionBus();
    services_.setConnection(bus);
    services_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    services_.addWatchedService(QString::fromLatin1(kWatcherService));
    QObject::connect(&services_, &QDBusServiceWatcher::serviceOwnerChanged,
                     [this](const QString&, const QString&, const QString& newOwner) {
                       if (!newOwner.isEmpty()) announce_.start();
                     });
    bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                QString::fromLatin1(kWatcherInterface), QString::fromLatin1(kHostRegistered),
                &announce_, SLOT(start()));

    // An area without a bus name (the X11 selection) is seen by asking.
    if (available_ && !available_()) {
      QObject::connect(&look_, &QTimer::timeout, [this] {
        if (!available_()) return;
        look_.stop();
        announce_.start();
      });
      look_.start(kAreaLookMs);
    }
  }

 private:
  std::function<bool()> available_;
  std::function<void()> appeared_;
  QTimer announce_;
  QTimer look_;
  QDBusServiceWatcher services_;
};

}  // namespace

std::unique_ptr<TrayHostWatch> MakeDesktopTrayHostWatch(std::function<bool()> available) {
  return std::make_unique<DesktopTrayHostWatch>(std::move(available));
}

}  // namespace tarnwick::runner
