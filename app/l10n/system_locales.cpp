/*
 * Builds the ordered list of preferred locales from variables read through a function the caller
 * supplies, so the same rules serve the real environment and a made-up one.
 */
#include "app/l10n/system_locales.h"

#include <QStringList>

namespace tarnwick::app {
namespace {

// Resolving compares scripts exactly, so "hant" has to become "Hant" here to count as Traditional
// Chinese.
AppLocale usualCase(const AppLocale& l) {
  QString script = l.scriptCode().toLower();
  if (!script.isEmpty()) script[0] = script[0].toUpper();
  return AppLocale(l.languageCode().toLower(), script, l.regionCode().toUpper());
}

}  // namespace

QList<AppLocale> preferredLocalesFromEnvironment(
    const std::function<QString(const char* name)>& getenv) {
  QString messages;
  // The first non-empty value decides even if it does not parse: LC_ALL=C hides a usable LANG and
  // leaves the list empty.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = getenv(name);
    if (!messages.isEmpty()) break;
  }
  const auto messagesLocale = AppLocale::parse(messages);

  QList<AppLocale> out;
  auto add = [&out](const std::optional<AppLocale>& l) {
    if (!l) return;
    const AppLocale normal = usualCase(*l);
    if (!out.contains(normal)) out.append(normal);
  };
  if (messagesLocale) {
    for (const QString& entry : getenv("LANGUAGE").split(u':', Qt::SkipEmptyParts)) {
      add(AppLocale::parse(entry));
    }
  }
  add(messagesLocale);
  return out;
}

QList<AppLocale> systemPreferredLocales() {
  return preferredLocalesFromEnvironment(
      [](const char* name) { return qEnvironmentVariable(name); });
}

}  // namespace tarnwick::app
