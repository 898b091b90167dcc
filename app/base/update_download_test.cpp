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

}  // namespace
}  // namespace tarnwick::app
