#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include "runner/tray/tray_host_watch.h"

namespace tarnwick::runner {
namespace {

// The StatusNotifier watcher, through which the panels of most desktops
// host the icons of programs.
constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kHostRegistered[] = "StatusNotifierHostRegistered";
constexpr char kHostUnregistered[] = "StatusNotifierHostUnregistered";
constexpr char kHostRegisteredProperty[] = "IsStatusNotifierHostRegistered";

// A watcher that does not answer in this time counts as having no host.
constexpr int kAskLimitMs = 1000;
constexpr int kAreaLookMs = 5000;

#if QT_CONFIG(xcb)
// Qt's own X11 connection; null on any other platform (Wayland, offscreen).
xcb_connection_t* X11Connection() {
  const auto* x11 = qGuiApp == nullptr
                        ? nullptr
                        : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  return connection != nullptr && xcb_connection_has_error(connection) == 0 ? connection
                                                                            : nullptr;
}

// Whether some screen's system-tray selection has an owner: the XEmbed area.
bool XEmbedAreaOwned(xcb_connection_t* connection) {
  const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
  for (int screen = 0; screen < screens; ++screen) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t none = XCB_ATOM_NONE;
    const xcb_atom_t selection = atom != nullptr ? atom->atom : none;
    std::free(atom);
    if (selection == none) continue;  // nobody ever named it
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner != nullptr && owner->owner != xcb_window_t{XCB_WINDOW_NONE};
    std::free(owner);
    if (owned) return true;
  }
  return false;
}

bool CanLookForXEmbedArea() { return X11Connection() != nullptr; }

bool XEmbedAreaOwned() {
  xcb_connection_t* connection = X11Connection();
  return connection != nullptr && XEmbedAreaOwned(connection);
}
#else
bool CanLookForXEmbedArea() { return false; }
bool XEmbedAreaOwned() { return false; }
#endif

class DesktopTrayHostWatch final : public TrayHostWatch {
 public:
  void watch(std::function<void()> appeared) override {
    appeared_ = std::move(appeared);
    // Announcements that come in a burst (the watcher's name, then its
    // host) are told once, from the event loop.
    announce_.setSingleShot(true);
    announce_.setInterval(0);
    QObject::connect(&announce_, &QTimer::timeout, &context_, [this] {
      if (appeared_) appeared_();
    });
    ask_.setSingleShot(true);
    ask_.setInterval(0);
    QObject::connect(&ask_, &QTimer::timeout, &context_, [this] { askWatcher(); });

    QDBusConnection bus = QDBusConnection::sessionBus();
    services_.setConnection(bus);
    services_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    services_.addWatchedService(QString::fromLatin1(kWatcherService));
    QObject::connect(&services_, &QDBusServiceWatcher::serviceOwnerChanged, &context_,
                     [this](const QString&, const QString&, const QString& newOwner) {
                       if (newOwner.isEmpty()) {
                         statusNotifierHost_ = false;
                       } else {
                         ask_.start();
                       }
                     });
    for (const char* signal : {kHostRegistered, kHostUnregistered}) {
      bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                  QString::fromLatin1(kWatcherInterface), QString::fromLatin1(signal), &ask_,
                  SLOT(start()));
    }
    askWatcher();

    // An area without a bus name (the X11 selection) is seen by looking.
    if (CanLookForXEmbedArea() && !XEmbedAreaOwned()) {
      QObject::connect(&look_, &QTimer::timeout, &context_, [this] {
        if (!XEmbedAreaOwned()) return;
        look_.stop();
        announce_.start();
      });
      look_.start(kAreaLookMs);
    }
  }

  bool areaPresent() override { return statusNotifierHost_ || XEmbedAreaOwned(); }

 private:
  // Asks the watcher whether a host is registered, without waiting for the
  // answer; a host that is new to us is announced.
  void askWatcher() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherInterface) << QString::fromLatin1(kHostRegisteredProperty);
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(get, kAskLimitMs), &context_);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, &context_,
                     [this](QDBusPendingCallWatcher* call) {
                       const QDBusPendingReply<QDBusVariant> reply = *call;
                       call->deleteLater();
                       const bool host = !reply.isError() && reply.value().variant().toBool();
                       const bool isNew = host && !statusNotifierHost_;
                       statusNotifierHost_ = host;
                       if (isNew) announce_.start();
                     });
  }

  std::function<void()> appeared_;
  bool statusNotifierHost_ = false;
  QTimer announce_;
  QTimer ask_;
  QTimer look_;
  QDBusServiceWatcher services_;
  // Receiver of every connection above and owner of the calls on their way:
  // destroyed first, so no answer arrives at a watch that is gone.
  QObject context_;
};

}  // namespace

std::unique_ptr<TrayHostWatch> MakeDesktopTrayHostWatch() {
  return std::make_unique<DesktopTrayHostWatch>();
}

}  // namespace tarnwick::runner
