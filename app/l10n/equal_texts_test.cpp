// Texts that the catalogue defines through other texts: messages that read as
// another message (with their language exceptions), fixed texts that several
// languages share, English last lines kept under the translated wording, and
// the tray's server-count template. Each holds in every language it names,
// whether the data spells the text out or takes it with "sameAs".

#include <gtest/gtest.h>

#include <algorithm>

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/l10n/app_loc.h"
#include "app/l10n/catalogue_index.h"

namespace tarnwick::app {
namespace {

using Lang = CatalogueLanguage;
using Langs = std::vector<Lang>;

const Langs kAll = {Lang::zh, Lang::zhHant, Lang::en, Lang::ja,
                    Lang::ko, Lang::ru,     Lang::es, Lang::de};

Langs allBut(const Langs& left) {
  Langs out;
  for (Lang l : kAll) {
    if (std::find(left.begin(), left.end(), l) == left.end()) out.push_back(l);
  }
  return out;
}

const char* tagOf(Lang language) {
  static const char* const kTags[] = {"zh", "zh-Hant", "en", "ja", "ko", "ru", "es", "de"};
  return kTags[static_cast<int>(language)];
}

// The message's text with "{0}", "{1}", ... in its parameter slots; none for
// a key the catalogue does not have.
std::optional<QString> pattern(const char* key, Lang language) {
  const auto index = catalogue_index::messageIndex(QString::fromLatin1(key));
  if (!index) return std::nullopt;
  QStringList placeholders;
  for (int i = 0; i < catalogue_index::paramKinds(*index).size(); ++i) {
    placeholders << QStringLiteral("{%1}").arg(i);
  }
  return catalogue_index::render(language, *index, placeholders);
}

// In `languages`, `key` reads as `source` in the same language, or in
// `sourceLanguage` when one is given, or as `literal` when there is no source.
struct Rule {
  const char* key;
  Langs languages;
  const char* source = nullptr;
  std::optional<Lang> sourceLanguage = std::nullopt;
  const char* literal = nullptr;
};

Rule same(const char* key, const char* source, Langs languages = kAll) {
  return {key, std::move(languages), source};
}
Rule sameAsIn(const char* key, Langs languages, const char* source, Lang sourceLanguage) {
  return {key, std::move(languages), source, sourceLanguage};
}
Rule reads(const char* key, Langs languages, const char* literal) {
  return {key, std::move(languages), nullptr, std::nullopt, literal};
}

// One text per language, in catalogue order.
std::vector<Rule> readsPerLanguage(const char* key, const std::vector<const char*>& texts) {
  std::vector<Rule> out;
  for (size_t i = 0; i < kAll.size(); ++i) out.push_back(reads(key, {kAll[i]}, texts[i]));
  return out;
}

const std::vector<const char*> kToolkitClose = {"关闭", "關閉",    "Close",  "閉じる",
                                                "닫기", "Закрыть", "Cerrar", "Schließen"};
const std::vector<const char*> kToolkitDelete = {"删除", "刪除",    "Delete",   "削除",
                                                 "삭제", "Удалить", "Eliminar", "Löschen"};
const std::vector<const char*> kToolkitRefresh = {
    "刷新", "重新整理", "Refresh", "更新", "새로 고침", "Обновить", "Actualizar", "Aktualisieren"};

std::vector<Rule> rules() {
  using enum CatalogueLanguage;
  std::vector<Rule> all = {
      // Common words: "OK" after a local word in four languages.
      reads("ok", {zh, zhHant}, "知道了 OK"),
      reads("ok", {es}, "Entendido OK"),
      reads("ok", {de}, "Verstanden OK"),
      // Home screen.
      reads("homeLoadingServersHint", allBut({en, ko}), "Getting servers…"),
      reads("homeLoadingServersHint", {en}, "Please wait…"),
      reads("homeDevicesCount", kAll, "{0} / {1}"),
      reads("homeDevicesOnlineCount", kAll, "{0}"),
      same("homeSubCardTitle", "subMyPlan"),
      reads("homeUpdate", {en}, "Update"),
      reads("homeUpdate", {ja}, "更新する"),
      reads("homeUpdate", {ko}, "업데이트"),
      reads("homeUpdate", {ru}, "Обновить"),
      sameAsIn("homeUpdate", {zh, zhHant}, "shopRefresh", ja),
      same("homeUpdate", "shopRefresh", {es, de}),
      // Servers and rules.
      same("rulesActionDirect", "homeModeDirect"),
      // Plans, payment and orders.
      same("shopCancel", "cancel"),
      same("shopPaidDialogOk", "homeGotIt", allBut({ko})),
      reads("shopPaidDialogOk", {ko}, "확인"),
      // Subscription page.
      same("subTitle", "subMyPlan"),
      same("subRefresh", "shopRefresh"),
      reads("subServerCountValue", {en, ru, es, de}, "{0}"),
      // Settings and update.
      same("setAutoFastestSub", "nodesAutoSub"),
      same("meUpdateClose", "rulesClose"),
  };
  // The toolkit's own labels; Russian "Обновить" is the stated exception to
  // the refresh label and the usual desktop word at once.
  for (auto table : {readsPerLanguage("rulesClose", kToolkitClose),
                     readsPerLanguage("rulesDelete", kToolkitDelete),
                     readsPerLanguage("shopRefresh", kToolkitRefresh)}) {
    all.insert(all.end(), table.begin(), table.end());
  }
  return all;
}

TEST(EqualTexts, MessagesReadAsTheTextsTheyAreDefinedBy) {
  for (const Rule& rule : rules()) {
    for (Lang language : rule.languages) {
      const auto text = pattern(rule.key, language);
      ASSERT_TRUE(text.has_value()) << "no message " << rule.key;
      QString expected;
      if (rule.source) {
        const auto source = pattern(rule.source, rule.sourceLanguage.value_or(language));
        ASSERT_TRUE(source.has_value()) << "no message " << rule.source;
        expected = *source;
      } else {
        expected = QString::fromUtf8(rule.literal);
      }
      EXPECT_EQ(text->toStdString(), expected.toStdString())
          << rule.key << " [" << tagOf(language) << "]";
    }
  }
}

// Titles and bodies that carry their English wording as their last line in
// every language but English.
TEST(EqualTexts, EnglishLastLineStaysUnderTheTranslatedWording) {
  for (const char* key :
       {"homeAccountNoServersBody", "homeAccountNoServersTitle", "homeConnectFailedRetry",
        "homeConnectFailedTitle", "homeLoadServersFailedBody", "homeLoadServersFailedTitle",
        "homeNoServersBody", "homeNoServersTitle", "homeSwitchWayFailedTitle"}) {
    const auto english = pattern(key, Lang::en);
    ASSERT_TRUE(english.has_value()) << "no message " << key;
    const QString lastLine = english->section(u'\n', -1);
    for (Lang language : allBut({Lang::en})) {
      const QString text = pattern(key, language).value_or(QString());
      EXPECT_TRUE(text.contains(u'\n')) << key << " [" << tagOf(language) << "]";
      EXPECT_EQ(text.section(u'\n', -1).toStdString(), lastLine.toStdString())
          << key << " [" << tagOf(language) << "]";
    }
  }
}

// Advice that sends the user to a control names it by the label it shows:
// the TUN hint's way back to fast mode names the Connect button, the
// connection type's label and its fast choice.
TEST(EqualTexts, AdviceNamesControlsByTheirLabels) {
  for (Lang language : kAll) {
    const QString text = pattern("homeGrantHintWinTun", language).value();
    for (const char* label : {"connect", "homeWayLabel", "homeWayFast"}) {
      const QString shown = pattern(label, language).value();
      EXPECT_TRUE(text.contains(shown)) << tagOf(language) << ": no " << label << " \""
                                        << shown.toStdString() << "\" in " << text.toStdString();
    }
  }
}

// The tray's template is the message made with 0 whose first "0" becomes
// "{n}": that "0" must be the count itself in every language.
TEST(EqualTexts, TrayServerCountTemplateIsMadeFromTheMessageWithZero) {
  const auto languages = appLanguages();
  for (size_t i = 0; i < languages.size(); ++i) {
    const AppLoc& loc = lookupAppLoc(languages[i].locale);
    QString made = loc.trayMoreNodes(arg::HiddenServers{0});
    made.replace(made.indexOf(u'0'), 1, QStringLiteral("{n}"));
    QString expected = pattern("trayMoreNodes", kAll[i]).value();
    expected.replace(QStringLiteral("{0}"), QStringLiteral("{n}"));
    EXPECT_EQ(made.toStdString(), expected.toStdString()) << tagOf(kAll[i]);
  }
  EXPECT_EQ(lookupAppLoc(AppLocale("zh")).trayMoreNodes(arg::HiddenServers{0}),
            "还有 0 条，请到主界面选");
  EXPECT_EQ(lookupAppLoc(AppLocale("en")).trayMoreNodes(arg::HiddenServers{0}),
            "0 more — pick in the main window");
}

}  // namespace
}  // namespace tarnwick::app
