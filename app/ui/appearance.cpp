/*
 * Holds the process-wide appearance choice and turns it into the active palette. A pick changes
 * the shared state and shows its palette at once, then persist() stores it. loadPalette() shows
 * the default, waits for the stored texts and merges them with picks made meanwhile, which it
 * recognises by their numbers. Brightness changes act on the same state, and views get the result
 * through paletteNotifier() and a repaint.
 */
#include "app/ui/appearance.h"

#include <QApplication>
#include <QWidget>

#include "app/async/completion.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/l10n/app_loc.h"
#include "app/ui/system_look.h"

namespace tarnwick::app {
namespace {

struct AppearanceState {
  AppearanceChoice choice{true, kraftPalette(), kraftPalette()};
  // Counts the picks; lightPickGen holds the number of the latest light one. It starts at -1,
  // below the first pickGen of 0, so that a load can tell that no light palette was picked.
  int pickGen = 0;
  int lightPickGen = -1;
  std::optional<Completion<>> loadDone;
  // Follows the system's brightness once loadPalette has run.
  std::optional<ListenerSubscription> brightnessWatch;
};

AppearanceState& state() {
  static AppearanceState s;
  return s;
}

std::optional<AppearanceStorage>& storageOverride() {
  static std::optional<AppearanceStorage> storage;
  return storage;
}

QCoro::Task<std::pair<QString, QString>> readStored() {
  if (storageOverride()) return storageOverride()->read();
  return Store::getPaletteChoice();
}

QCoro::Task<> writeStored(QString palette, QString light) {
  if (storageOverride()) return storageOverride()->write(std::move(palette), std::move(light));
  return Store::setPaletteChoice(std::move(palette), std::move(light));
}

bool systemDark() { return SystemLook::dark().value(); }

void show(const AppPalette& palette) {
  // Compared before set(), because kPalette() is the new palette afterwards.
  const bool differs = palette.id != kPalette().id;
  paletteNotifier().set(palette);
  if (differs) repaintEverything();
}

// The palette a choice shows on the system as it is now.
const AppPalette& shownFor(const AppearanceChoice& choice) {
  // The result can refer into `choice`, which must therefore outlive its use.
  if (!choice.followSystem) return choice.palette;
  return systemDark() ? nightPalette() : choice.light;
}

void onSystemBrightnessChanged() {
  if (!state().choice.followSystem) return;
  show(shownFor(state().choice));
}

// Missing text, an unknown id and a dark palette's id all give none, which keeps night from
// becoming the remembered light palette.
std::optional<AppPalette> lightOf(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString id = text->trimmed();
  for (const AppPalette& p : paletteList()) {
    if (p.id == id && !p.dark) return p;
  }
  return std::nullopt;
}

QCoro::Task<> persist() {
  // A pick made during the start-up read is written after that read.
  if (const auto loadDone = state().loadDone; loadDone && !loadDone->isDone()) {
    // Waits on its own copy, since a further load or a reset can replace the one in the state. The
    // choice is read after the wait, so a later pick is what gets written.
    co_await *loadDone;
  }
  const AppearanceChoice& choice = state().choice;
  const QString paletteText =
      choice.followSystem ? QStringLiteral("system") : choice.palette.id;
  const QString lightText = choice.light.id;
  try {
    co_await writeStored(paletteText, lightText);
  } catch (...) {
    DiagLog::add(QStringLiteral("存外观失败(这次照样生效,下次启动回到默认): ") +
                 describeException(std::current_exception()));
  }
}

}  // namespace

AppearanceChoice appearanceFromStore(const std::optional<QString>& paletteText,
                                     const std::optional<QString>& lightText) {
  const QString t = paletteText.value_or(QString()).trimmed();
  // The light text wins, then the palette text if it names a light palette, then kraft: "cream"
  // with no light text remembers cream, "night" with "sepia" remembers kraft.
  const AppPalette light = lightOf(lightText).value_or(lightOf(t).value_or(kraftPalette()));
  if (!t.isEmpty() && t != QStringLiteral("system")) {
    return AppearanceChoice{false, paletteById(t), light};
  }
  return AppearanceChoice{true, light, light};
}

QCoro::Task<> loadPalette() {
  AppearanceState& s = state();
  // One subscription serves repeated loads; a second one would handle each brightness change
  // twice.
  if (!s.brightnessWatch) {
    SystemLook::watchApplication();
    SystemLook::refresh();
    s.brightnessWatch = SystemLook::dark().listen([](const bool&) { onSystemBrightnessChanged(); });
  }
  const int p = s.pickGen;
  Completion<> loadDone;
  s.loadDone = loadDone;
  s.choice = appearanceFromStore(std::nullopt, std::nullopt);
  show(shownFor(s.choice));

  std::pair<QString, QString> stored;
  try {
    stored = co_await readStored();
  } catch (...) {
    DiagLog::add(QStringLiteral("读配色失败,按跟随系统: ") +
                 describeException(std::current_exception()));
    stored = {};
  }
  // Must come before the persist() below, which would otherwise wait for this very load and never
  // finish. It is reached after a failed read too, so waiting picks still get stored.
  loadDone.complete();

  const AppearanceChoice fromStore = appearanceFromStore(stored.first, stored.second);
  // Example: p is 0. A night pick makes pickGen 1 and leaves lightPickGen at -1, so the stored
  // light is adopted; a cream pick sets both to 1, and 0 >= 1 fails.
  if (s.pickGen == p) {
    s.choice = fromStore;
    show(shownFor(s.choice));
  } else if (p >= s.lightPickGen) {
    // The user picked during the read, but no light palette: the stored
    // remembered light palette still stands.
    if (fromStore.light.id != s.choice.light.id) {
      const bool follow = s.choice.followSystem;
      s.choice = AppearanceChoice{follow, follow ? fromStore.light : s.choice.palette,
                                  fromStore.light};
      show(shownFor(s.choice));
      co_await persist();
    }
  }
  // Otherwise the user picked a light palette during the read; it stands.
}

// An ordinary function, not a coroutine: the state and the palette have changed by the time it
// returns, and just the storing is left to the returned task.
QCoro::Task<> applyPalette(AppPalette palette) {
  AppearanceState& s = state();
  s.pickGen += 1;
  if (!palette.dark) s.lightPickGen = s.pickGen;
  s.choice = AppearanceChoice{false, palette, palette.dark ? s.choice.light : palette};
  show(palette);
  return persist();
}

// lightPickGen stays untouched, so a load still under way may replace the remembered light
// palette.
QCoro::Task<> applyFollowSystem() {
  AppearanceState& s = state();
  s.pickGen += 1;
  s.choice = AppearanceChoice{true, s.choice.light, s.choice.light};
  show(shownFor(s.choice));
  return persist();
}

const AppearanceChoice& appearanceChoice() { return state().choice; }

bool appearanceFollowsSystem() { return state().choice.followSystem; }

QString appearanceLabel() {
  return appearanceFollowsSystem() ? L().setAppearanceSystem() : paletteLabel(kPalette());
}

QString paletteLabel(const AppPalette& palette) {
  if (palette.id == QStringLiteral("cream")) return L().setAppearanceCloud();
  if (palette.id == QStringLiteral("night")) return L().setAppearanceNight();
  return L().setAppearanceValue();
}

void repaintEverything() {
  // allWidgets() needs a QApplication; without one, as in a program with a plain QCoreApplication,
  // palettes can still change.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  for (QWidget* w : QApplication::allWidgets()) w->update();
}

void setAppearanceStorageForTest(std::optional<AppearanceStorage> storage) {
  storageOverride() = std::move(storage);
}

void resetAppearanceForTest() {
  // Dropping the old state also ends the brightness subscription, so the next loadPalette()
  // subscribes afresh.
  state() = AppearanceState{};
  paletteNotifier().set(kraftPalette());
}

}  // namespace tarnwick::app
