/*
 * Parses locale names, maps them to and from stored tags, and reduces a preference list to one
 * offered locale. System names enter through parse, the constructor replaces outdated codes, and
 * resolveAppLocale picks an entry of the language table or a default. What it returns has no
 * region, so results can be compared and looked up by language and script alone.
 */
#include "app/l10n/app_locale.h"

#include <QStringList>
#include <algorithm>
#include <array>


namespace tarnwick::app {
namespace {

struct Alias {
  const char* from;
  const char* to;
};

// Deprecated subtags and their replacements, as the usual alias tables have
// them; a system that still reports "iw" means Hebrew.
constexpr std::array<Alias, 5> kLanguageAliases = {
    {{"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}}};
constexpr std::array<Alias, 6> kRegionAliases = {
    {{"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}}};

// Compares with exact case and replaces at most once; a code not in the table comes back
// unchanged.
template <size_t N>
QString canonical(QString code, const std::array<Alias, N>& aliases) {
  for (const auto& a : aliases) {
    if (code == QLatin1String(a.from)) return QString::fromLatin1(a.to);
  }
  return code;
}

// True for an empty string, so callers must check the length as well.
bool allOf(QStringView s, bool (*test)(QChar)) { return std::all_of(s.begin(), s.end(), test); }
bool isAsciiAlpha(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

AppLocale simplifiedChinese() { return AppLocale(QStringLiteral("zh")); }
AppLocale traditionalChinese() { return AppLocale(QStringLiteral("zh"), QStringLiteral("Hant")); }

}  // namespace

// Checks nothing and keeps the case as given; only parse validates. The script has no alias table.
AppLocale::AppLocale(QString language, QString script, QString region)
    : language_(canonical(std::move(language), kLanguageAliases)),
      script_(std::move(script)),
      region_(canonical(std::move(region), kRegionAliases)) {}

std::optional<AppLocale> AppLocale::parse(QStringView tag) {
  // POSIX names carry a code set and a modifier after the locale proper.
  const qsizetype cut = [&] {
    // "de_DE.UTF-8@euro" is cut to "de_DE", and "C.UTF-8" to "C", which the next test then
    // rejects.
    qsizetype i = 0;
    while (i < tag.size() && tag[i] != u'.' && tag[i] != u'@') ++i;
    return i;
  }();
  tag = tag.left(cut);
  if (tag.isEmpty() || tag == u"C" || tag == u"POSIX") return std::nullopt;

  QString normalised = tag.toString();
  normalised.replace(u'_', u'-');
  const QStringList parts = normalised.split(u'-');
  // An empty part comes from a doubled, leading or trailing separator, as in "en__US" or "en-".
  if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p.isEmpty(); })) {
    return std::nullopt;
  }
  const QString& lang = parts.front();
  // Four letters is the length of a script code, so a lone "Hant" is not taken for a language.
  if (!allOf(lang, isAsciiAlpha) || lang.size() < 2 || lang.size() > 8 || lang.size() == 4) {
    return std::nullopt;
  }
  QString script;
  QString region;
  qsizetype next = 1;
  // The position advances only when a script is found, so in "zh-TW" the region is still looked
  // for in the second part.
  if (next < parts.size() && parts[next].size() == 4 && allOf(parts[next], isAsciiAlpha)) {
    script = parts[next++];
  }
  // Accepts two letters, as in "US", or three digits, as in "419". Other parts and whatever
  // follows are ignored, not treated as an error.
  if (next < parts.size() && ((parts[next].size() == 2 && allOf(parts[next], isAsciiAlpha)) ||
                              (parts[next].size() == 3 && allOf(parts[next], isAsciiDigit)))) {
    region = parts[next];
  }
  return AppLocale(lang, script, region);
}

QString AppLocale::toString() const {
  QString out = language_;
  if (!script_.isEmpty()) out += u'_' + script_;
  if (!region_.isEmpty()) out += u'_' + region_;
  return out;
}

// The returned span points into a static array and stays valid. Tests index this order alongside
// CatalogueLanguage, so do not reorder one without the other.
std::span<const AppLanguage> appLanguages() {
  static const std::array<AppLanguage, 8> languages = {{
      {simplifiedChinese(), QStringLiteral("zh"), QStringLiteral("简体中文")},
      {traditionalChinese(), QStringLiteral("zh-Hant"), QStringLiteral("繁體中文")},
      {AppLocale(QStringLiteral("en")), QStringLiteral("en"), QStringLiteral("English")},
      {AppLocale(QStringLiteral("ja")), QStringLiteral("ja"), QStringLiteral("日本語")},
      {AppLocale(QStringLiteral("ko")), QStringLiteral("ko"), QStringLiteral("한국어")},
      {AppLocale(QStringLiteral("ru")), QStringLiteral("ru"), QStringLiteral("Русский")},
      {AppLocale(QStringLiteral("es")), QStringLiteral("es"), QStringLiteral("Español")},
      {AppLocale(QStringLiteral("de")), QStringLiteral("de"), QStringLiteral("Deutsch")},
  }};
  return languages;
}

QList<AppLocale> supportedAppLocales() {
  QList<AppLocale> out;
  for (const char* code : {"de", "en", "es", "ja", "ko", "ru", "zh"}) {
    out.append(AppLocale(QString::fromLatin1(code)));
  }
  out.append(traditionalChinese());
  return out;
}

// Drops the region: zh with Hant and HK becomes "zh-Hant".
QString localeToTag(const AppLocale& locale) {
  if (locale.scriptCode().isEmpty()) return locale.languageCode();
  return locale.languageCode() + u'-' + locale.scriptCode();
}

// Matches the table's tags exactly, so "zh_Hant" or "EN" gives nothing, which callers treat as no
// choice made.
std::optional<AppLocale> localeFromTag(QStringView tag) {
  if (tag.isEmpty()) return std::nullopt;
  for (const auto& entry : appLanguages()) {
    if (entry.tag == tag) return entry.locale;
  }
  return std::nullopt;
}

AppLocale resolveAppLocale(const QList<AppLocale>& preferred) {
  if (preferred.isEmpty()) return simplifiedChinese();
  // Only the first preference counts: a user whose first language is not
  // offered reads the default rather than their third choice.
  const AppLocale& first = preferred.front();
  const QString lang = first.languageCode().toLower();
  // Cantonese has no catalogue of its own and reads Traditional Chinese unless the script says
  // Hans.
  if (lang == u"yue") {
    return first.scriptCode() == u"Hans" ? simplifiedChinese() : traditionalChinese();
  }
  if (lang == u"zh") {
    if (first.scriptCode() == u"Hant") return traditionalChinese();
    const QString region = first.regionCode().toUpper();
    // The region counts only when no script is given: zh_HK becomes Traditional, while zh_Hans_HK
    // stays Simplified.
    if (first.scriptCode().isEmpty() && (region == u"TW" || region == u"HK" || region == u"MO")) {
      return traditionalChinese();
    }
    return simplifiedChinese();
  }
  for (const auto& entry : appLanguages()) {
    // Returns the table's entry, not the caller's locale, so en_US comes back as plain en.
    if (entry.locale.scriptCode().isEmpty() && entry.locale.languageCode() == lang) {
      return entry.locale;
    }
  }
  return simplifiedChinese();
}

}  // namespace tarnwick::app
