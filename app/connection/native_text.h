#pragma once

// The rules for native failure details: when a text written by the runner,
// the helper service or the core may be shown as it is, the short reason
// shown beside an automatic reconnect, the core's exit text, and the
// combined "code|detail" form.
//
// A native detail in Chinese is shown only when the UI is Chinese; in any
// other language a catalogue text stands in for it and the detail is
// written to the diagnostic log first, so support can still read it.

#include <QString>

namespace tarnwick::app {

class NativeText {
 public:
  struct CodeAndRest {
    QString code;  // empty when the text has no leading code
    QString rest;  // the text after the first "|", or the whole text
    bool operator==(const CodeAndRest&) const = default;
  };

  // Whether `text` holds a character of U+4E00..U+9FFF or U+3400..U+4DBF.
  static bool hasHan(const QString& text);

  // A native detail meant to sit inside a sentence of the caller's, or a
  // clause saying the reason is in the diagnostics. `where` names the
  // caller in the log line ("订阅", "断开", "配置", "测速").
  static QString forDetail(const QString& detail, const QString& where);
  // The same for a text shown on its own: a whole sentence as the fallback.
  static QString forUi(const QString& text, const QString& where);

  // Splits "code|detail" at its leading code of lower-case letters, digits
  // and "_" (starting with a letter).
  static CodeAndRest splitCode(const QString& text);

  // The text of a failure with a runner code and its message, with no
  // untranslated Chinese message left in a foreign UI.
  static QString winFailure(const QString& code, const QString& message, const QString& where);

  // The text of a combined "code|detail" failure.
  static QString androidError(const QString& text);

  // The short reason shown beside an automatic reconnect attempt.
  static QString reconnectReason(const QString& code);

  // The text for the core's exit record.
  static QString exitText(const QString& code, const QString& detail);
};

}  // namespace tarnwick::app
