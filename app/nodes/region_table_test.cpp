/*
 * Checks the data behind RegionTable against itself: keywords, flag codes, weak web-address
 * endings and the bundled flag pictures must agree with one another. The tests share no state and
 * read the tables directly. Sizes are pinned as exact numbers, so adding or dropping an entry also
 * means changing the count here.
 */
#include "app/nodes/region_table.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "app/nodes/node_regions.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

TEST(RegionTableTest, KeywordsAreDistinctAndOnlyMarkFlagRegions) {
  EXPECT_EQ(RegionTable::flagCodes().size(), 55);
  EXPECT_EQ(RegionTable::flagCodeSet().size(), 55);
  EXPECT_EQ(RegionTable::chineseKeywords().size(), 238);
  EXPECT_EQ(RegionTable::latinKeywords().size(), 173);

  for (const auto* table : {&RegionTable::chineseKeywords(), &RegionTable::latinKeywords()}) {
    // Fresh for each table: a word may stand in both lists, but not twice in one, not even under
    // two different codes.
    QSet<QString> seen;
    for (const RegionKeyword& keyword : *table) {
      EXPECT_TRUE(RegionTable::flagCodeSet().contains(keyword.code)) << keyword.word.toStdString();
      EXPECT_FALSE(seen.contains(keyword.word)) << keyword.word.toStdString();
      seen.insert(keyword.word);
      EXPECT_EQ(keyword.word, keyword.word.trimmed());
    }
  }
  // Every region of the flag set has at least one place word.
  QSet<QString> named;
  for (const RegionKeyword& keyword : RegionTable::chineseKeywords()) named.insert(keyword.code);
  EXPECT_EQ(named, RegionTable::flagCodeSet());
}

TEST(RegionTableTest, CommonWordsAreNotLatinKeywords) {
  QSet<QString> latin;
  for (const RegionKeyword& keyword : RegionTable::latinKeywords()) {
    // With capitals guaranteed here, the lookups of "ID" or "IN" below cannot miss an entry
    // written in another case.
    EXPECT_EQ(keyword.word, keyword.word.toUpper());
    latin.insert(keyword.word);
  }
  for (const char* word : {"CN", "ID", "IN", "IT", "NO", "AT", "BE", "IS", "GB"}) {
    EXPECT_FALSE(latin.contains(QString::fromLatin1(word))) << word;
  }
  EXPECT_TRUE(latin.contains("UK"));
  // Every two-letter keyword is also a weak web-address ending.
  int twoLetter = 0;
  for (const QString& word : latin) {
    if (word.size() != 2) continue;
    ++twoLetter;
    EXPECT_TRUE(RegionTable::weakTlds().contains(word.toLower())) << word.toStdString();
  }
  // The loop above would also pass with no two-letter keyword at all; the count rules that out.
  EXPECT_EQ(twoLetter, 47);
}

TEST(RegionTableTest, EveryFlagCodeHasItsPicture) {
  for (const QString& code : RegionTable::flagCodes()) {
    // ASSERT ends the test at the first code without a flag, before a path is asked for it.
    ASSERT_TRUE(hasFlag(code));
    const QString path = QStringLiteral(":/") + flagAssetOf(code);
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    // A null image has the size 0 x 0, so a missing or unreadable picture fails this check as
    // well.
    EXPECT_EQ(image.size(), QSize(64, 48)) << path.toStdString();
  }
  // The opposite case: a path is still built for this code, but it must lead to no file.
  EXPECT_FALSE(QFile::exists(QStringLiteral(":/") + flagAssetOf("AQ")));
}

}  // namespace
}  // namespace tarnwick::app
