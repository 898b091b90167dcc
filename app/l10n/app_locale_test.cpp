/*
 * Pins how raw tags and environment variables become one of the eight catalogue languages. Tags
 * enter through parsed(), and results are mostly compared as tags or joined strings, so a mismatch
 * prints readable text. Separate groups cover resolving, parsing, the stored tags, the list
 * orders, the label and the environment. The environment cases use a made-up set of variables,
 * while the label case changes the current language for the whole process and so has to undo it.
 */
#include "app/l10n/app_locale.h"

#include <gtest/gtest.h>

#include <map>

#include "app/l10n/app_loc.h"
#include "app/l10n/system_locales.h"

namespace tarnwick::app {
namespace {

// An unreadable tag records a failure that names it and yields an empty locale, so the remaining
// cases still run.
AppLocale parsed(const char* tag) {
  const auto l = AppLocale::parse(QString::fromUtf8(tag));
  EXPECT_TRUE(l.has_value()) << tag;
  return l.value_or(AppLocale());
}

// The preferred-locale lists and the catalogue language each must resolve to.
TEST(ResolveAppLocale, ResolvesPreferredLocales) {
  struct Case {
    std::vector<const char*> preferred;
    const char* tag;
  };
  const std::vector<Case> cases = {
      {{}, "zh"},
      {{"fr-FR", "en-US"}, "zh"},  // only the first entry counts
      {{"zh-TW"}, "zh-Hant"},
      {{"zh-HK"}, "zh-Hant"},
      {{"zh-MO"}, "zh-Hant"},
      {{"zh-Hant-CN"}, "zh-Hant"},
      {{"yue-HK"}, "zh-Hant"},
      {{"yue"}, "zh-Hant"},
      {{"zh-Hans-HK"}, "zh"},
      {{"zh-SG"}, "zh"},
      {{"zh-CN"}, "zh"},
      {{"zh"}, "zh"},
      {{"yue-Hans"}, "zh"},
      {{"zh-tw"}, "zh-Hant"},  // regions compare in upper case
      {{"zh-hant"}, "zh"},     // scripts compare exactly
      {{"EN-gb"}, "en"},       // languages compare in lower case
      {{"de-AT"}, "de"},
      {{"es-419"}, "es"},
      {{"ja-JP", "zh-TW"}, "ja"},
      {{"ko-KR"}, "ko"},
      {{"ru"}, "ru"},
      {{"pt-BR"}, "zh"},
      {{"sr-Latn-RS"}, "zh"},
  };
  for (const auto& c : cases) {
    QList<AppLocale> preferred;
    for (const char* tag : c.preferred) preferred.append(parsed(tag));
    // The first case has an empty list, hence the check before element 0 is read. Only the first
    // tag is printed because only it decides the result.
    const QString first = c.preferred.empty() ? QString() : QString::fromUtf8(c.preferred[0]);
    EXPECT_EQ(localeToTag(resolveAppLocale(preferred)), QString::fromUtf8(c.tag))
        << first.toStdString();
  }
}

TEST(AppLocale, ParsesTagsAndPosixNames) {
  struct Case {
    const char* tag;
    const char* language;
    const char* script;
    const char* region;
  };
  // Regions are brought up to date too: "DD" becomes "DE". The "@latin" of a POSIX name is
  // dropped, not turned into a script, and so is everything from "-u-" on.
  const std::vector<Case> cases = {
      {"zh-Hant-TW", "zh", "Hant", "TW"},
      {"zh_TW.UTF-8", "zh", "", "TW"},
      {"sr_RS@latin", "sr", "", "RS"},
      {"es-419", "es", "", "419"},
      {"EN-gb", "EN", "", "gb"},  // case is kept as given
      {"iw-IL", "he", "", "IL"},  // deprecated codes become current ones
      {"de-DD", "de", "", "DE"},
      {"yue", "yue", "", ""},
      {"zh-Hans-CN-u-nu-hanidec", "zh", "Hans", "CN"},
  };
  for (const auto& c : cases) {
    const AppLocale l = parsed(c.tag);
    EXPECT_EQ(l.languageCode(), QString::fromUtf8(c.language)) << c.tag;
    EXPECT_EQ(l.scriptCode(), QString::fromUtf8(c.script)) << c.tag;
    EXPECT_EQ(l.regionCode(), QString::fromUtf8(c.region)) << c.tag;
  }
  // "C" is refused with an encoding attached as well, and one empty part, as in "zh--TW" or "-en",
  // spoils the whole tag.
  for (const char* bad : {"", "C", "POSIX", "C.UTF-8", "e", "1234", "zh--TW", "-en"}) {
    EXPECT_FALSE(AppLocale::parse(QString::fromUtf8(bad)).has_value()) << bad;
  }
}

TEST(LocaleTags, RoundTripTheLanguageListAndRefuseLookAlikes) {
  for (const auto& entry : appLanguages()) {
    EXPECT_EQ(localeToTag(entry.locale), entry.tag);
    EXPECT_EQ(localeFromTag(entry.tag), entry.locale);
  }
  EXPECT_EQ(localeToTag(parsed("zh-Hant-TW")), "zh-Hant");  // regions never appear
  EXPECT_EQ(localeToTag(parsed("en-US")), "en");
  // Stored tags are looked up, not resolved: "zh-TW" is refused here although resolveAppLocale
  // turns it into zh-Hant.
  for (const char* stored : {"", "zh_Hant", "zh-hant", "EN", "fr", "zh-TW"}) {
    EXPECT_FALSE(localeFromTag(QString::fromUtf8(stored)).has_value()) << stored;
  }
}

TEST(LocaleTags, ListsLanguagesAndSupportedLocalesInTheirOrders) {
  QStringList tags;
  for (const auto& entry : appLanguages()) tags << entry.tag + u'=' + entry.displayName;
  EXPECT_EQ(tags.join(u' '),
            "zh=简体中文 zh-Hant=繁體中文 en=English ja=日本語 ko=한국어 ru=Русский es=Español "
            "de=Deutsch");
  QStringList supported;
  for (const auto& l : supportedAppLocales()) supported << localeToTag(l);
  // One joined string checks membership, order and duplicates together.
  EXPECT_EQ(supported.join(u' '), "de en es ja ko ru zh zh-Hant");
}

TEST(LocaleLabel, NamesTheChoiceOrFollowsTheSystemInTheCurrentLanguage) {
  EXPECT_EQ(localeLabel(parsed("zh-Hant-HK")), "繁體中文");
  EXPECT_EQ(localeLabel(parsed("de-CH")), "Deutsch");
  EXPECT_EQ(localeLabel(std::nullopt), "跟随系统");
  // A choice outside the language list is labelled like no choice at all.
  EXPECT_EQ(localeLabel(parsed("fr")), "跟随系统");
  setL(&lookupAppLoc(AppLocale(QStringLiteral("en"))));
  EXPECT_EQ(localeLabel(std::nullopt), "System default");
  // The current language outlives this test, so English must not stay set for tests that run later
  // in the same process.
  setL(nullptr);
}

TEST(SystemLocales, ReadsTheMessagesLanguagesLikeTheCLibrary) {
  struct Case {
    std::map<std::string, QString> env;
    const char* expected;  // tags, space-separated, region kept
  };
  // With LANG "en_US.UTF-8", the LANGUAGE entries come first and en_US last; "en" stays beside it
  // because the region makes them differ, whereas three times de_DE gives one entry.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"LANG", "zh_TW.UTF-8"}}, "zh_TW"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, "ja_JP"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}},
       "de_DE"},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_HK:zh_CN:en"}}, "zh_HK zh_CN en en_US"},
      {{{"LANG", "C"}, {"LANGUAGE", "zh_HK"}}, ""},  // LANGUAGE does not count under C
      {{{"LANG", "zh_cn.utf8"}}, "zh_CN"},
      {{{"LANGUAGE", "zh-hant-tw"}, {"LANG", "en_US"}}, "zh_Hant_TW en_US"},
      {{{"LANG", "de_DE"}, {"LANGUAGE", "de_DE:de_DE"}}, "de_DE"},
  };
  for (const auto& c : cases) {
    const auto locales = preferredLocalesFromEnvironment([&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? QString() : it->second;
    });
    QStringList got;
    // toString keeps the region, which localeToTag would drop, making "en" and "en_US" look alike.
    for (const auto& l : locales) got << l.toString();
    EXPECT_EQ(got.join(u' '), QString::fromUtf8(c.expected)) << c.expected;
  }
}

}  // namespace
}  // namespace tarnwick::app
