#pragma once

// Which failure codes let auto-reconnect try again. A code that says the
// user, the system or the installation stands in the way ends the chain:
// trying again would fail the same way or undo a decision someone made.

#include <QString>

namespace tarnwick::app {

class ReconnectCodes {
 public:
  // A failed start with `code` may be followed by the next attempt.
  static bool autoRetryAllowed(const QString& code);
  // A crashed core with this exit code may be started again.
  static bool exitRetryable(const QString& code);
  // A tunnel that went down with this last-error code may be started again.
  static bool androidErrorRetryable(const QString& code);
};

}  // namespace tarnwick::app
