#pragma once

// The failure codes of the other desktop platform's helper, and the test
// every native text rule here starts from: whether the UI speaks Chinese.
//
// On this platform only one message is taken from this table: the one the
// auto-reconnect shows when the helper has to be installed first.

#include <QString>
#include <optional>

namespace tarnwick::app {

class MacStrings {
 public:
  // The current catalogue is Chinese (Simplified or Traditional). Before the
  // UI exists the catalogue is Simplified Chinese, so this is then true.
  static bool zhUi();

  // The table text of `code`, or nothing when the table lacks it.
  static std::optional<QString> forCode(const QString& code);

  // The text of a failure: the table text (with the native detail after a
  // blank line for a few codes, in a Chinese UI), or for an unknown code the
  // detail in a Chinese UI and the unknown-failure text otherwise.
  static QString failure(const QString& code, const QString& detail);
};

}  // namespace tarnwick::app
