#include "app/base/update_reconnect_marker.h"

#include <exception>

#include "app/base/store.h"

namespace tarnwick::app::in_app_update {

QCoro::Task<> clearReconnectMarker() {
  const QString key = QString::fromLatin1(prefs_keys::kUpdateReconnect);
  try {
    co_await Store::removeRaw(key);
  } catch (const std::exception&) {
    // The marker only asks for a convenience; a stale one is harmless.
  }
}

}  // namespace tarnwick::app::in_app_update
