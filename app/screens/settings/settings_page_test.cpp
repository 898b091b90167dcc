/*
 * Drives the settings page in a real widget stack, with a scripted runner, a fake connection and a
 * virtual clock in place of the outside world. A test usually sets up the brand or the runner's
 * answers, calls make(), clicks rows, and then moves the clock with settle() so that the page's
 * coroutines can go on. Results are read from the rows, the snack-bar notes, the calls the fakes
 * recorded and the stored preferences. The language and the palette are shared by the whole
 * process, so the fixture resets them around each test. Tests that build several pages delete the
 * stack between rounds, since teardown deletes just the current one. The last test puts the page
 * in the full shell to check that a change made here reaches another page too.
 */
#include "app/screens/settings/settings_page.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/base/store.h"
#include "app/connection/vpn_bridge.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_loc_scope.h"
#include "app/l10n/locale_notifier.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/subscription/subscription_cards.h"
#include "app/screens/subscription/subscription_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/store_test_fixture.h"
#include "app/ui/appearance.h"
#include "app/ui/controls.h"
#include "app/ui/glass.h"
#include "app/ui/page_header.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/system_look.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "bridge/engine.h"
#include "testing/started_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::startTask;

// Owns what the page is wired to and hands it over in make(). The brand is copied at that point,
// so a test that needs other brand values must change them first.
class SettingsPageTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fixed source keeps the palette from depending on the desktop the tests run on.
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
    resetAppearanceForTest();
    // No value means that the language follows the system, so a locale picked by an earlier test
    // does not carry over.
    localeNotifier().setValue(std::nullopt);
    brand.appName = QStringLiteral("Tarnwick");
    brand.crispId = QStringLiteral("chat-id");
    brand.websiteUrls = {QStringLiteral("https://example.test")};
  }
  void TearDown() override {
    // The stack goes first, while the store and the fixture members that the page uses are still
    // there. It may be null here, after a test that cleans up in its own loop.
    delete stack;
    localeNotifier().setValue(std::nullopt);
    resetAppearanceForTest();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));
    StoreFixture::TearDown();
  }

  // Builds a fresh window and page and lets the start finish. The support, diagnostics, website
  // and logout hooks only record their names in order, so no browser or real dialog opens. The
  // width chooses between the wide and the narrow layout.
  SettingsPage* make(int width = 900) {
    SettingsPageDeps deps;
    deps.config = brand;
    deps.onLoggedOut = [this] { ++loggedOut; };
    deps.connection = fake;
    deps.vpn = &vpn;
    deps.openSupport = [this](const BrandConfig&) { opened.append("support"); };
    deps.showDiagnostics = [this](QWidget*) -> QCoro::Task<> {
      opened.append("diagnostics");
      co_return;
    };
    // Stays suspended until a test completes websiteGate, which keeps the opening in progress for
    // as long as the test needs. It then returns websiteAddress, read at that moment.
    deps.openWebsite = [this](BrandConfig) -> QCoro::Task<QString> {
      opened.append("website");
      co_await websiteGate;
      co_return websiteAddress;
    };
    deps.logout = [this](QWidget*, std::function<void()> done,
                         std::shared_ptr<VpnController>) -> QCoro::Task<> {
      opened.append("logout");
      // Calls the callback the page passed in, so loggedOut counts only when the page hands its
      // own onLoggedOut to the logout.
      done();
      co_return;
    };
    stack = new RootPageStack;
    snacks = new SnackBarHost(stack);
    page = new SettingsPage(std::move(deps));
    stack->setPage(page);
    stack->resize(width, 800);
    stack->show();
    settle();
    return page;
  }

  void settle() {
    // Five separate steps let a chain of coroutines go on one after another. They add up to only 5
    // ms of virtual time, so an answer delayed by seconds stays pending.
    for (int i = 0; i < 5; ++i) clock_.advance(1ms);
  }
  // Every note the snack bar showed or holds.
  QStringList notes() const {
    // The shown note comes first and the waiting ones follow in their queue order, so tests can
    // compare the whole sequence.
    QStringList all;
    if (!snacks->shownText().isEmpty()) all.append(snacks->shownText());
    all.append(snacks->waiting());
    return all;
  }
  void tap(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10)); }

  BrandConfig brand;
  // Declared before runner and vpn because both are built from it; it is also destroyed after
  // them.
  bridge::Engine engine;
  FakeVpnHost runner{engine};
  VpnBridge vpn{engine.appMessenger()};
  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
  RootPageStack* stack = nullptr;
  SnackBarHost* snacks = nullptr;
  SettingsPage* page = nullptr;
  QStringList opened;
  int loggedOut = 0;
  Completion<> websiteGate;
  QString websiteAddress;
};

