#pragma once

// The one reading of version texts the update uses everywhere: the panel's
// offer, the running build, the brand's release note and the packages left
// in the staging folder.
//
// Numeric groups: the text split at every run of non-digit characters,
// empty pieces dropped, each piece read as a number (one that cannot be
// read counts 0): "ver1.4.10" gives 1, 4, 10.

#include <QList>
#include <QString>

namespace tarnwick::app::update_version {

// The text carries the forced mark: "!" or the full-width "！", anywhere.
bool isForced(const QString& text);
// The text without its forced marks, trimmed.
QString versionOf(const QString& text);

QList<qint64> nums(const QString& text);
// `a` is newer than `b` by numeric groups, compared from the left, a
// missing group counting 0; equal groups throughout are not newer.
bool newer(const QString& a, const QString& b);
// The offer `version` is newer than the running build: a version that is a
// whole number is compared with the build code, any other by groups with
// the running version name.
bool isNewer(const QString& version, const QString& runningName, int runningCode);
// The numeric groups, joined by ".", are the same text (ver1.4.2 and 1.4.2
// are the same, 1.4 and 1.4.0 are not).
bool sameVersion(const QString& a, const QString& b);
// Digits and at least one further dotted group of digits, nothing else:
// the versions the in-app update can install.
bool installable(const QString& version);

}  // namespace tarnwick::app::update_version
