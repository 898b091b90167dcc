// The system's preferred languages as raw locale tags, most preferred first.

#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "app/l10n/app_locale.h"

namespace tarnwick::app {

// Reads LANGUAGE (a colon-separated list), then the messages locale from
// LC_ALL, LC_MESSAGES or LANG, the way the C library chooses message
// languages: LANGUAGE counts only when the messages locale is not "C".
// Codes are brought to their usual case (language lower, script title,
// region upper); duplicates and unreadable entries are dropped.
QList<AppLocale> preferredLocalesFromEnvironment(
    const std::function<QString(const char* name)>& getenv);

// The same, from this process's environment.
QList<AppLocale> systemPreferredLocales();

}  // namespace tarnwick::app
