#pragma once

// The user's appearance choice: a fixed palette, or following the system
// (night while the system is dark, the remembered light palette otherwise).
// Kept in the preferences `pref_palette` / `pref_palette_light` and restored
// at start-up by loadPalette(). Every change of the active palette goes
// through here and repaints the whole window.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "app/ui/tokens.h"

namespace tarnwick::app {

struct AppearanceChoice {
  bool followSystem = true;
  AppPalette palette;  // the user's pick; meaningful when not following the system
  AppPalette light;    // remembered light palette; never the dark one
};

// Builds the choice from the two stored texts (none when a key is missing).
AppearanceChoice appearanceFromStore(const std::optional<QString>& paletteText,
                                     const std::optional<QString>& lightText);

// The start-up step: shows the follow-the-system default at once, then the
// stored choice when the preference file answers. Picks made meanwhile win.
QCoro::Task<> loadPalette();

// The user picked a fixed palette / following the system. The new palette
// shows at once; the returned step completes when the choice is stored.
QCoro::Task<> applyPalette(AppPalette palette);
QCoro::Task<> applyFollowSystem();

const AppearanceChoice& appearanceChoice();
bool appearanceFollowsSystem();

// The settings row's value: "Match system" while following it, else the
// active palette's label.
QString appearanceLabel();
QString paletteLabel(const AppPalette& palette);

// Repaints every widget; views read palette colours when they paint.
void repaintEverything();

// Where the choice is kept: the preferences store (Store::getPaletteChoice /
// setPaletteChoice) unless a test installs a stand-in that waits or fails.
struct AppearanceStorage {
  std::function<QCoro::Task<std::pair<QString, QString>>()> read;
  std::function<QCoro::Task<>(QString palette, QString light)> write;
};
void setAppearanceStorageForTest(std::optional<AppearanceStorage> storage);

// Puts the process-wide appearance back to its state at start; for tests.
void resetAppearanceForTest();

}  // namespace tarnwick::app
