// The one entry point of the application module.

#pragma once

#include <QStringList>

namespace tarnwick::bridge {
class Engine;
}

namespace tarnwick::app {

// Starts the application inside the runner's engine. The runner calls it
// once, on the main thread, after its window and channels exist; the
// application reaches the runner only through the engine's app-side
// messenger from then on.
void startApplication(bridge::Engine& engine, const QStringList& arguments);

}  // namespace tarnwick::app