// Checks that the runner's read-back decides what the switch shows, not the answer to the change.
// In "read back off" the change is accepted (true) but the read gives false, so the switch ends
// off and the failure note appears. A read that fails also counts as off.
TEST_F(SettingsPageTest, AutostartRefusedOrReadBackDifferentSaysSoAndShowsTheSystemsAnswer) {
  struct Case {
    const char* name;
    ScriptedAnswer set;
    ScriptedAnswer getAfter;
    bool shown;
    bool failed;
  };
  const Case cases[] = {
      {"accepted", ScriptedAnswer::value(true), ScriptedAnswer::value(true), true, false},
      {"refused", ScriptedAnswer::value(false), ScriptedAnswer::value(false), false, true},
      {"set failed", ScriptedAnswer::error("io"), ScriptedAnswer::value(false), false, true},
      {"read back off", ScriptedAnswer::value(true), ScriptedAnswer::value(false), false, true},
      {"read fails", ScriptedAnswer::value(true), ScriptedAnswer::error("io"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    EXPECT_FALSE(page->autoStart());
    // Scripted after make(), because the page's start asks for autoStartGet too and would use up
    // the single answer meant for the read after the change.
    runner.scriptOnce("autoStartSet", c.set);
    runner.scriptOnce("autoStartGet", c.getAfter);
    page->autoStartRow()->toggle()->click();
    EXPECT_TRUE(page->autoStartRow()->toggle()->isChecked());  // at once
    // No time has passed since the click, so the busy flag must be set before the first wait.
    EXPECT_TRUE(page->autoStartBusy());
    settle();
    EXPECT_FALSE(page->autoStartBusy());
    EXPECT_EQ(page->autoStart(), c.shown);
    EXPECT_EQ(page->autoStartRow()->toggle()->isChecked(), c.shown);
    // make() built a new snack bar for this round, so a note from the previous case cannot be
    // found here.
    EXPECT_EQ(notes().contains(L().setAutoStartFailed()), c.failed);
    delete stack;
    stack = nullptr;
  }
}

TEST_F(SettingsPageTest, ASecondFlipWhileTheFirstRunsIsIgnored) {
  make();
  // The delay keeps the first change running: settle() moves the clock by 5 ms, far short of 2 s.
  runner.scriptOnce("autoStartSet", ScriptedAnswer::value(true).after(2s));
  runner.script("autoStartGet", ScriptedAnswer::value(true));
  page->autoStartRow()->toggle()->click();
  settle();
  // The switch is held while the change runs; a flip that gets through
  // changes nothing either.
  EXPECT_FALSE(page->autoStartRow()->toggle()->isEnabled());
  // Calls the action directly, since the disabled switch would not let a click through. The task
  // is finished without any clock step, so the second flip returned before waiting on anything.
  const auto second = startTask(page->toggleAutoStart(false));
  EXPECT_TRUE(second->finished);
  EXPECT_TRUE(page->autoStartRow()->toggle()->isChecked());
  // Moves past the delay, so the held answer arrives and the read-back can follow.
  clock_.advance(2s);
  settle();
  // One call in total shows that the second flip was dropped, not queued until the first was done.
  EXPECT_EQ(runner.count("autoStartSet"), 1);
  EXPECT_TRUE(page->autoStart());
  EXPECT_TRUE(page->autoStartRow()->toggle()->isEnabled());
  EXPECT_TRUE(notes().isEmpty());
}

TEST_F(SettingsPageTest, StartReadsTheStoredAndTheSystemsSettingsAndTheVersion) {
  struct Case {
    const char* name;
    int code;
    QString name_;
    QString version;
    QString aboutSub;
  };
  // The build code appears in brackets only when it is not zero: 2.1.0 with code 12 gives "2.1.0
  // (12)", with code 0 just "2.1.0". Without a name the version stays empty whatever the code is,
  // and the about row shows the brand name alone.
  const Case cases[] = {
      {"build 0", 0, "2.1.0", "2.1.0", "Tarnwick  ·  v2.1.0"},
      {"build 12", 12, "2.1.0", "2.1.0 (12)", "Tarnwick  ·  v2.1.0 (12)"},
      {"no name", 12, "", "", "Tarnwick"},
  };
  // The page's own field starts as true, so seeing false later proves that the stored choice was
  // read.
  run(Store::setAutoReconnect(false));
  // Uses script() rather than scriptOnce(), since each round builds a page that asks again.
  runner.script("autoStartGet", ScriptedAnswer::value(true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge::EncodableMap version;
    version[bridge::EncodableValue("name")] = bridge::EncodableValue(c.name_.toStdString());
    version[bridge::EncodableValue("code")] = bridge::EncodableValue(std::int32_t(c.code));
    runner.script("appVersion", ScriptedAnswer::value(version));
    make();
    EXPECT_FALSE(page->autoReconnect());
    EXPECT_FALSE(page->autoReconnectRow()->toggle()->isChecked());
    EXPECT_TRUE(page->autoStart());
    EXPECT_EQ(page->version(), c.version);
    EXPECT_EQ(page->aboutRow()->subtitle(), c.aboutSub);
    // The about dialog: the name, then the version or a dash.
    spawn(page->showAbout(), "about");
    // The dialog's task was started without waiting for its end, so the test stays free to look at
    // the dialog and press its button.
    settle();
    OverlayInspector overlays(stack);
    EXPECT_EQ(overlays.top().title, L().setAbout());
    EXPECT_EQ(overlays.top().body,
              "Tarnwick\n" + (c.version.isEmpty() ? QStringLiteral("—") : "v" + c.version));
    // Closes the dialog, and with it the waiting task, before the stack is deleted.
    overlays.press(0);
    settle();
    delete stack;
    stack = nullptr;
  }
}

// An error from the runner is taken as off, without failing the start.
TEST_F(SettingsPageTest, AnUnreadableAutostartShowsOff) {
  runner.script("autoStartGet", ScriptedAnswer::error("io"));
  make();
  EXPECT_FALSE(page->autoStartRow()->toggle()->isChecked());
}

// The support row exists only with a chat id and the website row only with at least one address.
// Otherwise their accessors return null, so callers must check them; the diagnostics and about
// rows are there in all three cases.
TEST_F(SettingsPageTest, RowsOfferedByTheBrand) {
  struct Case {
    const char* name;
    QString crispId;
    QStringList websites;
    bool support;
    bool website;
  };
  const Case cases[] = {
      {"both", "chat", {"https://a.test"}, true, true},
      {"no chat", "", {"https://a.test"}, false, true},
      {"no website", "chat", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brand.crispId = c.crispId;
    brand.websiteUrls = c.websites;
    make();
    EXPECT_EQ(page->supportRow() != nullptr, c.support);
    EXPECT_EQ(page->websiteRow() != nullptr, c.website);
    EXPECT_NE(page->diagnosticsRow(), nullptr);
    EXPECT_NE(page->aboutRow(), nullptr);
    delete stack;
    stack = nullptr;
  }
}

TEST_F(SettingsPageTest, RowsOpenWhatTheyName) {
  make();
  tap(page->supportRow()->inkWell());
  tap(page->diagnosticsRow()->inkWell());
  tap(page->logoutRow()->inkWell());
  settle();
  EXPECT_EQ(opened, (QStringList{"support", "diagnostics", "logout"}));
  // The count comes from onLoggedOut, so the page passed its own callback on to the logout hook.
  EXPECT_EQ(loggedOut, 1);
  // The website row's fixed texts, in every language.
  EXPECT_EQ(page->websiteRow()->title(), "前往官网");
  EXPECT_EQ(page->websiteRow()->subtitle(), "在浏览器中打开");
}

TEST_F(SettingsPageTest, OneWebsiteOpeningAtATimeAndAFailureSaysSo) {
  make();
  tap(page->websiteRow()->inkWell());
  tap(page->websiteRow()->inkWell());
  settle();
  // The first opening is still held at the gate, so the second tap must not reach the hook.
  EXPECT_EQ(opened, (QStringList{"website"}));
  EXPECT_TRUE(page->openingWebsite());
  // websiteAddress was not set, so the hook now returns an empty string, which the page reports as
  // a failure.
  websiteGate.complete();
  settle();
  EXPECT_FALSE(page->openingWebsite());
  // The order matters: the opening note is added first and the failure note queues behind it.
  EXPECT_EQ(notes(), (QStringList{L().setOpeningWebsite(), L().setOpenWebsiteFailed()}));
}

TEST_F(SettingsPageTest, AutoReconnectAndAutoFastestGoToTheConnection) {
  make();
  fake->state.autoReconnectPending = true;
  // Auto-reconnect starts on, so one click turns it off. The change must then be seen in three
  // places: the page, the connection and the store.
  page->autoReconnectRow()->toggle()->click();
  settle();
  EXPECT_FALSE(page->autoReconnect());
  EXPECT_TRUE(fake->calls.contains("setAutoReconnect off"));
  EXPECT_FALSE(run(Store::getAutoReconnect()));

  fake->state.autoFastest = false;
  // There is no clock step between this and the next check, so the page must update its rows
  // within the notification itself.
  fake->notify();
  EXPECT_FALSE(page->autoFastestRow()->toggle()->isChecked());
  // The switch was just shown off, so this click asks for on.
  page->autoFastestRow()->toggle()->click();
  settle();
  EXPECT_TRUE(fake->calls.contains("setAutoFastest on"));
  // The switch follows the connection.
  EXPECT_TRUE(page->autoFastestRow()->toggle()->isChecked());
}

// The card only mirrors the connection: changing its way and notifying is enough to change the
// pill, again without a clock step.
TEST_F(SettingsPageTest, TheConnectWayCardFollowsTheConnection) {
  make();
  EXPECT_EQ(page->wayPill()->text(), L().homeWayTun());
  fake->state.way = QStringLiteral("fast");
  fake->notify();
  EXPECT_EQ(page->wayPill()->text(), L().homeWayFast());
}

TEST_F(SettingsPageTest, LanguagePickerMarksTheChosenLanguageAndStoresThePick) {
  struct Case {
    const char* name;
    std::optional<AppLocale> chosen;
    QString selected;
  };
  // The region does not affect which row is marked: zh-Hant and zh-Hant-TW both mark the
  // traditional Chinese row, and en-GB marks English. No locale at all marks the row for following
  // the system.
  const Case cases[] = {
      {"following the system", std::nullopt, L().settingsLanguageFollowSystem()},
      {"zh-Hant", AppLocale("zh", "Hant"), "繁體中文"},
      {"zh-Hant-TW", AppLocale("zh", "Hant", "TW"), "繁體中文"},
      {"en-GB", AppLocale("en", "", "GB"), "English"},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the language directly instead of through the picker, which can only choose from the
    // languages it lists.
    localeNotifier().setValue(c.chosen);
    spawn(page->pickLanguage(), "pick");
    settle();
    OverlayInspector overlays(stack);
    ASSERT_EQ(overlays.count(), 1);
    QStringList selected;
    for (LangRow* row : overlays.top().route->findChildren<LangRow*>()) {
      if (row->selected()) selected.append(row->label());
    }
    // Comparing the whole list also proves that no second row is marked.
    EXPECT_EQ(selected, QStringList{c.selected});
    // Cancelling closes the dialog, so the next round again finds exactly one overlay.
    overlays.press(L().cancel());
    settle();
  }

  // Picking English stores its tag; picking the system stores "".
  auto choose = [&](const QString& label) {
    spawn(page->pickLanguage(), "pick");
    settle();
    for (LangRow* row : OverlayInspector(stack).top().route->findChildren<LangRow*>()) {
      if (row->label() == label) tap(row->inkWell());
    }
    settle();
  };
  choose("English");
  // The loop above left en-GB in place. Picking English replaces it with plain "en", without the
  // region.
  EXPECT_EQ(localeNotifier().value(), AppLocale("en"));
  EXPECT_EQ(fileJson()["pref_locale"], "en");
  choose(L().settingsLanguageFollowSystem());
  // Following the system is kept as no value, not as a copy of the system's current language.
  EXPECT_EQ(localeNotifier().value(), std::nullopt);
  EXPECT_EQ(fileJson()["pref_locale"], "");
  EXPECT_EQ(page->languageRow()->value(), L().settingsLanguageFollowSystem());
}

TEST_F(SettingsPageTest, AppearancePickerAppliesAndShowsThePalette) {
  make();
  spawn(page->pickAppearance(), "pick");
  settle();
  OverlayInspector overlays(stack);
  QStringList labels;
  for (LangRow* row : overlays.top().route->findChildren<LangRow*>()) labels.append(row->label());
  // The order is checked as well as the texts, because the tap below picks its row by position.
  EXPECT_EQ(labels, (QStringList{L().setAppearanceSystem(), L().setAppearanceValue(),
                                 L().setAppearanceCloud(), L().setAppearanceNight()}));
  // Index 3 is the fourth label checked above, the night palette.
  tap(overlays.top().route->findChildren<LangRow*>()[3]->inkWell());
  settle();
  EXPECT_EQ(kPalette().id, "night");
  // Picking a named palette ends following the system.
  EXPECT_FALSE(appearanceFollowsSystem());
  EXPECT_EQ(page->appearanceRow()->value(), appearanceLabel());
}

TEST_F(SettingsPageTest, TheHeaderChangesAtSixHundredFortyPixels) {
  // One pixel below kWideWidth (640), so the narrow title takes the place of the header. At 640
  // exactly the layout is already wide.
  make(639);
  EXPECT_FALSE(page->wide());
  // isHidden() tells whether the widget itself was hidden, whatever the state of its parents.
  EXPECT_TRUE(page->header()->isHidden());
  EXPECT_FALSE(page->narrowTitle()->isHidden());
  // Resizes the same page, so the change must come from its handling of the resize and not from a
  // new build.
  stack->resize(640, 800);
  settle();
  EXPECT_TRUE(page->wide());
  EXPECT_FALSE(page->header()->isHidden());
  EXPECT_EQ(page->header()->subtitleLabel()->text(), L().setPrefsSub(arg::BrandName{"Tarnwick"}));
}

// ---- The whole shell follows a change made here ----

TEST_F(SettingsPageTest, LanguageAndPaletteFromHereResyncEveryPageInPlace) {
  // Gives Chinese as the system's language, so the shell starts with Chinese texts and the later
  // change to English can be seen.
  AppLocScope scope([] { return QList<AppLocale>{AppLocale("zh")}; }, nullptr);
  ShellSeams seams;
  seams.readEmail = []() -> QCoro::Task<QString> { co_return QStringLiteral("a@example.com"); };
  // Supplies the two real pages under test, both on the same fake connection, and null for the
  // other indexes.
  seams.page = [this](int index, const ShellPageContext& c) -> QWidget* {
    if (index == kSettingsPage) {
      SettingsPageDeps deps;
      deps.config = c.config;
      deps.connection = fake;
      deps.vpn = &vpn;
      return new SettingsPage(std::move(deps));
    }
    if (index == kSubscriptionPage) {
      SubscriptionPageDeps deps;
      deps.config = c.config;
      deps.connection = fake;
      deps.enterTick = c.enterTick;
      // With no session and no user data to return, the subscription page needs no server.
      deps.source.refresh = [](bool) -> QCoro::Task<std::optional<AirportSession>> {
        co_return std::nullopt;
      };
      deps.source.userInfo = [](bool) -> QCoro::Task<std::optional<UserInfo>> {
        co_return std::nullopt;
      };
      return new SubscriptionPage(std::move(deps));
    }
    return nullptr;
  };
  // Reuses the fixture's stack member, so teardown also deletes this shell and its pages.
  stack = new RootPageStack;
  snacks = new SnackBarHost(stack);
  auto* shell = new MainShell(brand, [] {}, seams);
  stack->setPage(shell);
  stack->resize(1100, 800);
  stack->show();
  // Qt reports a focus widget only inside the active window, and the focus checks below depend on
  // that.
  QApplication::setActiveWindow(stack);
  // Visited before the settings tab, so the subscription page is in the background when the
  // language changes.
  shell->goTab(kSubscriptionPage);
  shell->goTab(kSettingsPage);
  settle();
  // These pointers are compared again after each change, to show that the pages were updated and
  // not replaced.
  auto* settings = qobject_cast<SettingsPage*>(shell->page(kSettingsPage));
  auto* subscription = qobject_cast<SubscriptionPage*>(shell->page(kSubscriptionPage));
  ASSERT_TRUE(settings && subscription);
  EXPECT_EQ(subscription->header()->titleLabel()->text(), lookupAppLoc(AppLocale("zh")).subTitle());

  // Keyboard focus on the language row; pick English from its dialog.
  InkWell* languageRow = settings->languageRow()->inkWell();
  // The row has the focus before its dialog opens, so the test can check that the focus comes back
  // when the dialog closes.
  languageRow->setFocus();
  QTest::keyClick(languageRow, Qt::Key_Return);
  settle();
  OverlayInspector overlays(stack);
  ASSERT_EQ(overlays.count(), 1);
  for (LangRow* row : overlays.top().route->findChildren<LangRow*>()) {
    if (row->label() == "English") tap(row->inkWell());
  }
  // Gives the dialog up to 50 steps of 20 ms, one second of virtual time, to go away, and stops as
  // soon as it has.
  for (int i = 0; i < 50 && overlays.count() > 0; ++i) clock_.advance(20ms);
  settle();

  const AppLoc& en = lookupAppLoc(AppLocale("en"));
  // Compares addresses: L() must be the very table that the lookup gives for English.
  EXPECT_EQ(&L(), &en);
  EXPECT_EQ(shell->page(kSettingsPage), settings);
  EXPECT_EQ(shell->page(kSubscriptionPage), subscription);
  EXPECT_EQ(settings->header()->titleLabel()->text(), en.setPrefsTitle());
  EXPECT_EQ(settings->languageRow()->value(), "English");
  // The subscription page is not the one on show, yet its header and its sync card must have
  // changed as well.
  EXPECT_EQ(subscription->header()->titleLabel()->text(), en.subTitle());
  EXPECT_EQ(subscription->syncCard()->title()->text(), en.subSyncTitle());
  EXPECT_EQ(QApplication::focusWidget(), languageRow);

  // The night palette: the same pages, the appearance row says so.
  InkWell* appearanceRow = settings->appearanceRow()->inkWell();
  appearanceRow->setFocus();
  QTest::keyClick(appearanceRow, Qt::Key_Return);
  settle();
  // The inspector made for the language dialog is used again; its count reflects the overlays open
  // now.
  ASSERT_EQ(overlays.count(), 1);
  tap(overlays.top().route->findChildren<LangRow*>()[3]->inkWell());
  for (int i = 0; i < 50 && overlays.count() > 0; ++i) clock_.advance(20ms);
  settle();
  EXPECT_EQ(kPalette().id, "night");
  EXPECT_EQ(settings->appearanceRow()->value(), en.setAppearanceNight());
  EXPECT_EQ(shell->page(kSettingsPage), settings);
  EXPECT_EQ(shell->page(kSubscriptionPage), subscription);
  EXPECT_EQ(QApplication::focusWidget(), appearanceRow);
  // L() is still the English table here. TearDown() resets the locale and the palette but does not
  // call setL().
  setL(nullptr);
}

}  // namespace
}  // namespace tarnwick::app
