#pragma once

// The one order for texts that end up in stored fingerprints and keys
// (node-list fingerprints, custom-rule fingerprints, connection keys):
// UTF-16 code unit by code unit, so a fingerprint written by one version
// compares equal in the next whatever the locale or the library's collation.

#include <QStringList>
#include <QStringView>
#include <algorithm>

namespace tarnwick::app {

inline bool codeUnitLess(QStringView a, QStringView b) {
  return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                      b.utf16() + b.size());
}

inline void sortByCodeUnits(QStringList& texts) {
  std::sort(texts.begin(), texts.end(),
            [](const QString& a, const QString& b) { return codeUnitLess(a, b); });
}

}  // namespace tarnwick::app
