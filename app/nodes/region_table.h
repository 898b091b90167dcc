#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tarnwick::app {

// One place word of the region tables and the region it marks.
struct RegionKeyword {
  QString word;
  QString code;  // two upper-case letters
};

// The fixed data of region detection: the regions that have a flag picture,
// the place words that mark them, and the words and web-address endings that
// must not be mistaken for place words.
class RegionTable {
 public:
  // The 55 region codes with a flag picture, upper case.
  static const QStringList& flagCodes();
  static const QSet<QString>& flagCodeSet();

  // Chinese place words, matched anywhere in a name.
  static const QList<RegionKeyword>& chineseKeywords();
  // Upper-case Latin place words and codes, matched as whole words. The ISO
  // codes that are also common words or abbreviations (CN, ID, IN, IT, NO,
  // AT, BE, IS, GB) are left out on purpose; UK stands for GB.
  static const QList<RegionKeyword>& latinKeywords();

  // Mainland cities: a relay entry in one of them does not hide the landing
  // region behind it.
  static const QSet<QString>& mainlandCities();

  // Carrier names, blanked before matching so that 中国电信 on a Hong Kong
  // server does not read as mainland China.
  static const QStringList& carrierNames();

  // Top-level domains that tell a provider's web address from a name part
  // such as "HK.01": always an address (lower-cased), an address as written,
  // and an address only when written like one (lower-cased; includes every
  // two-letter Latin keyword).
  static const QSet<QString>& strongTlds();
  static const QSet<QString>& secondTlds();
  static const QSet<QString>& weakTlds();
};

}  // namespace tarnwick::app
