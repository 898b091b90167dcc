// The language the user chose, observable: none means follow the system.
// Set at start-up from the stored choice and by the language picker; the UI
// root's AppLocScope follows it.

#pragma once

#include <QObject>
#include <optional>

#include "app/l10n/app_locale.h"

namespace tarnwick::app {

class LocaleNotifier : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  const std::optional<AppLocale>& value() const { return value_; }

  // Emits changed() only when the value differs from the current one.
  void setValue(std::optional<AppLocale> value);

 signals:
  void changed();

 private:
  std::optional<AppLocale> value_;
};

// The process-wide notifier; lives until the process ends.
LocaleNotifier& localeNotifier();

}  // namespace tarnwick::app
