#pragma once

// Sealing of secure preference values for the current user.
//
// A sealed value is "TWSEAL1:" followed by the base64 of the bytes that the
// platform's per-user data protection made of the UTF-8 text; the prefix
// marks it, so it is never mistaken for a plain value. Only this user on
// this machine can open it again.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace tarnwick::app {

class SecureBox {
 public:
  static constexpr const char* kSealedPrefix = "TWSEAL1:";

  // True when `stored` is in sealed form (whether or not it opens).
  static bool isSealed(const QString& stored);

  // The sealed form of `plain`; nothing when sealing is not possible (no
  // per-user key can be read or made).
  static QCoro::Task<std::optional<QString>> seal(QString plain);

  // The plain text of a sealed value, or `stored` unchanged when it is not
  // sealed. Nothing when a sealed value does not open (another user or
  // machine, a lost key, damaged text).
  static QCoro::Task<std::optional<QString>> open(QString stored);
};

}  // namespace tarnwick::app
