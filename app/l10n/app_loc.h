// The message catalogue: one class per language, each with one accessor per
// message key (generated from the area data files), and `L()`, the current
// catalogue that every text of the application is read from at the moment
// it is shown.
//
//   L().cancel()                                         fixed message
//   L().vpnSwitchedToNode(arg::ServerName{name})         parameterised message
//   L().text(Msg::winBusy)                               fixed message by key

#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

#include "app/l10n/app_locale.h"
#include "app/l10n/gen/app_loc_messages.h"

namespace tarnwick::app {

// A catalogue holds nothing but its language; two catalogues of one language
// are interchangeable.
class AppLoc : public AppLocMessages {
 public:
  virtual ~AppLoc() = default;

  // "zh", "zh_Hant", "en", "ja", "ko", "ru", "es" or "de".
  const QString& localeName() const { return localeName_; }

 protected:
  AppLoc(QString localeName, CatalogueLanguage language);

 private:
  QString localeName_;
};

class AppLocZh : public AppLoc {
 public:
  AppLocZh();

 protected:
  AppLocZh(QString localeName, CatalogueLanguage language);
};

class AppLocZhHant final : public AppLocZh {
 public:
  AppLocZhHant();
};

class AppLocEn final : public AppLoc {
 public:
  AppLocEn();
};

class AppLocJa final : public AppLoc {
 public:
  AppLocJa();
};

class AppLocKo final : public AppLoc {
 public:
  AppLocKo();
};

class AppLocRu final : public AppLoc {
 public:
  AppLocRu();
};

class AppLocEs final : public AppLoc {
 public:
  AppLocEs();
};

class AppLocDe final : public AppLoc {
 public:
  AppLocDe();
};

class UnsupportedLocale : public std::invalid_argument {
 public:
  explicit UnsupportedLocale(const AppLocale& locale);
};

// The catalogue of a locale, by its language code; zh with the script Hant
// gives Traditional Chinese, zh with any other script or none (whatever the
// region) Simplified Chinese. Throws UnsupportedLocale for other languages.
const AppLoc& lookupAppLoc(const AppLocale& locale);

// The current catalogue; Simplified Chinese until the UI root sets one.
const AppLoc& L();

// Set by the UI root (through AppLocScope) whenever the effective language is
// settled; nullptr returns to the Simplified Chinese default.
void setL(const AppLoc* loc);

// The catalogue's provider for the UI root.
class AppLocDelegate {
 public:
  // By language code only: "de", "en", "es", "ja", "ko", "ru", "zh".
  bool isSupported(const AppLocale& locale) const;
  // Completes at once, so the first frame already speaks the language.
  const AppLoc& load(const AppLocale& locale) const { return lookupAppLoc(locale); }
  // A new catalogue is loaded only when the effective locale changes.
  bool shouldReload(const AppLocDelegate&) const { return false; }
};

// The text shown for the current choice in the settings: the display name of
// the chosen language, or the catalogue's "follow the system" text.
QString localeLabel(const std::optional<AppLocale>& chosen);

}  // namespace tarnwick::app
