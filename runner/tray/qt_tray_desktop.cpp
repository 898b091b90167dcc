#include "runner/tray/qt_tray_desktop.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QString>

namespace tarnwick::runner {
namespace {

// QString::fromStdU16String would drop a leading U+FEFF as a byte-order mark:
// a server name beginning with one is shown whole.
QString ToQString(const std::u16string& text) { return QStringView(text).toString(); }

// The tray's image, drawn for the screen's scale: a dark seal with a light
// hull line, readable on light and dark panels alike.
QIcon DrawTrayImage() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal scale = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(static_cast<int>(size * scale), static_cast<int>(size * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x3a, 0x5f));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    QPen hull(QColor(0xf2, 0xe6, 0xc8));
    hull.setWidthF(size * 0.1);
    hull.setCapStyle(Qt::RoundCap);
    painter.setPen(hull);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(size * 0.2, size * 0.1, size * 0.6, size * 0.6), 200 * 16, 140 * 16);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

bool DesktopNotificationServerPresent() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
  return names != nullptr &&
         names->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

QtTrayDesktop::QtTrayDesktop(std::function<bool()> areaAvailable,
                             std::unique_ptr<TrayHostWatch> hosts,
                             std::function<bool()> notificationsShown)
    : areaAvailable_(std::move(areaAvailable)),
      notificationsShown_(notificationsShown ? std::move(notificationsShown)
                                             : &DesktopNotificationServerPresent),
      hosts_(hosts ? std::move(hosts) : MakeDesktopTrayHostWatch()) {
  if (!areaAvailable_) areaAvailable_ = [this] { return hosts_->areaPresent(); };
  for (QTimer* t : {&addRetryTimer_, &statusPollTimer_}) t->setSingleShot(true);
  connect(&addRetryTimer_, &QTimer::timeout, this, [this] {
    if (tray_ != nullptr) tray_->onTimer(TrayTimer::kAddRetry);
  });
  connect(&statusPollTimer_, &QTimer::timeout, this, [this] {
    if (tray_ != nullptr) tray_->onTimer(TrayTimer::kStatusPoll);
  });
  connect(&menu_, &QMenu::aboutToShow, this, [this] { rebuildMenuIfChanged(); });
  // A notification area that appears after the retries ran out (the panel
  // started after us, or came back) gets the icon, as after a restart of
  // the area; one that is shown already keeps it.
  hosts_->watch([this] {
    if (tray_ != nullptr && !tray_->shown()) tray_->onTaskbarCreated();
  });
  // The image is drawn for the screen's scale: a new scale wants a new one.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] {
      if (tray_ != nullptr) tray_->reloadTrayIcon();
    });
  }
}

QtTrayDesktop::~QtTrayDesktop() = default;

bool QtTrayDesktop::addIcon(const std::u16string& tooltip) {
  if (!areaAvailable_()) return false;
  if (!icon_) makeIcon();
  icon_->setToolTip(ToQString(tooltip));
  rebuildMenuIfChanged();
  icon_->show();
  return true;
}

void QtTrayDesktop::makeIcon() {
  // Qt chooses between the StatusNotifier and the XEmbed area once, when it
  // first looks, and keeps that choice for the life of the process: it
  // must not look before an area is there.
  icon_ = std::make_unique<QSystemTrayIcon>();
  icon_->setIcon(DrawTrayImage());
  icon_->setContextMenu(&menu_);
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason why) {
            if (tray_ == nullptr) return;
            tray_->onIconEvent(why == QSystemTrayIcon::Trigger ? TrayIconEvent::kSelect
                                                               : TrayIconEvent::kOther);
          });
  connect(icon_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
    if (tray_ != nullptr) tray_->onIconEvent(TrayIconEvent::kBalloonClick);
  });
}

void QtTrayDesktop::setTooltip(const std::u16string& tooltip) {
  if (icon_) icon_->setToolTip(ToQString(tooltip));
}

void QtTrayDesktop::showBalloon(const std::u16string& title, const std::u16string& text) {
  if (icon_) icon_->showMessage(ToQString(title), ToQString(text), QSystemTrayIcon::Information);
}

bool QtTrayDesktop::balloonsShown() { return icon_ != nullptr && notificationsShown_(); }

bool QtTrayDesktop::reloadImage() {
  const QIcon image = DrawTrayImage();
  if (image.isNull()) return false;
  if (icon_) icon_->setIcon(image);
  return true;
}

void QtTrayDesktop::removeIcon() {
  if (icon_) icon_->hide();
}

void QtTrayDesktop::armTimer(TrayTimer which, int delayMs) { timer(which).start(delayMs); }

void QtTrayDesktop::killTimer(TrayTimer which) { timer(which).stop(); }

void QtTrayDesktop::menuChanged() {
  // An open menu stays as it opened; the next opening shows the change.
  if (!menu_.isVisible()) rebuildMenuIfChanged();
}

void QtTrayDesktop::rebuildMenuIfChanged() {
  if (tray_ == nullptr) return;
  std::vector<TrayMenuItem> items = tray_->menuItems();
  if (builtOnce_ && items == built_) return;
  menu_.clear();
  fill(menu_, items);
  built_ = std::move(items);
  builtOnce_ = true;
}

void QtTrayDesktop::fill(QMenu& menu, const std::vector<TrayMenuItem>& items) {
  for (const TrayMenuItem& item : items) {
    switch (item.kind) {
      case TrayMenuItem::Kind::kSeparator: menu.addSeparator(); break;
      case TrayMenuItem::Kind::kSubmenu: {
        QMenu* sub = menu.addMenu(ToQString(item.text));
        sub->setEnabled(item.enabled);
        fill(*sub, item.items);
        break;
      }
      case TrayMenuItem::Kind::kAction: {
        QAction* action = menu.addAction(ToQString(item.text));
        action->setData(item.id);
        action->setEnabled(item.enabled);
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        const int id = item.id;
        // Queued: the command may change the menu, which must not lose the
        // action whose signal is still being delivered.
        connect(action, &QAction::triggered, this, [this, id] {
          QMetaObject::invokeMethod(
              this,
              [this, id] {
                // A click flips a check mark by itself; the tray's items say
                // what is really checked, so the next opening rebuilds.
                builtOnce_ = false;
                if (tray_ != nullptr) tray_->onMenuCommand(id);
              },
              Qt::QueuedConnection);
        });
        break;
      }
    }
  }
}

QTimer& QtTrayDesktop::timer(TrayTimer which) {
  return which == TrayTimer::kAddRetry ? addRetryTimer_ : statusPollTimer_;
}

}  // namespace tarnwick::runner
