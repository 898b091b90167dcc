/*
 * Exercises the licence registry through its public calls: what the bundled data registers,
 * whether that list matches the embedded licence files, and how lazily sources are asked. The
 * registry is process-wide, so the fixture empties it around each test.
 */
#include "app/base/license_registry.h"

#include <gtest/gtest.h>

#include <QDir>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

// Resetting also clears the mark that the bundled licences were registered, so a test can register
// them afresh whatever ran before it.
class LicenseRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { LicenseRegistry::resetForTest(); }
  void TearDown() override { LicenseRegistry::resetForTest(); }

  static QList<LicenseEntry> readAll() {
    QList<LicenseEntry> entries;
    LicenseRegistry::read([&](const LicenseEntry& entry) {
      entries.append(entry);
      return true;
    });
    return entries;
  }
};

TEST_F(LicenseRegistryTest, BundledDataLicencesInOrderWithTheirFullText) {
  registerAssetLicenses();
  registerAssetLicenses();  // once per process, however often it is called
  const QList<LicenseEntry> entries = readAll();
  // A second registration that took effect would give eight entries here.
  ASSERT_EQ(entries.size(), 4);
  EXPECT_EQ(entries[0].packages, QStringList{"flag-icons"});
  EXPECT_TRUE(entries[0].text.startsWith("The MIT License (MIT)\n"));
  EXPECT_TRUE(entries[0].text.contains("Copyright (c) 2013 Panayiotis Lipiridis"));
  EXPECT_EQ(entries[1].packages, QStringList{"IPFire Location database"});
  EXPECT_TRUE(entries[1].text.contains("Attribution-ShareAlike 4.0 International"));
  EXPECT_TRUE(entries[1].text.contains("geoip-r1-cn.txt"));
  EXPECT_EQ(entries[2].packages, QStringList{"Lucide"});
  EXPECT_TRUE(entries[2].text.startsWith("ISC License"));
  EXPECT_EQ(entries[3].packages, QStringList{"Noto Serif CJK"});
  EXPECT_TRUE(entries[3].text.contains("SIL OPEN FONT LICENSE Version 1.1"));
}

TEST_F(LicenseRegistryTest, EveryLicenceAssetIsRegistered) {
  QStringList registered;
  for (const AssetLicense& license : assetLicenses()) registered.append(license.fileName);
  // The directory listing comes sorted by name, so the registered names are sorted as well.
  // Equality works both ways: a file without an entry fails, and so does an entry without a file.
  registered.sort();
  EXPECT_EQ(QDir(QStringLiteral(":/assets/licenses")).entryList(QDir::Files, QDir::Name),
            registered);
}

TEST_F(LicenseRegistryTest, EntriesLoadOnlyWhenReached) {
  QList<int> asked;
  // The source holds a reference to a local of this test and stays registered until TearDown,
  // which drops it without calling it.
  LicenseRegistry::addSource([&](int index) -> std::optional<LicenseEntry> {
    asked.append(index);
    if (index >= 3) return std::nullopt;
    return LicenseEntry{{QStringLiteral("p%1").arg(index)}, QStringLiteral("text")};
  });
  // Nothing is loaded before someone reads.
  EXPECT_TRUE(asked.isEmpty());
  int seen = 0;
  // The visitor returns true for the first entry and false for the second, so index 2 is never
  // requested.
  LicenseRegistry::read([&](const LicenseEntry&) { return ++seen < 2; });
  EXPECT_EQ(asked, QList<int>({0, 1}));
  asked.clear();
  EXPECT_EQ(readAll().size(), 3);
  // A new read starts again at index 0 and keeps no earlier entries; the request for 3 is the one
  // that ends the source.
  EXPECT_EQ(asked, QList<int>({0, 1, 2, 3}));
}

}  // namespace
}  // namespace tarnwick::app
