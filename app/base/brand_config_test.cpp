/*
 * Checks how brand JSON becomes a BrandConfig: defaults, lenient reading of values, normalising of
 * prefixes and bases, merging of a remote copy over the asset, and the envelope form of the text.
 * Many tests are tables run through one loop, with the input streamed into the message so that a
 * failing row can be found. The merge tests for panel bases go on through fromJson, so they fix
 * the list a caller finally sees. One test reads the compiled-in asset, which therefore has to be
 * part of the test program.
 */
#include "app/base/brand_config.h"

#include <gtest/gtest.h>

#include "app/base/brand_envelope.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = BrandConfig::Json;

Json parse(const char* text) { return Json::parse(text); }

TEST(BrandConfigTest, EmptyObjectGivesEveryDefault) {
  const BrandConfig c = BrandConfig::fromJson(Json::object());
  // Compares every field, so it catches a field that fromJson changes although its key is absent.
  // It would pass whatever the defaults were; the literals below pin some of them.
  EXPECT_EQ(c, BrandConfig::fallback());
  EXPECT_EQ(c.appName, "枭舟");
  EXPECT_EQ(c.apiPrefix, "api/web");
  EXPECT_EQ(c.subRefreshAt, "04:00");
  EXPECT_EQ(c.aliveRefreshSeconds, 300);
  EXPECT_FALSE(c.airportMode());
  EXPECT_EQ(c.themeColorValue(), 0xFFA8321Fu);
}

TEST(BrandConfigTest, FromJsonReadsEveryField) {
  const BrandConfig c = BrandConfig::fromJson(parse(R"({
    "appName": "Brand", "themeColor": 5, "logoUrl": "https://l.example/logo.png",
    "airport": {"name": "Panel", "apiBaseUrl": " https://p.example/api/web/ ",
                "apiPrefix": "/api/client/"},
    "configUrl": ["https://c1.example", 7, "  ", "https://c2.example "],
    "crispId": " crisp ", "crispGreetBase": " https://g.example ", "crispHost": " chat.example ",
    "update": {"version": " 1.2.3 ", "note": " notes "},
    "websiteUrl": "https://w.example", "speedTestUrl": ["https://s.example"],
    "speedTestMode": " tcp ", "subRefreshAt": " 05:30 ", "aliveRefreshSeconds": " 600 ",
    "updateDownload": {"sites": ["https://u.example/"], "slugs": {"windows": "app"}}
  })"));
  EXPECT_EQ(c.appName, "Brand");
  // The JSON holds the number 5; text fields take its text form and do not check here whether it
  // is a colour.
  EXPECT_EQ(c.themeColor, "5");
  EXPECT_EQ(c.logoUrl, "https://l.example/logo.png");
  EXPECT_EQ(c.airportName, "Panel");
  EXPECT_EQ(c.apiPrefix, "api/client");
  // The base keeps "/api/web" because the prefix is api/client here.
  EXPECT_EQ(c.apiBaseUrls, QStringList{"https://p.example"});
  // The number 7 and the blank entry are dropped, and the trailing space of the last address is
  // trimmed.
  EXPECT_EQ(c.configUrls, (QStringList{"https://c1.example", "https://c2.example"}));
  EXPECT_EQ(c.crispId, "crisp");
  EXPECT_EQ(c.crispGreetBase, "https://g.example");
  EXPECT_EQ(c.crispHost, "chat.example");
  // A blank chat host keeps the default one.
  EXPECT_EQ(BrandConfig::fromJson(parse(R"({"crispHost": "  "})")).crispHost, BrandConfig{}.crispHost);
  EXPECT_EQ(c.updateVersion, "1.2.3");
  EXPECT_EQ(c.updateNote, "notes");
  EXPECT_EQ(c.websiteUrls, QStringList{"https://w.example"});
  EXPECT_EQ(c.speedTestUrls, QStringList{"https://s.example"});
  EXPECT_EQ(c.speedTestMode, "tcp");
  EXPECT_EQ(c.subRefreshAt, "05:30");
  // Given as padded text, which is trimmed before it is parsed as an integer.
  EXPECT_EQ(c.aliveRefreshSeconds, 600);
  EXPECT_EQ(c.updateDownload.sites, QStringList{"https://u.example"});
  EXPECT_TRUE(c.airportMode());
}

