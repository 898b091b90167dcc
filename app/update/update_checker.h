#pragma once

// The update check: asks the panel which version is current, decides
// whether it is newer than the running build and whether the user should
// see it, and opens one of the two update dialogs (the in-app one when the
// version can be installed here, else the plain one that opens the download
// page). The home page runs it 5 s after it starts and on every return to
// the foreground; the screens' entry (app/screens/update/update_dialog.h)
// hands in the dialogs.
//
// Process-wide: one check passes the 30 min throttle at a time, at most one
// of its dialogs is open, and a version offered without the forced mark is
// offered once per process. No failure reaches the caller or the user, and
// the check writes no log line of its own.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/base/brand_config.h"
#include "app/connection/vpn_bridge.h"
#include "app/panel/v2board.h"

namespace tarnwick::app {

struct UpdateOffer {
  QString version;      // without the forced mark
  QString downloadUrl;  // the panel's download address, trimmed
  QString note;         // the brand's release note for this version, or empty
  bool forced = false;
};

class UpdateChecker {
 public:
  static constexpr std::chrono::minutes kThrottle{30};

  using IsConnected = std::function<bool()>;

  // What the check asks and shows; live() asks the real services and
  // leaves the two dialogs to the caller.
  struct Deps {
    std::function<QCoro::Task<QString>()> subscriptionUrl;
    std::function<QCoro::Task<V2Board::AppVersion>(QString token)> panelVersion;
    std::function<QCoro::Task<AppVersion>()> runningVersion;
    std::function<QCoro::Task<QString>()> ignoredVersion;
    std::function<QCoro::Task<bool>(BrandConfig brand)> inAppAvailable;
    // Both complete when the dialog has closed.
    std::function<QCoro::Task<>(QObject* context, BrandConfig brand, UpdateOffer offer,
                                IsConnected isConnected)>
        showInApp;
    std::function<QCoro::Task<>(QObject* context, UpdateOffer offer)> showPlain;

    static Deps live();
  };

  // Runs one check for the screen `context`; a screen gone meanwhile opens
  // nothing. Never throws.
  static QCoro::Task<> check(QObject* context, BrandConfig brand, IsConnected isConnected,
                             Deps deps);

  // The brand's release note when its "update" version is the offered one.
  static QString noteFor(const BrandConfig& brand, const QString& version);

  // True while a dialog of the check is open.
  static bool showing();
  // Forgets the throttle, the open dialog and the last offer.
  static void resetForTesting();

 private:
  static QCoro::Task<> run(QPointer<QObject> context, BrandConfig brand, IsConnected isConnected,
                           Deps deps);
};

}  // namespace tarnwick::app
