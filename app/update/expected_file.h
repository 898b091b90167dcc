#pragma once

// What an update site promises about a package, read from its ETag: the
// first 128 bits of the package's SHA-256 and its size. A site answer
// without such an ETag is never written to disk.
//
//   "<32 hex digits>-<size in 1 to 15 hex digits>"   (quotes included)

#include <QString>
#include <QtGlobal>
#include <optional>

namespace tarnwick::app {

struct ExpectedFile {
  QString sha;  // 32 lower-case hex digits
  qint64 size = 0;  // > 0

  friend bool operator==(const ExpectedFile&, const ExpectedFile&) = default;

  // The value of a strong ETag of the form above (surrounding white space
  // allowed, either case); nothing for anything else, a weak ETag or size 0.
  static std::optional<ExpectedFile> parse(const std::optional<QString>& text);

  // The canonical ETag: quotes, lower-case digits, size without leading zeros.
  QString etag() const;
};

}  // namespace tarnwick::app
