/*
 * Checks how UpdateDownload reads sites, slugs and a package size limit from JSON and builds
 * pinned download links from them. The parsing tests compare the fields fromJson fills, expecting
 * a bad entry to fall away without spoiling its neighbours. The link tests start from the section
 * twoSites parses, so they rest on the parsing rules too.
 */
#include "app/base/update_download.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

TEST(UpdateDownloadTest, NonObjectGivesEmptySection) {
  for (const Json& value :
       {Json(), Json("https://u.example"), Json::array({"https://u.example"}), Json(3)}) {
    EXPECT_EQ(UpdateDownload::fromJson(value), UpdateDownload{}) << value.dump();
  }
}

// The first entry must lose its blanks and both trailing slashes before repeats are sought; only
// then does the sixth entry count as a duplicate of it. An upper-case scheme is accepted and keeps
// its spelling.
TEST(UpdateDownloadTest, SitesKeepHttpsBasesOnceInOrder) {
  const auto section = UpdateDownload::fromJson(Json::parse(R"({"sites": [
      " https://b.example/dl// ", "https://a.example", 7, null, "http://plain.example",
      "https://b.example/dl", "ftp://f.example", "https://", "not a url", "",
      "HTTPS://Upper.example:8443/x/"
  ]})"));
  EXPECT_EQ(section.sites, (QStringList{"https://b.example/dl", "https://a.example",
                                        "HTTPS://Upper.example:8443/x"}));
  EXPECT_TRUE(section.slugs.isEmpty());
}

// Keys and values are expected trimmed, so " windows " is stored as "windows"; a blank key, an
// empty slug, a number, an inner space or a slash drops just that one entry.
TEST(UpdateDownloadTest, SlugsKeepValidEntries) {
  const auto section = UpdateDownload::fromJson(Json::parse(R"({
      "sites": "https://single.example",
      "slugs": {" windows ": " tarnwick-win_64 ", "linux": "has space", "mac": 5,
                "  ": "blank-key", "arm": "", "bsd": "a/b", "web": "ok"}
  })"));
  EXPECT_TRUE(section.sites.isEmpty());  // a single text is not a list here
  const QMap<QString, QString> expected{{"windows", "tarnwick-win_64"}, {"web", "ok"}};
  EXPECT_EQ(section.slugs, expected);
  EXPECT_TRUE(UpdateDownload::fromJson(Json::parse(R"({"slugs": ["windows"]})")).slugs.isEmpty());
}

TEST(UpdateDownloadTest, PackageSizeLimitIsAPositiveWholeNumberOrTheDefault) {
  constexpr qint64 kDefault = UpdateDownload::kDefaultMaxPackageBytes;
  EXPECT_EQ(kDefault, qint64(1) << 30);
  // 4294967296 is 2^32, so a 32-bit limit would fail here; 18446744073709551615 is 2^64 - 1, above
  // the largest qint64, and must give the default instead of wrapping to -1.
  const struct {
    const char* json;
    qint64 limit;
  } cases[] = {
      {R"({})", kDefault},
      {R"({"maxPackageBytes": 5000000})", 5000000},
      {R"({"maxPackageBytes": 4294967296})", qint64(1) << 32},
      {R"({"maxPackageBytes": 0})", kDefault},
      {R"({"maxPackageBytes": -1})", kDefault},
      {R"({"maxPackageBytes": 1.5})", kDefault},
      {R"({"maxPackageBytes": "1000"})", kDefault},
      {R"({"maxPackageBytes": 18446744073709551615})", kDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateDownload::fromJson(Json::parse(c.json)).maxPackageBytes, c.limit) << c.json;
  }
}

UpdateDownload twoSites() {
  return UpdateDownload::fromJson(Json::parse(R"({
      "sites": ["https://a.example", "https://b.example:8443/mirror/"],
      "slugs": {"windows": "tw-win"}})"));
}

TEST(UpdateDownloadTest, PinnedUrlsOnePerSiteOnlyForUsableVersions) {
  const auto section = twoSites();
  EXPECT_TRUE(section.supports("windows"));
  EXPECT_FALSE(section.supports("linux"));
  // A slug without any site is not enough for support.
  EXPECT_FALSE((UpdateDownload{{}, {{"windows", "x"}}}.supports("windows")));

  EXPECT_EQ(section.pinnedUrls("windows", " 1.5.0 "),
            (QList<QUrl>{QUrl("https://a.example/d/tw-win/v/1.5.0/windows"),
                         QUrl("https://b.example:8443/mirror/d/tw-win/v/1.5.0/windows")}));
  // The version becomes a path segment, so these must give no link at all; "../1" and "1/2" would
  // otherwise change the shape of the path.
  for (const char* version : {"", "1.", ".1", "1..2", "1.5.0-beta", "../1", "1/2", "v1"}) {
    EXPECT_TRUE(section.pinnedUrls("windows", version).isEmpty()) << version;
  }
  EXPECT_TRUE(section.pinnedUrls("linux", "1.5.0").isEmpty());
}

// Scheme, host and port of the panel may reach the link: the first case drops path, query and
// fragment, the fourth the user and password.
TEST(UpdateDownloadTest, PanelUrlTakesOnlyThePanelOrigin) {
  const auto section = twoSites();
  const struct {
    const char* panel;
    std::optional<QString> url;
  } cases[] = {
      {" https://Panel.example/api/v1?x=1#f ", "https://panel.example/d/tw-win/v/2.0/windows"},
      {"https://panel.example:9443/", "https://panel.example:9443/d/tw-win/v/2.0/windows"},
      {"HTTP://panel.example", "http://panel.example/d/tw-win/v/2.0/windows"},
      {"https://user:pw@panel.example/x", "https://panel.example/d/tw-win/v/2.0/windows"},
      {"ftp://panel.example", std::nullopt},
      {"https://", std::nullopt},
      {"panel.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = section.pinnedUrlOn(c.panel, "windows", "2.0");
    EXPECT_EQ(url ? std::optional(url->toString()) : std::nullopt, c.url) << c.panel;
  }
  EXPECT_FALSE(section.pinnedUrlOn("https://panel.example", "windows", "2.x"));
  EXPECT_FALSE(section.pinnedUrlOn("https://panel.example", "linux", "2.0"));
  // An http panel still gets a link above, so building a link and permitting its scheme are
  // separate checks.
  EXPECT_TRUE(updateSchemeAllowed("https"));
  EXPECT_FALSE(updateSchemeAllowed("http"));
}

}  // namespace
}  // namespace tarnwick::app
