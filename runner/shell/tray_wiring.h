#pragma once

// The runner entry's tray: the one tray object of the process with the
// actions it runs (the window, the quit path, fast mode, the helper client
// and the application's commands over "bridge/tray"), the labels it starts
// with, and its hand-over to the channels, the helper client and the
// window. Platform thread.

#include <functional>

namespace tarnwick::runner {

class AppWindow;
class HelperTransportAdapter;

// Loads the labels, creates the tray and hands it to "bridge/tray", to the
// helper client (`helper` may be null) and to `window`; the menu's Quit runs
// `quit`, the process's quit path. A tray whose icon could not be added is
// kept: it retries, and until then closing the window quits.
void StartTray(AppWindow& window, HelperTransportAdapter* helper, std::function<void()> quit);

// Runs the tray menu's command `id` as a click on it does; for tests of
// whole runner processes.
void RunTrayMenuCommandForTesting(int id);

// Takes the icon away; a fast-mode stop that completes later finds no tray.
void StopTray();

}  // namespace tarnwick::runner
