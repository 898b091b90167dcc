#include "app/ui/appearance.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/completion.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/l10n/app_loc.h"
#include "app/testing/store_test_fixture.h"
#include "app/ui/system_look.h"

namespace tarnwick::app {
namespace {

struct Stored {
  QString palette, light;
};

// The appearance on a system whose brightness the test sets, with a
// preference stand-in whose read the test can hold or fail.
class AppearanceTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    resetAppearanceForTest();
    setSystemDark(false);
    // The closures look at the flags when called, so a test can set them after SetUp(). They
    // capture the fixture, so they must be uninstalled before it goes away.
    setAppearanceStorageForTest(AppearanceStorage{
        [this]() -> QCoro::Task<std::pair<QString, QString>> {
          ++reads;
          if (holdRead) co_await readGate;
          if (failRead) throw std::runtime_error("disk gone");
          co_return std::make_pair(stored.palette, stored.light);
        },
        [this](QString palette, QString light) -> QCoro::Task<> {
          if (failWrite) throw std::runtime_error("disk full");
          writes.push_back({palette, light});
          co_return;
        }});
  }
  void TearDown() override {
    // The storage goes first because it points into this fixture. The reset then drops the
    // brightness listener, so that restoring the default look source below no longer changes the
    // palette.
    setAppearanceStorageForTest(std::nullopt);
    resetAppearanceForTest();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{}));
    StoreFixture::TearDown();
  }

  static void setSystemDark(bool dark) {
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{dark, false}));
  }

  static QString active() { return kPalette().id; }

  Stored stored;
  bool holdRead = false;
  bool failRead = false;
  bool failWrite = false;
  Completion<> readGate;
  int reads = 0;
  std::vector<Stored> writes;
};

TEST(AppearanceFromStore, ReadsTheTwoStoredTexts) {
  struct Case {
    std::optional<QString> palette, light;
    bool follow;
    const char* picked;
    const char* remembered;
  };
  // Blank or missing texts follow the system. "night" is refused as a light palette, an unknown id
  // such as "sepia" becomes kraft but still counts as a fixed pick, and surrounding blanks are
  // ignored.
  const Case cases[] = {
      {QString(), QString(), true, "kraft", "kraft"},
      {std::nullopt, std::nullopt, true, "kraft", "kraft"},
      {QStringLiteral("night"), QStringLiteral("cream"), false, "night", "cream"},
      {QStringLiteral("cream"), QString(), false, "cream", "cream"},
      {QStringLiteral("system"), QStringLiteral("night"), true, "kraft", "kraft"},
      {QStringLiteral("  cream \t"), QString(), false, "cream", "cream"},
      {QStringLiteral("sepia"), QString(), false, "kraft", "kraft"},
      {QStringLiteral("night"), QStringLiteral("sepia"), false, "night", "kraft"},
      {QStringLiteral("system"), QStringLiteral(" cream "), true, "cream", "cream"},
  };
  for (const Case& c : cases) {
    const AppearanceChoice choice = appearanceFromStore(c.palette, c.light);
    const QString label = c.palette.value_or(QStringLiteral("<none>")) + " / " +
                          c.light.value_or(QStringLiteral("<none>"));
    EXPECT_EQ(choice.followSystem, c.follow) << label.toStdString();
    EXPECT_EQ(choice.palette.id, c.picked) << label.toStdString();
    EXPECT_EQ(choice.light.id, c.remembered) << label.toStdString();
  }
}

TEST_F(AppearanceTest, RestoresTheStoredChoiceAtStart) {
  stored = {QStringLiteral("night"), QStringLiteral("cream")};
  run(loadPalette());
  EXPECT_EQ(active(), "night");
  EXPECT_FALSE(appearanceFollowsSystem());

  // Following the system later on a light system shows the remembered cream.
  run(applyFollowSystem());
  EXPECT_EQ(active(), "cream");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].palette, "system");
  EXPECT_EQ(writes[0].light, "cream");
}

TEST_F(AppearanceTest, FollowingTheSystemSwitchesWithItsBrightness) {
  // Set before the load, so the default choice, which follows the system, must come up as night
  // without any change of brightness.
  setSystemDark(true);
  run(loadPalette());
  EXPECT_EQ(active(), "night");
  setSystemDark(false);
  EXPECT_EQ(active(), "kraft");

  // A fixed pick ignores the system from then on.
  run(applyPalette(creamPalette()));
  setSystemDark(true);
  EXPECT_EQ(active(), "cream");
}

TEST_F(AppearanceTest, ShowsTheDefaultBeforeTheReadAnswers) {
  setSystemDark(true);
  holdRead = true;
  stored = {QStringLiteral("cream"), QString()};
  spawn(loadPalette(), QStringLiteral("loadPalette"));
  // Runs the load up to the closed gate, where the default is already showing.
  clock_.settle();
  EXPECT_EQ(active(), "night");  // following the dark system meanwhile
  readGate.complete();
  clock_.settle();
  EXPECT_EQ(active(), "cream");
  // Restoring a choice with no pick in between must not write it back.
  EXPECT_TRUE(writes.empty());
}