TEST(BrandConfigTest, NullCountsAsMissingAndWrongSectionsThrow) {
  // Covers both kinds of member: a null section reads as an empty one, and a null text keeps its
  // default.
  EXPECT_EQ(BrandConfig::fromJson(parse(R"({"airport": null, "update": null, "appName": null})")),
            BrandConfig::fallback());
  EXPECT_THROW(BrandConfig::fromJson(parse(R"({"airport": "https://p.example"})")),
               BrandConfigError);
  // An empty list is refused too, although it holds nothing: the shape counts, not the content.
  EXPECT_THROW(BrandConfig::fromJson(parse(R"({"update": []})")), BrandConfigError);
}

TEST(BrandConfigTest, AliveRefreshSeconds) {
  const struct {
    const char* json;
    // The field as fromJson stores it, before clamping. "-5" is a valid integer and stays -5,
    // while text that is no integer, or too large for 64 bits, gives 300.
    qint64 seconds;
    // The same value after clamping to 60..3600, so 10 and -5 both give 60.
    qint64 interval;
  } cases[] = {
      {R"({"aliveRefreshSeconds": 600})", 600, 600},
      {R"({"aliveRefreshSeconds": "600"})", 600, 600},
      {R"({"aliveRefreshSeconds": 10})", 10, 60},
      {R"({"aliveRefreshSeconds": 99999})", 99999, 3600},
      {R"({"aliveRefreshSeconds": "-5"})", -5, 60},
      {R"({"aliveRefreshSeconds": "ten"})", 300, 300},
      {R"({"aliveRefreshSeconds": 600.0})", 300, 300},  // "600.0" is no integer
      {R"({"aliveRefreshSeconds": "99999999999999999999"})", 300, 300},
  };
  for (const auto& c : cases) {
    const BrandConfig config = BrandConfig::fromJson(parse(c.json));
    EXPECT_EQ(config.aliveRefreshSeconds, c.seconds) << c.json;
    EXPECT_EQ(config.aliveRefreshInterval().count(), c.interval) << c.json;
  }
}

TEST(BrandConfigTest, SubRefreshMinuteOfDay) {
  const struct {
    QString text;
    // Minutes after midnight, so 23:59 gives 23 * 60 + 59 = 1439; empty where the text is refused.
    // The rows cover the limits 23 and 59, a third hour digit, text after the minute, a missing
    // number on either side, and digits outside ASCII. A full-width colon and ideographic spaces
    // are accepted.
    std::optional<int> minute;
  } cases[] = {
      {"04:00", 240}, {"4：30", 270}, {"04 : 05", 245}, {" 23:59 ", 1439},
      {"0:0", 0},     {"24:00", {}},  {"12:60", {}},    {"123:00", {}},
      {"4.30", {}},   {"", {}},       {"4:30pm", {}},   {"٤:٣٠", {}},
      {"4\u3000:\u300030", 270},   {":30", {}},   {"4:", {}},
  };
  for (const auto& c : cases) {
    BrandConfig config;
    config.subRefreshAt = c.text;
    EXPECT_EQ(config.subRefreshMinuteOfDay(), c.minute) << c.text.toStdString();
  }
}

TEST(BrandConfigTest, ThemeColorValue) {
  const struct {
    QString text;
    // Three digits are not a short form: "#fff" is the number 0x000FFF with opaque alpha. Eight
    // digits keep their own alpha, and of nine the first is lost. A sign or "0x" makes the text no
    // colour at all.
    quint32 argb;
  } cases[] = {
      {"#1E88E5", 0xFF1E88E5},  {"801E88E5", 0x801E88E5}, {" #fff ", 0xFF000FFF},
      {"##00ff00", 0xFF00FF00}, {"red", 0xFFA8321F},      {"", 0xFFA8321F},
      {"0x1E88E5", 0xFFA8321F}, {"-1E", 0xFFA8321F},      {"1FF00FF00", 0xFF00FF00},
  };
  for (const auto& c : cases) {
    BrandConfig config;
    config.themeColor = c.text;
    EXPECT_EQ(config.themeColorValue(), c.argb) << c.text.toStdString();
  }
}

TEST(BrandConfigTest, NormalizePrefix) {
  const struct {
    QString in;
    // Slashes at the ends are stripped however many there are, but a fault inside gives the
    // default for the whole prefix. Letters outside ASCII are such a fault, as the Cyrillic row
    // shows.
    QString out;
  } cases[] = {
      {"/api/client/", "api/client"},
      {"api/web", "api/web"},
      {" //api/v2// ", "api/v2"},
      {"", "api/web"},
      {"/", "api/web"},
      {"api/../admin", "api/web"},
      {"api//web", "api/web"},
      {"api/w eb", "api/web"},
      {"api?x=1", "api/web"},
      {"a_b-c/D9", "a_b-c/D9"},
      {"апи", "api/web"},
      // A line break inside is no prefix character, even before the end.
      {"api\n/", "api/web"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrandConfig::normalizePrefix(c.in), c.out) << c.in.toStdString();
  }
}

TEST(BrandConfigTest, NormalizeBase) {
  const struct {
    QString base;
    QString prefix;
    // What is left once one API path is cut, in any letter case. The rows with two API paths in a
    // row show that only the last goes, and "/api/web2" stays because the match has to reach the
    // end of the text. A base that is only an API path becomes empty.
    QString root;
  } cases[] = {
      {"https://p.example/api/web/", "api/web", "https://p.example"},
      {"https://p.example/API/V1", "api/web", "https://p.example"},
      {"https://p.example/Api/Web//", "api/web", "https://p.example"},
      {"https://p.example/api/client", "api/client", "https://p.example"},
      {"https://p.example/api/client/api/v1", "api/client", "https://p.example/api/client"},
      {"https://p.example/sub/", "api/web", "https://p.example/sub"},
      {"https://p.example/api/web2", "api/web", "https://p.example/api/web2"},
      {"  https://p.example  ", "api/web", "https://p.example"},
      {"   ", "api/web", ""},
      {"/api/web", "api/web", ""},
      {"https://p.example/api/web/api/v1", "api/client", "https://p.example/api/web"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrandConfig::normalizeBase(c.base, c.prefix), c.root) << c.base.toStdString();
  }
}

TEST(BrandConfigTest, UrlListsTakeTextOrListOfTexts) {
  EXPECT_EQ(BrandConfig::parsePlainUrls(Json(" https://one.example ")),
            QStringList{"https://one.example"});
  // Only the two non-blank strings survive; the number, the null and the object are skipped
  // without failing the list.
  EXPECT_EQ(BrandConfig::parsePlainUrls(parse(R"(["a", 1, null, " ", "b", {"c": 1}])")),
            (QStringList{"a", "b"}));
  // A value that is neither text nor list gives an empty list, not an error.
  EXPECT_TRUE(BrandConfig::parsePlainUrls(Json(5)).isEmpty());
  EXPECT_TRUE(BrandConfig::parsePlainUrls(Json::object()).isEmpty());
  // "/api/v1" is empty after normalising and is dropped, so the result is shorter than the input.
  EXPECT_EQ(
      BrandConfig::parseUrls(parse(R"(["https://a.example/api/web", "/api/v1", "x/"])"), "api/web"),
      (QStringList{"https://a.example", "x"}));
}

TEST(BrandConfigTest, MergeLaysObjectsOverKeyByKey) {
  // Covers each way two values can meet: a number gives way to an object, nested objects are
  // joined at both depths, and the list is replaced, not extended.
  const Json merged = BrandConfig::merge(
      parse(R"({"a": 1, "o": {"x": 1, "y": {"deep": 1}}, "l": [1, 2]})"),
      parse(R"({"b": 2, "o": {"y": {"deeper": 2}, "z": 3}, "l": [3], "a": {"now": "object"}})"));
  // ordered_json compares members in order, so this also fixes the order: keys of the base keep
  // their places and the new "b" comes last.
  EXPECT_EQ(merged, parse(R"({"a": {"now": "object"}, "o": {"x": 1, "y": {"deep": 1, "deeper": 2},
                              "z": 3}, "l": [3], "b": 2})"));
}

TEST(BrandConfigTest, MergeWithBasesKeepsTheAssetsBasesFirst) {
  const struct {
    const char* local;
    const char* remote;
    QStringList bases;
  } cases[] = {
      {R"({"airport": {"apiBaseUrl": ["https://a.example", "https://b.example"]}})",
       R"({"airport": {"apiBaseUrl": ["https://c.example", "https://a.example/api/web/"]}})",
       {"https://a.example", "https://b.example", "https://c.example"}},
      {R"({"airport": {"name": "x"}})",
       R"({"airport": {"apiBaseUrl": ["https://c.example", "https://a.example"]}})",
       {"https://c.example", "https://a.example"}},
      {R"({"airport": {"apiBaseUrl": "https://a.example"}})",
       R"({"appName": "remote"})",
       {"https://a.example"}},
      // The remote prefix decides how both lists are read.
      {R"({"airport": {"apiBaseUrl": ["https://a.example/api/client"]}})",
       R"({"airport": {"apiPrefix": "api/client", "apiBaseUrl": "https://c.example/api/client"}})",
       {"https://a.example", "https://c.example"}},
      {R"({"airport": {"apiBaseUrl": ["https://a.example"]}})",
       R"({"airport": {"apiBaseUrl": ["https://c.example", "https://c.example"]}})",
       {"https://a.example", "https://c.example"}},
  };
  for (const auto& c : cases) {
    const BrandConfig merged =
        BrandConfig::fromJson(BrandConfig::mergeWithBases(parse(c.local), parse(c.remote)));
    EXPECT_EQ(merged.apiBaseUrls, c.bases) << c.local << " + " << c.remote;
  }
}

TEST(BrandConfigTest, MergeWithBasesTakesUpdateSitesAndPaymentAppsOnlyFromTheAsset) {
  const Json remote = parse(R"({"appName": "remote",
      "updateDownload": {"sites": ["https://evil.example"], "slugs": {"windows": "x"}},
      "paymentAppSchemes": ["evil"]})");
  const Json withSites = BrandConfig::mergeWithBases(
      parse(R"({"updateDownload": {"sites": ["https://u.example"]},
                "paymentAppSchemes": "alipays"})"),
      remote);
  // The asset's object is kept whole, not merged: the remote "slugs" would show up here otherwise.
  EXPECT_EQ(withSites["updateDownload"], parse(R"({"sites": ["https://u.example"]})"));
  // Still the bare text, since mergeWithBases copies the asset's value as it is and fromJson turns
  // it into a list later.
  EXPECT_EQ(withSites["paymentAppSchemes"], "alipays");
  EXPECT_EQ(withSites["appName"], "remote");
  // The asset names neither key, so the remote values have to vanish rather than fill the gap.
  const Json bare = BrandConfig::mergeWithBases(parse(R"({"appName": "a"})"), remote);
  EXPECT_FALSE(bare.contains("updateDownload"));
  EXPECT_FALSE(bare.contains("paymentAppSchemes"));
}

TEST(BrandConfigTest, PaymentAppSchemesAreLowerCaseNamesWithoutColon) {
  EXPECT_TRUE(BrandConfig::fromJson(parse("{}")).paymentAppSchemes.isEmpty());
  EXPECT_EQ(BrandConfig::fromJson(
                parse(R"({"paymentAppSchemes": [" Alipays:// ", "weixin:", "alipays", "", 5]})"))
                .paymentAppSchemes,
            (QStringList{"alipays", "weixin"}));
}

TEST(BrandConfigTest, MergeWithBasesRefusesAWrongAirport) {
  // The remote 5 replaces the asset's object in the plain merge, so the shape check on the merged
  // copy throws.
  EXPECT_THROW(BrandConfig::mergeWithBases(parse(R"({"airport": {"apiBaseUrl": "https://a.x"}})"),
                                           parse(R"({"airport": 5})")),
               BrandConfigError);
}

TEST(BrandConfigTest, ParseTextTakesPlainJsonAndEnvelopes) {
  const QString json = QStringLiteral(R"({"appName": "信封"})");
  const QString envelope = BrandEnvelope::encode(json);
  EXPECT_TRUE(envelope.startsWith("VXCFG1."));
  // mid(7) cuts off the seven characters of "VXCFG1.", so the list also holds a payload without
  // its marker and one with spaces after it.
  for (const QString& text : {json, "  " + json + "\n", envelope, " " + envelope + " ",
                              envelope.mid(7), QStringLiteral("VXCFG1.  ") + envelope.mid(7)}) {
    const auto parsed = BrandConfig::parseText(text);
    ASSERT_TRUE(parsed) << text.toStdString();
    EXPECT_EQ(BrandConfig::fromJson(*parsed).appName, "信封");
  }
  // Valid JSON, but a list: parseText accepts only an object.
  EXPECT_FALSE(BrandConfig::parseText(QStringLiteral("[1, 2]")));
  // decode gives this text back unopened, and it then fails as JSON.
  EXPECT_FALSE(BrandConfig::parseText(QStringLiteral("VXCFG1.not base64!")));
}

TEST(BrandEnvelopeTest, DecodeGivesBackWhatDoesNotOpen) {
  EXPECT_EQ(BrandEnvelope::key().size(), BrandEnvelope::kKeyLength);
  // The outer spaces are trimmed even when the payload does not open; the marker stays.
  EXPECT_EQ(BrandEnvelope::decode("  VXCFG1.@@@@  "), "VXCFG1.@@@@");
  // Valid base64 whose bytes do not become strict UTF-8 under the key.
  QByteArray bytes = BrandEnvelope::key().left(2);
  bytes[0] = static_cast<char>(bytes[0] ^ 0xC0);  // an overlong lead byte
  // 0xC0 0x80 is an overlong coding of U+0000, which strict UTF-8 forbids.
  bytes[1] = static_cast<char>(bytes[1] ^ 0x80);
  const QString bad = QStringLiteral("VXCFG1.") + QString::fromLatin1(bytes.toBase64());
  EXPECT_EQ(BrandEnvelope::decode(bad), bad);
  // Both base64 alphabets open.
  QString json = QStringLiteral(R"({"k": ")");
  // Runs through 90 characters from '!' on, quotes and backslash included. That does no harm, as
  // the result is only compared as text and not parsed.
  for (int i = 0; i < 200; ++i) json += QChar(u'!' + i % 90);
  json += QStringLiteral(R"("})");
  QString urlSafe = BrandEnvelope::encode(json);
  // Without a '+' or '/' the replacement below would change nothing, and the second alphabet would
  // go untested.
  ASSERT_TRUE(urlSafe.contains('+') || urlSafe.contains('/'));
  urlSafe.replace('+', '-').replace('/', '_');
  EXPECT_EQ(BrandEnvelope::decode(urlSafe), json);
}

TEST(BrandConfigTest, ShippedAssetIsTheLoopbackDemoBrand) {
  const auto raw = BrandConfig::localRaw();
  ASSERT_TRUE(raw);
  const BrandConfig c = QCoro::waitFor(BrandConfig::loadLocal());
  EXPECT_TRUE(c.airportMode());
  // Ties the shipped asset to loopback: a build with real panel addresses in it fails here.
  for (const auto& base : c.apiBaseUrls) EXPECT_TRUE(base.startsWith("http://127.0.0.1:"));
  EXPECT_TRUE(c.configUrls.isEmpty());
  EXPECT_EQ(c, BrandConfig::fromJson(*raw));
}

TEST(BrandConfigTest, LoadLocalWithFallsBackOnAWrongShapedOrMissingAsset) {
  // "appName" is valid, but the text in "update" makes fromJson throw, so the result has the
  // default name and not "x".
  const Json asset = parse(R"({"appName": "x", "update": "1.0"})");
  EXPECT_EQ(BrandConfig::loadLocalWith(asset), BrandConfig::fallback());
  EXPECT_EQ(BrandConfig::loadLocalWith(std::nullopt), BrandConfig::fallback());
}

}  // namespace
}  // namespace tarnwick::app
