#pragma once

// The failure codes of the runner and the helper service, and the one text
// a failure with such a code (and maybe a native detail) is shown as.
//
// A code of the table always shows the table's text, whatever the detail;
// an unknown code shows the native detail unchanged unless it is Chinese
// and the UI is not, in which case a generic text replaces it and the
// detail goes to the diagnostic log for support.

#include <QString>
#include <optional>

namespace tarnwick::app {

class WinStrings {
 public:
  // The table text of `code` in the current language, or nothing.
  static std::optional<QString> forCode(const QString& code);

  static QString failure(const QString& code, const QString& detail);

  // Whether `text` holds a character of U+3400..U+9FFF. Deliberately wider
  // than NativeText::hasHan, which leaves out U+4DC0..U+4DFF.
  static bool hasCjk(const QString& text);
};

}  // namespace tarnwick::app
