/*
 * Checks that parsing accepts just the one quoted ETag form, brings it to its canonical spelling,
 * and gives nothing for near misses that differ in one respect each.
 */
#include "app/update/expected_file.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

// Mixed case, so that a test sees the digits lowered.
const QString kSha = QStringLiteral("0123456789abcdef0123456789ABCDEF");

TEST(ExpectedFileTest, ReadsStrongEtagsOfTheSiteForm) {
  // The outer spaces and the tab are trimmed; 00Ff reads as 255 and is written back as ff.
  const auto parsed = ExpectedFile::parse("  \"" + kSha + "-00Ff\"\t");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sha, kSha.toLower());
  EXPECT_EQ(parsed->size, 255);
  EXPECT_EQ(parsed->etag(), "\"" + kSha.toLower() + "-ff\"");
  EXPECT_EQ(ExpectedFile::parse(parsed->etag()), parsed);
  // Fifteen digits f are the largest size the pattern lets through, 2^60 - 1.
  EXPECT_EQ(ExpectedFile::parse("\"" + kSha + "-fffffffffffffff\"")->size, 0xfffffffffffffffLL);
}

TEST(ExpectedFileTest, RefusesEverythingElse) {
  const QString rejected[] = {
      kSha + "-ff",                          // no quotes
      "W/\"" + kSha + "-ff\"",               // weak
      "\"" + kSha.left(31) + "-ff\"",        // 31 digits
      "\"" + kSha + "0-ff\"",                // 33 digits
      "\"" + kSha + "-0\"",                  // size 0
      "\"" + kSha + "-000\"",                // size 0 with leading zeros
      "\"" + kSha + "-1000000000000000\"",  // 16 size digits
      "\"" + kSha + "-\"",                   // no size
      "\"" + kSha.left(31) + "g-ff\"",       // not hex
      "\"" + kSha + "-ff\" x",               // trailing text
      "",
  };
  for (const QString& text : rejected) EXPECT_FALSE(ExpectedFile::parse(text)) << text.toStdString();
  EXPECT_FALSE(ExpectedFile::parse(std::nullopt));
}

}  // namespace
}  // namespace tarnwick::app
