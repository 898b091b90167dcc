/*
 * Keeps one shared catalogue object per language and hands out references to them by locale, next
 * to the process-wide pointer that L() reads. A lookup goes by language code, then by script for
 * zh, and ends in an exception when no language fits. The catalogues are function statics, so a
 * reference from lookupAppLoc can be passed to setL and kept until the program exits.
 */
#include "app/l10n/app_loc.h"


namespace tarnwick::app {
namespace {

// Not owned: a catalogue passed to setL must outlive its time as the current one.
const AppLoc* current = nullptr;

}  // namespace

AppLoc::AppLoc(QString localeName, CatalogueLanguage language)
    : AppLocMessages(language), localeName_(std::move(localeName)) {}

AppLocZh::AppLocZh() : AppLoc(QStringLiteral("zh"), CatalogueLanguage::zh) {}
// Lets the Traditional class be a zh catalogue while passing its own name and language down to the
// message base.
AppLocZh::AppLocZh(QString localeName, CatalogueLanguage language)
    : AppLoc(std::move(localeName), language) {}
AppLocZhHant::AppLocZhHant() : AppLocZh(QStringLiteral("zh_Hant"), CatalogueLanguage::zhHant) {}
AppLocEn::AppLocEn() : AppLoc(QStringLiteral("en"), CatalogueLanguage::en) {}
AppLocJa::AppLocJa() : AppLoc(QStringLiteral("ja"), CatalogueLanguage::ja) {}
AppLocKo::AppLocKo() : AppLoc(QStringLiteral("ko"), CatalogueLanguage::ko) {}
AppLocRu::AppLocRu() : AppLoc(QStringLiteral("ru"), CatalogueLanguage::ru) {}
AppLocEs::AppLocEs() : AppLoc(QStringLiteral("es"), CatalogueLanguage::es) {}
AppLocDe::AppLocDe() : AppLoc(QStringLiteral("de"), CatalogueLanguage::de) {}

UnsupportedLocale::UnsupportedLocale(const AppLocale& locale)
    : std::invalid_argument("unsupported locale: " + locale.toString().toStdString()) {}

const AppLoc& lookupAppLoc(const AppLocale& locale) {
  // One shared instance per language: a catalogue holds no state beyond it.
  static const AppLocZh zh;
  static const AppLocZhHant zhHant;
  static const AppLocEn en;
  static const AppLocJa ja;
  static const AppLocKo ko;
  static const AppLocRu ru;
  static const AppLocEs es;
  static const AppLocDe de;
  const QString& lang = locale.languageCode();
  // Both arms are lvalues, so this yields a reference to one of the statics, not a copy.
  if (lang == u"zh")
    return locale.scriptCode() == u"Hant" ? static_cast<const AppLoc&>(zhHant) : zh;
  if (lang == u"de") return de;
  if (lang == u"en") return en;
  if (lang == u"es") return es;
  if (lang == u"ja") return ja;
  if (lang == u"ko") return ko;
  if (lang == u"ru") return ru;
  throw UnsupportedLocale(locale);
}

const AppLoc& L() {
  if (current != nullptr) return *current;
  return lookupAppLoc(AppLocale(QStringLiteral("zh")));
}

void setL(const AppLoc* loc) { current = loc; }

// Must accept the same codes as lookupAppLoc, or load would throw for a locale reported as
// supported.
bool AppLocDelegate::isSupported(const AppLocale& locale) const {
  const QString& lang = locale.languageCode();
  return lang == u"de" || lang == u"en" || lang == u"es" || lang == u"ja" || lang == u"ko" ||
         lang == u"ru" || lang == u"zh";
}

QString localeLabel(const std::optional<AppLocale>& chosen) {
  if (chosen) {
    // The tag leaves out the region, so a choice of zh, Hant, HK still finds the "zh-Hant" entry.
    const QString tag = localeToTag(*chosen);
    for (const auto& entry : appLanguages()) {
      if (entry.tag == tag) return entry.displayName;
    }
  }
  return L().settingsLanguageFollowSystem();
}

}  // namespace tarnwick::app
