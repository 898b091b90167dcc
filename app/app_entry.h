// The one entry point of the application module.

#pragma once

#include <QStringList>

namespace tarnwick::bridge {
class Engine;
}

namespace tarnwick::app {

struct StartUpSteps;

// Starts the application inside the runner's engine. The runner calls it
// once, on the main thread, after its window and channels exist; the
// application reaches the runner only through the engine's app-side
// messenger from then on.
void startApplication(bridge::Engine& engine, const QStringList& arguments);

// The same with the start-up steps given (StartUpSteps::standard() above):
// tests run the whole module with the brand pointing at stand-ins on ports
// of their own.
void startApplicationWith(bridge::Engine& engine, const QStringList& arguments,
                          StartUpSteps steps);

}  // namespace tarnwick::app
