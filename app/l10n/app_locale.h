// Locales as the catalogue needs them: language, script and region codes
// taken from raw tags, and the rules that turn the user's choice or the
// system's preferred languages into one of the eight catalogue languages.
//
// QLocale is not used on purpose: it fills in likely scripts ("zh-TW" becomes
// Hant), while the catalogue must see exactly what the tag says.

#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <span>

namespace tarnwick::app {

class AppLocale {
 public:
  AppLocale() = default;
  // The language code is kept in canonical form: deprecated codes ("iw",
  // "in", ...) are replaced by their current ones. Case is kept as given.
  explicit AppLocale(QString language, QString script = {}, QString region = {});

  // Reads a BCP 47 tag ("zh-Hant-TW", "es-419") or a POSIX locale name
  // ("zh_TW.UTF-8", "sr_RS@latin"). Case is kept; "C", "POSIX" and malformed
  // tags give none.
  static std::optional<AppLocale> parse(QStringView tag);

  const QString& languageCode() const { return language_; }
  const QString& scriptCode() const { return script_; }
  const QString& regionCode() const { return region_; }

  // "zh_Hant_TW": for messages and logs.
  QString toString() const;

  bool operator==(const AppLocale&) const = default;

 private:
  QString language_;
  QString script_;
  QString region_;
};

// One row of the language list.
struct AppLanguage {
  AppLocale locale;
  QString tag;          // stored form: "zh", "zh-Hant", "en", ...
  QString displayName;  // in its own language: "简体中文", "繁體中文", "English", ...
};

// zh, zh-Hant, en, ja, ko, ru, es, de: the order of the language picker and of
// every scan below.
std::span<const AppLanguage> appLanguages();

// de, en, es, ja, ko, ru, zh, zh-Hant: the locales the UI root declares.
QList<AppLocale> supportedAppLocales();

// Language code, and "-" and the script code when there is one. Regions never
// appear in a tag.
QString localeToTag(const AppLocale& locale);

// The language-list entry whose tag equals `tag` exactly (case matters); none
// for an empty or unknown tag, which means following the system.
std::optional<AppLocale> localeFromTag(QStringView tag);

// The locale to load for the preferred locales (only the first counts):
// Traditional Chinese for zh-Hant, zh-TW/HK/MO without a script and yue
// without Hans; the matching language otherwise; Simplified Chinese for
// anything outside the eight languages or an empty list.
AppLocale resolveAppLocale(const QList<AppLocale>& preferred);

}  // namespace tarnwick::app
