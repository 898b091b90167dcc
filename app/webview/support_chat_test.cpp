#include "app/webview/support_chat.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <nlohmann/json.hpp>

#include "app/base/json_text.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

Json parsed(const QString& text) { return Json::parse(text.toStdString()); }

TEST(HostedChatUrl, CarriesTheWebsiteAndTheEmailWhenThereIsOne) {
  EXPECT_EQ(hostedChatUrl("chat.example", " a+b@x.example ", " w id ").toString(QUrl::FullyEncoded),
            "https://chat.example/chat/embed/?website_id=w+id&user_email=a%2Bb%40x.example");
  EXPECT_EQ(hostedChatUrl("chat.example:8443", "  ", "wid").toString(QUrl::FullyEncoded),
            "https://chat.example:8443/chat/embed/?website_id=wid");
}

TEST(SupportMeta, HasClientAndBrandAndTheAccountFactsWhenThereIsARecord) {
  EXPECT_EQ(supportMeta("ua/1", "Brand", std::nullopt),
            (SupportMeta{{"client", "ua/1"}, {"brand", "Brand"}}));

  AirportSession bare;
  const SupportMeta none = supportMeta("ua/1", "Brand", bare);
  EXPECT_EQ(none, (SupportMeta{{"client", "ua/1"},
                               {"brand", "Brand"},
                               {"plan", "无套餐"},
                               {"traffic_used", "0.00 GB"},
                               {"traffic_total", "0.00 GB"},
                               {"expire", "长期"}}));

  AirportSession full;
  full.planName = "Pro";
  full.used = 13260110479;  // 12.35 GiB
  full.total = 107374182400;
  const QDateTime expiry(QDate(2027, 3, 5), QTime(12, 0));
  full.expiredAt = expiry.toSecsSinceEpoch();
  const SupportMeta facts = supportMeta("ua/1", "Brand", full);
  ASSERT_EQ(facts.size(), 6);
  EXPECT_EQ(facts[2].second, "Pro");
  EXPECT_EQ(facts[3].second, "12.35 GB");
  EXPECT_EQ(facts[4].second, "100.00 GB");
  EXPECT_EQ(facts[5].second, "2027-03-05");
}

TEST(SupportFacts, NicknameIsTheEmailBeforeItsFirstAt) {
  EXPECT_EQ(supportNickname("ann@example.com"), "ann");
  EXPECT_EQ(supportNickname("no-at-sign"), "no-at-sign");
  EXPECT_EQ(supportNickname(""), "");
  EXPECT_EQ(supportNickname("a@b@c"), "a");
}

TEST(CrispPayload, TrimsAndNeverClosesTheScriptElement) {
  SupportFacts facts;
  facts.websiteId = " wid ";
  facts.greetBase = " https://greet.example// ";
  facts.email = "ann@example.com";
  facts.nickname = "ann";
  facts.meta = {{"client", "ua"}, {"brand", "</script><script>alert(1)</script>"}};

  const QString text = crispPayloadJson(facts, true);
  EXPECT_FALSE(text.contains("</")) << text.toStdString();
  const Json payload = parsed(text);
  EXPECT_EQ(payload.dump(),
            R"({"wid":"wid","base":"https://greet.example","email":"ann@example.com",)"
            R"("nickname":"ann","meta":{"client":"ua","brand":"</script><script>alert(1)</script>"},)"
            R"("reset":true})");

  // The script holds the payload as it is.
  EXPECT_TRUE(buildCrispInjectJs(facts, true).contains(text));
  EXPECT_FALSE(buildCrispInjectJs(facts, true).contains("</"));
}

}  // namespace
}  // namespace tarnwick::app
