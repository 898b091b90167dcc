/*
 * Drives the loader from asset to finished configuration with scripted replies and virtual time,
 * so delays of seconds cost no real waiting. Each test scripts the transport, runs load() to its
 * end and compares the result with the asset's own values. The recorded requests and the
 * diagnostic log show which addresses were asked and which were skipped.
 */
#include "app/net/brand_config_loader.h"

#include <gtest/gtest.h>

#include "app/base/brand_envelope.h"
#include "app/base/diag_log.h"
#include "app/testing/test_printers.h"
#include "testing/fake_http_transport.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = BrandConfig::Json;

Json parse(const char* text) { return Json::parse(text); }

// load() with a remote copy, on virtual time.
class BrandLoadTest : public ::testing::Test {
 protected:
  // Takes the address list as JSON text. The appName "local" is the marker: a test that reads it
  // back knows that no remote name was merged in.
  static Json assetWith(const char* configUrls) {
    Json asset = parse(R"({"appName": "local", "airport": {"apiBaseUrl": ["https://a.example"]},
                          "updateDownload": {"sites": ["https://u.example"]}})");
    asset["configUrl"] = parse(configUrls);
    return asset;
  }
  BrandConfig load(const std::optional<Json>& asset) {
    return clock_.runUntilDone(BrandConfigLoader::loadWith(asset));
  }

  // Declared before http_, so the scheduler is constructed first and destroyed last.
  VirtualScheduler clock_;
  FakeHttpTransport http_;
};

TEST_F(BrandLoadTest, FirstObjectWinsAndMergesOverTheAsset) {
  // The 404 at 1 s takes pending from 3 to 2 and the race goes on; the object at 2 s wins, and the
  // one at 3 s finds the caller gone.
  http_.on("https://r1.example/brand", FakeHttpTransport::ok("not found", 404).after(1s));
  http_.on("https://r2.example/brand",
           FakeHttpTransport::ok(R"({"appName": "remote", "airport": {"apiBaseUrl":
               ["https://b.example"]}, "updateDownload": {"sites": ["https://evil.example"]}})")
               .after(2s));
  http_.on("https://r3.example/brand",
           FakeHttpTransport::ok(R"({"appName": "too late"})").after(3s));
  const BrandConfig c = load(assetWith(R"(["https://r1.example/brand", "https://r2.example/brand",
                         "https://r3.example/brand"])"));
  EXPECT_EQ(c.appName, "remote");
  // Bases are joined, the asset's first, while the remote appName replaces the local one.
  EXPECT_EQ(c.apiBaseUrls, (QStringList{"https://a.example", "https://b.example"}));
  // The remote copy names another download site, yet the asset's list must come through unchanged.
  EXPECT_EQ(c.updateDownload.sites, QStringList{"https://u.example"});
  ASSERT_EQ(http_.requests().size(), 3);
  for (const auto& r : http_.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.ownClient);
    EXPECT_EQ(r.connectTimeout, 3s);
    EXPECT_EQ(r.totalTimeout, 5s);
  }
  // The copy that came too late still arrives, and its fetch ends within
  // its time limit, leaving no frame behind.
  clock_.advance(3s);
}

// The envelope is undone on the way through fetchOne(), so a sealed body counts the same as plain
// JSON.
TEST_F(BrandLoadTest, EnvelopedRemoteCopyIsRead) {
  http_.on("https://r.example/brand",
           FakeHttpTransport::ok(BrandEnvelope::encode(R"({"appName": "sealed"})").toUtf8()));
  EXPECT_EQ(load(assetWith(R"(["https://r.example/brand"])")).appName, "sealed");
}

TEST_F(BrandLoadTest, UnusableRemoteCopiesLeaveTheAsset) {
  // The status 500 case carries a good object, so the status alone must rule it out. The slow
  // reply would come at 6 s, past the 5 s limits of both the exchange and the race.
  const struct {
    const char* name;
    FakeHttpTransport::Reply reply;
  } cases[] = {
      {"status 500 with an object", FakeHttpTransport::ok(R"({"appName": "x"})", 500)},
      {"a list", FakeHttpTransport::ok("[1]")},
      {"not JSON", FakeHttpTransport::ok("<html>")},
      {"bad UTF-8", FakeHttpTransport::ok("{\"appName\": \"\xC0\xAF\"}")},
      {"no answer", FakeHttpTransport::fail("connection refused")},
      {"too slow", FakeHttpTransport::ok(R"({"appName": "x"})").after(6s)},
      {"wrong shape", FakeHttpTransport::ok(R"({"airport": "x"})")},
  };
  for (const auto& c : cases) {
    http_.on("https://r.example/brand", c.reply);
    // Both the name and the bases are checked, since a half-applied copy could leave one of them
    // intact.
    const BrandConfig config = load(assetWith(R"(["https://r.example/brand"])"));
    EXPECT_EQ(config.appName, "local") << c.name;
    EXPECT_EQ(config.apiBaseUrls, QStringList{"https://a.example"}) << c.name;
  }
}

TEST_F(BrandLoadTest, PlainHttpCopiesAreNeverAsked) {
  DiagLog::resetForTest();
  // The wildcard would answer any request with "remote", so an address that slipped past the https
  // filter would show up in the name.
  http_.on("*", FakeHttpTransport::ok(R"({"appName": "remote"})"));
  // With all three addresses refused, fetchRemote() returns before it starts a race.
  EXPECT_EQ(load(assetWith(R"(["http://r.example/brand", "ftp://r.example/b", "junk"])")).appName,
            "local");
  EXPECT_TRUE(http_.requests().isEmpty());
  // The log line ends in the host alone, without scheme or path.
  const QString logged = DiagLog::lines().join('\n');
  EXPECT_TRUE(logged.contains("品牌配置: 远程配置只认 https,跳过 r.example"))
      << logged.toStdString();
  DiagLog::resetForTest();
  // A refused address drops out by itself: the https one beside it is still asked and wins.
  EXPECT_EQ(load(assetWith(R"(["http://r.example/brand", "https://s.example/brand"])")).appName,
            "remote");
  ASSERT_EQ(http_.requests().size(), 1);
  EXPECT_EQ(http_.requests()[0].url, "https://s.example/brand");
}

TEST_F(BrandLoadTest, WithoutAssetNothingIsFetched) {
  http_.on("*", FakeHttpTransport::ok(R"({"appName": "remote"})"));
  // Without an asset the fallback is returned as it is, and the empty request list shows that no
  // race was started.
  EXPECT_EQ(load(std::nullopt), BrandConfig::fallback());
  EXPECT_TRUE(http_.requests().isEmpty());
}

TEST_F(BrandLoadTest, WrongShapedAssetFailsTheLoad) {
  const Json asset = parse(R"({"appName": "x", "update": "1.0"})");
  // The asset is parsed outside the loader's try block, so the error reaches the caller instead of
  // turning into a fallback.
  EXPECT_THROW(load(asset), BrandConfigError);
}

}  // namespace
}  // namespace tarnwick::app
