#include "app/base/scrubbed_head.h"

#include <algorithm>

#include "app/base/scrub_diagnostics.h"

namespace tarnwick::app {
namespace {

// Longer than any text the scrubber leaves as it is only because it was
// cut short of its pattern (a UUID, an IPv6 address, a URL's path segment
// or a key's value without its last characters).
constexpr qsizetype kCutGuard = 64;

// At most `size` characters of `text`, without half a surrogate pair.
qsizetype wholeCharsIn(const QString& text, qsizetype size) {
  if (size <= 0) return 0;
  if (size >= text.size()) return text.size();
  return text[size - 1].isHighSurrogate() ? size - 1 : size;
}

}  // namespace

ScrubbedHead scrubbedHead(const QString& text, qsizetype keep) {
  if (text.size() <= keep) return {scrubDiagnostics(text), false};
  // Scrubbed with as much again after it, so that what is kept ends well
  // before the cut even where masks made the text shorter.
  const qsizetype read = 2 * keep;
  const bool readCut = text.size() > read;
  QString scrubbed = scrubDiagnostics(readCut ? text.left(wholeCharsIn(text, read)) : text);
  const qsizetype fits = readCut ? scrubbed.size() - kCutGuard : scrubbed.size();
  const qsizetype kept = wholeCharsIn(scrubbed, std::min(keep, fits));
  const bool cut = readCut || kept < scrubbed.size();
  scrubbed.truncate(kept);
  return {scrubbed, cut};
}

}  // namespace tarnwick::app
