#pragma once

#include <QString>

namespace tarnwick::app {

// The routing mode as the home screen names it: "Rule", "Global" and
// "Direct" in the user's language, any other text unchanged.
QString modeName(const QString& mode);

}  // namespace tarnwick::app
