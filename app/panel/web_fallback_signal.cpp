/*
 * Keeps one flag, storing it before telling connected receivers so that a slot reads the new
 * value.
 */
#include "app/panel/web_fallback_signal.h"

#include <QMetaMethod>

namespace tarnwick::app {

void WebFallbackSignal::set(bool value) {
  if (value == value_) return;
  value_ = value;
  emit changed(value);
}

bool WebFallbackSignal::hasListeners() const {
  return isSignalConnected(QMetaMethod::fromSignal(&WebFallbackSignal::changed));
}

}  // namespace tarnwick::app
