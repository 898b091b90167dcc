/*
 * Drives AppLocScope through the stored choice, the system's language list and the object tree,
 * and checks the result in L() and in the number of changed() signals. The notifier and the
 * current catalogue are process-wide, so the fixture resets both after each test.
 */
#include "app/l10n/app_loc_scope.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/l10n/locale_notifier.h"

namespace tarnwick::app {
namespace {

class AppLocScopeTest : public ::testing::Test {
 protected:
  // Runs after the test's local scope is destroyed, so resetting the choice here triggers no
  // refresh in it.
  void TearDown() override {
    localeNotifier().setValue(std::nullopt);
    setL(nullptr);
  }

  QList<AppLocale> system_{AppLocale(QStringLiteral("en"), {}, QStringLiteral("US"))};
  AppLocScope::LocaleSource systemSource() {
    // Captures the fixture, not the list, so a later assignment to system_ is seen by the next
    // refresh.
    return [this] { return system_; };
  }
};

TEST_F(AppLocScopeTest, BeforeAnyScopeTheCatalogueIsSimplifiedChineseWhateverTheChoice) {
  localeNotifier().setValue(localeFromTag(u"en"));
  EXPECT_EQ(L().localeName(), "zh");
}

TEST_F(AppLocScopeTest, FollowsTheSystemUntilALanguageIsChosen) {
  AppLocScope scope(systemSource(), nullptr);
  EXPECT_EQ(scope.loc().localeName(), "en");
  EXPECT_EQ(&L(), &scope.loc());
  EXPECT_EQ(L().cancel(), "Cancel");

  QSignalSpy changed(&scope, &AppLocScope::changed);
  localeNotifier().setValue(localeFromTag(u"zh-Hant"));  // the stored choice wins over the system
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(L().localeName(), "zh_Hant");
  EXPECT_EQ(localeToTag(scope.locale()), "zh-Hant");

  localeNotifier().setValue(localeFromTag(u"zh_Hant"));  // unknown tag: follow the system again
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(L().localeName(), "en");

  // The system's en_US and the chosen "en" both resolve to the same table entry.
  localeNotifier().setValue(localeFromTag(u"en"));  // same language: nothing to re-read
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(L().localeName(), "en");
}

TEST_F(AppLocScopeTest, RefreshPicksUpANewSystemLanguage) {
  AppLocScope scope(systemSource(), nullptr);
  QSignalSpy changed(&scope, &AppLocScope::changed);
  // Without a script the region decides: HK gives Traditional Chinese.
  system_ = {AppLocale(QStringLiteral("zh"), {}, QStringLiteral("HK"))};
  scope.refresh();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(L().localeName(), "zh_Hant");
  // pt is not offered, so the default, Simplified Chinese, applies.
  system_ = {AppLocale(QStringLiteral("pt"), {}, QStringLiteral("BR"))};
  scope.refresh();
  EXPECT_EQ(L().localeName(), "zh");
}

TEST_F(AppLocScopeTest, WidgetsFindTheCatalogueOfTheirRoot) {
  QObject root;
  auto* scope = new AppLocScope(systemSource(), &root);
  QObject page(&root);
  // The search climbs from label through page to root, whose direct child is the scope.
  QObject label(&page);
  EXPECT_EQ(AppLocScope::of(&label), &scope->loc());
  EXPECT_EQ(AppLocScope::of(scope), &scope->loc());
  QObject outside;
  EXPECT_EQ(AppLocScope::of(&outside), nullptr);
  EXPECT_EQ(AppLocScope::of(nullptr), nullptr);
}

}  // namespace
}  // namespace tarnwick::app
