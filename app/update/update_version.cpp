/*
 * Reads version texts and compares them. nums() does the parsing for both newer() and
 * sameVersion(), but newer() fills up the shorter list with zeros while sameVersion() does not.
 * For 1.4 and 1.4.0 neither is newer, and yet they are not the same version.
 */
#include "app/update/update_version.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace tarnwick::app::update_version {

namespace {

const QString kMarks = QStringLiteral("!\uFF01");

}  // namespace

bool isForced(const QString& text) {
  return text.contains(kMarks.at(0)) || text.contains(kMarks.at(1));
}

QString versionOf(const QString& text) {
  QString out = text;
  out.remove(kMarks.at(0));
  out.remove(kMarks.at(1));
  return out.trimmed();
}

QList<qint64> nums(const QString& text) {
  static const QRegularExpression nonDigits(QStringLiteral("[^0-9]+"));
  QList<qint64> out;
  for (const QString& piece : text.split(nonDigits, Qt::SkipEmptyParts)) {
    bool ok = false;
    const qint64 n = piece.toLongLong(&ok);
    // A number too large for 64 bits counts 0 and keeps its place, so the groups after it do not
    // move up.
    out.append(ok ? n : 0);
  }
  return out;
}

bool newer(const QString& a, const QString& b) {
  const QList<qint64> x = nums(a);
  const QList<qint64> y = nums(b);
  const qsizetype n = std::max(x.size(), y.size());
  for (qsizetype i = 0; i < n; ++i) {
    const qint64 p = i < x.size() ? x[i] : 0;
    const qint64 q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

bool isNewer(const QString& version, const QString& runningName, int runningCode) {
  bool whole = false;
  // A whole number too large for 64 bits fails here and is compared by groups instead.
  const qint64 code = version.toLongLong(&whole);
  if (whole) return runningCode < code;
  return newer(version, runningName);
}

bool sameVersion(const QString& a, const QString& b) {
  const auto joined = [](const QString& text) {
    QStringList parts;
    for (const qint64 n : nums(text)) parts.append(QString::number(n));
    return parts.join(u'.');
  };
  return joined(a) == joined(b);
}

bool installable(const QString& version) {
  // `\z` matches at the very end only; `$` would also accept "1.2" followed by a newline.
  static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)+\\z"));
  return pattern.match(version).hasMatch();
}

}  // namespace tarnwick::app::update_version
