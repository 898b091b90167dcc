/*
 * Turns the quoted hash-and-size ETag of a site answer into a checked value and back, so that
 * parsing what etag() writes gives an equal value.
 */
#include "app/update/expected_file.h"

#include <QRegularExpression>

namespace tarnwick::app {

std::optional<ExpectedFile> ExpectedFile::parse(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  static const QRegularExpression pattern(
      QStringLiteral("^\"([0-9a-fA-F]{32})-([0-9a-fA-F]{1,15})\"\\z"));
  const auto match = pattern.match(text->trimmed());
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  // 15 hex digits stay below 2^60, so the size always fits.
  const qint64 size = match.captured(2).toLongLong(&ok, 16);
  if (!ok || size <= 0) return std::nullopt;
  // Lower case makes equality independent of how a site spells the digits.
  return ExpectedFile{match.captured(1).toLower(), size};
}

QString ExpectedFile::etag() const {
  return QStringLiteral("\"%1-%2\"").arg(sha, QString::number(size, 16));
}

}  // namespace tarnwick::app
