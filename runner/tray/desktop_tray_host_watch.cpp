#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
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
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The XEmbed area of each screen: the owner of its "_NET_SYSTEM_TRAY_S<n>"
// selection. A tray manager that takes the selection tells the screen's
// root window with a "MANAGER" client message (sent with the structure
// events): those are watched on Qt's connection, so nothing is asked of the
// server while no area comes.
class XEmbedAreaWatch final : public QAbstractNativeEventFilter {
 public:
  XEmbedAreaWatch(xcb_connection_t* connection, std::function<void()> appeared)
      : connection_(connection), appeared_(std::move(appeared)) {
    // The atoms are made if nobody named them yet, so a later message
    // matches them.
    std::vector<xcb_intern_atom_cookie_t> names;
    names.push_back(Intern("MANAGER"));
    std::vector<xcb_window_t> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_)); it.rem > 0;
         xcb_screen_next(&it)) {
      roots.push_back(it.data->root);
      names.push_back(Intern("_NET_SYSTEM_TRAY_S" + std::to_string(roots.size() - 1)));
    }
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (const xcb_window_t root : roots) {
      attributes.push_back(xcb_get_window_attributes(connection_, root));
    }
    manager_ = AtomOf(names[0]);
    for (std::size_t screen = 0; screen < roots.size(); ++screen) {
      const xcb_atom_t selection = AtomOf(names[screen + 1]);
      if (selection != xcb_atom_t{XCB_ATOM_NONE}) selections_.push_back(selection);
      // Qt's own choice of events on the root stays; the structure events
      // are added to it.
      xcb_get_window_attributes_reply_t* reply =
          xcb_get_window_attributes_reply(connection_, attributes[screen], nullptr);
      if (reply == nullptr) continue;
      const std::uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      std::free(reply);
      xcb_change_window_attributes(connection_, roots[screen], XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(connection_);
    if (manager_ != xcb_atom_t{XCB_ATOM_NONE} && !selections_.empty()) {
      QCoreApplication::instance()->installNativeEventFilter(this);
    }
  }

  ~XEmbedAreaWatch() override {
    if (QCoreApplication::instance() != nullptr) {
      QCoreApplication::instance()->removeNativeEventFilter(this);
    }
  }

  XEmbedAreaWatch(const XEmbedAreaWatch&) = delete;
  XEmbedAreaWatch& operator=(const XEmbedAreaWatch&) = delete;

  // Whether some screen's selection has an owner now (asks the server).
  bool owned() const {
    std::vector<xcb_get_selection_owner_cookie_t> asked;
    for (const xcb_atom_t selection : selections_) {
      asked.push_back(xcb_get_selection_owner(connection_, selection));
    }
    bool any = false;
    for (const xcb_get_selection_owner_cookie_t cookie : asked) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(connection_, cookie, nullptr);
      any = any || (owner != nullptr && owner->owner != xcb_window_t{XCB_WINDOW_NONE});
      std::free(owner);
    }
    return any;
  }

  // Every event passes on to Qt; a tray manager's announcement is told.
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format == 32 && client->type == manager_ &&
        std::find(selections_.begin(), selections_.end(), client->data.data32[1]) !=
            selections_.end()) {
      appeared_();
    }
    return false;
  }

 private:
  xcb_intern_atom_cookie_t Intern(const std::string& name) const {
    return xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
  }

  xcb_atom_t AtomOf(xcb_intern_atom_cookie_t cookie) const {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  xcb_connection_t* connection_;
  std::function<void()> appeared_;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  std::vector<xcb_atom_t> selections_;
};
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

    // An area without a bus name (the X11 selection) announces itself to
    // the root window: the watch listens from here on, then looks once, so
    // an area that came before is not missed.
#if QT_CONFIG(xcb)
    if (xcb_connection_t* connection = X11Connection()) {
      area_ = std::make_unique<XEmbedAreaWatch>(connection, [this] { announce_.start(); });
      if (area_->owned()) announce_.start();
    }
#endif
  }

  bool areaPresent() override {
    if (statusNotifierHost_) return true;
#if QT_CONFIG(xcb)
    if (area_) return area_->owned();
#endif
    return false;
  }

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
  QDBusServiceWatcher services_;
#if QT_CONFIG(xcb)
  std::unique_ptr<XEmbedAreaWatch> area_;
#endif
  // Receiver of every connection above and owner of the calls on their way:
  // destroyed first, so no answer arrives at a watch that is gone.
  QObject context_;
};

}  // namespace

std::unique_ptr<TrayHostWatch> MakeDesktopTrayHostWatch() {
  return std::make_unique<DesktopTrayHostWatch>();
}

}  // namespace tarnwick::runner
