#include "app/l10n/locale_notifier.h"

namespace tarnwick::app {

void LocaleNotifier::setValue(std::optional<AppLocale> value) {
  if (value == value_) return;
  value_ = std::move(value);
  emit changed();
}

LocaleNotifier& localeNotifier() {
  // Never destroyed: static destruction order must not leave listeners
  // holding a dead notifier at exit.
  static auto* notifier = new LocaleNotifier;
  return *notifier;
}

}  // namespace tarnwick::app