TEST_F(AppearanceTest, NightPickedDuringTheReadStaysAndTheStoredLightIsAdopted) {
  holdRead = true;
  stored = {QStringLiteral("kraft"), QStringLiteral("cream")};
  spawn(loadPalette(), QStringLiteral("loadPalette"));
  clock_.settle();
  // The pick raises pickGen to 1 but leaves lightPickGen at -1, so the load keeps night and takes
  // just the light palette, cream instead of kraft, from the store.
  spawn(applyPalette(nightPalette()), QStringLiteral("pick"));
  clock_.settle();
  EXPECT_TRUE(writes.empty()) << "no write before the read has answered";
  readGate.complete();
  clock_.settle();
  EXPECT_EQ(active(), "night");
  EXPECT_EQ(appearanceChoice().light.id, "cream");
  // The pick and the load's merge each write, so the last entry is the one that counts.
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().palette, "night");
  EXPECT_EQ(writes.back().light, "cream");
}

TEST_F(AppearanceTest, LightPickDuringTheReadStands) {
  holdRead = true;
  stored = {QStringLiteral("night"), QStringLiteral("kraft")};
  spawn(loadPalette(), QStringLiteral("loadPalette"));
  clock_.settle();
  // No settle() is needed before the gate opens: applyPalette() changes the state during the call
  // itself, so the load already sees a light pick.
  spawn(applyPalette(creamPalette()), QStringLiteral("pick"));
  readGate.complete();
  clock_.settle();
  EXPECT_EQ(active(), "cream");
  EXPECT_EQ(appearanceChoice().palette.id, "cream");
  EXPECT_EQ(appearanceChoice().light.id, "cream");
  // The load leaves the choice alone here, so the pick's own write is the single one.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].palette, "cream");
  EXPECT_EQ(writes[0].light, "cream");
}

TEST_F(AppearanceTest, UnreadableAndUnwritablePreferencesAreLoggedAndTheChoiceStands) {
  stored = {QStringLiteral("night"), QString()};
  failRead = true;
  // The step finishes normally because loadPalette() catches the error and goes on with empty
  // texts, which mean following the system with kraft.
  run(loadPalette());
  EXPECT_TRUE(appearanceFollowsSystem());
  EXPECT_EQ(active(), "kraft");
  // Comparing the end of the line allows for anything the log puts in front of the message.
  EXPECT_TRUE(DiagLog::lines().last().endsWith(QStringLiteral("读配色失败,按跟随系统: disk gone")));

  failWrite = true;
  // persist() catches the error too, so night stays active although nothing was stored.
  run(applyPalette(nightPalette()));
  EXPECT_EQ(active(), "night");
  EXPECT_TRUE(DiagLog::lines().last().endsWith(
      QStringLiteral("存外观失败(这次照样生效,下次启动回到默认): disk full")));
}

TEST_F(AppearanceTest, UnknownStoredPaletteIsWrittenAsKraftAtTheNextPersist) {
  stored = {QStringLiteral("sepia"), QString()};
  run(loadPalette());
  EXPECT_EQ(active(), "kraft");
  EXPECT_FALSE(appearanceFollowsSystem());
  // Picks the palette that "sepia" was turned into, so the id written is that of kraft and the
  // unknown text is not carried over.
  run(applyPalette(appearanceChoice().palette));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].palette, "kraft");
}

TEST_F(AppearanceTest, PickingTheActivePaletteStillPersistsWithoutANewPalette) {
  run(loadPalette());
  int changes = 0;
  // Subscribed after the load, so the palettes shown while loading are not counted.
  const ListenerSubscription sub = paletteNotifier().listen([&](const AppPalette&) { ++changes; });
  run(applyPalette(kraftPalette()));
  EXPECT_EQ(changes, 0);
  // The palette is the same but the choice is not: it went from following the system to a fixed
  // kraft, which has to be stored.
  EXPECT_EQ(writes.size(), 1u);
  run(applyPalette(nightPalette()));
  EXPECT_EQ(changes, 1);
}

TEST_F(AppearanceTest, LabelsNameTheChoice) {
  run(loadPalette());
  EXPECT_EQ(appearanceLabel(), L().setAppearanceSystem());
  run(applyPalette(nightPalette()));
  EXPECT_EQ(appearanceLabel(), L().setAppearanceNight());
  EXPECT_EQ(paletteLabel(creamPalette()), L().setAppearanceCloud());
  // Kraft has no branch of its own in paletteLabel() and gets the label that ends the function.
  EXPECT_EQ(paletteLabel(kraftPalette()), L().setAppearanceValue());
}

// Through the real preferences file: the two keys are written together and
// read back at the next start.
TEST_F(AppearanceTest, ChoiceSurvivesARestartThroughThePreferences) {
  // From here on the choice goes through Store to the file in the temporary home.
  setAppearanceStorageForTest(std::nullopt);
  run(loadPalette());
  run(applyPalette(creamPalette()));
  EXPECT_EQ(fileJson()["pref_palette"], "cream");
  EXPECT_EQ(fileJson()["pref_palette_light"], "cream");

  // Acts as the restart: the choice in memory is back to following the system and the store reads
  // its file again, so cream can come from nowhere but the file.
  resetAppearanceForTest();
  Store::reload();
  run(loadPalette());
  EXPECT_EQ(active(), "cream");
  EXPECT_FALSE(appearanceFollowsSystem());
}

}  // namespace
}  // namespace tarnwick::app
