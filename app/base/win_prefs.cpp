/*
 * Keeps the connect way in the shared PrefsFile, folding unknown text into one of two values:
 * reading falls back to "fast", writing to "tun".
 */
#include "app/base/win_prefs.h"

#include "app/base/prefs_file.h"
#include "app/base/store.h"

namespace tarnwick::app {

QCoro::Task<QString> WinPrefs::getConnectWay() {
  const auto stored = PrefsFile::instance().getString(QLatin1String(prefs_keys::kConnectWay));
  co_return stored == QLatin1String("tun") ? QStringLiteral("tun") : QStringLiteral("fast");
}

QCoro::Task<> WinPrefs::setConnectWay(QString way) {
  PrefsFile::instance().setString(
      QLatin1String(prefs_keys::kConnectWay),
      way == QLatin1String("fast") ? QStringLiteral("fast") : QStringLiteral("tun"));
  // Nothing is awaited; this statement is what makes the function a coroutine.
  co_return;
}

}  // namespace tarnwick::app
