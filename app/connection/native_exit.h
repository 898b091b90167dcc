#pragma once

// How the core ended, as the runner reports it on "lastExit": a JSON object
// {"crashed": bool, "code": text, "detail": text}, "{}" when nothing is
// known. The record is known only when the object carries "crashed".

#include <QString>
#include <optional>

namespace tarnwick::app {

struct NativeExit {
  bool known = false;
  bool crashed = false;
  QString code;
  QString detail;
  // Whether the application itself asked for the stop; the runner of this
  // platform never says, so it is nothing here.
  std::optional<bool> mine;

  // Never fails: nothing, an empty text, text that is no JSON object or an
  // object without "crashed" give the unknown record.
  static NativeExit parse(const std::optional<QString>& text);

  // "unknown", or "crashed=true code=core_crashed mine=?" for log lines.
  QString toLogText() const;

  bool operator==(const NativeExit&) const = default;
};

}  // namespace tarnwick::app
