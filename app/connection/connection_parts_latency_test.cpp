// The latency parts as the connection parts wire them: the node list's first
// load restores the cache, the tick lets results expire, and a selection, a
// disconnect or a latency round cancels retests. On virtual time with the scripted core.

#include <gtest/gtest.h>

#include "app/connection/connection_parts.h"
#include "app/connection/latency_cache.h"
#include "app/l10n/app_locale.h"
#include "app/net/share_link.h"
#include "app/nodes/kernel_config.h"
#include "app/testing/connection_fixture.h"
#include "app/testing/fake_core_runner.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class ConnectionPartsLatencyTest : public ConnectionFixture {
 protected:
  void TearDown() override {
    if (parts_.controller) parts_.controller->dispose();
    parts_ = {};
    ConnectionFixture::TearDown();
  }

  ConnectionParts parts_;
};

TEST_F(ConnectionPartsLatencyTest,
       TheFirstLoadRestoresTheCacheTheTickExpiresItAndASelectionEndsRetests) {
  DiagLog::setTestMode(true);
  const QList<ProxyNode> list = {node("A", "a.example"), node("B", "b.example")};
  storeNodes(list, 0);
  run(Store::setAutoFastest(false));
  const QString tagA = KernelConfig::tagsFor(list)[0];
  Json cache = Json::object();
  cache["v"] = 1;
  cache["roundAt"] = nullptr;
  cache["e"][tagA.toStdString()] =
      Json::array({120, clock_.wallMs() - 10 * 60'000,
                   machineFp(ShareLink::connKeyOf(list[0].link)).toStdString()});
  QCoro::waitFor(
      Store::saveLatencyCache(QString::fromStdString(cache.dump()), Store::accountEpoch()));

  const auto core = std::make_shared<FakeCoreRunner>();
  parts_ = ConnectionParts::create({clock_, vpn_, http_, brand(false)}, {}, {}, core);
  parts_.controller->start();
  clock_.settle();
  EXPECT_EQ(parts_.latency->delays(), (Delays{{tagA, 120}}));
  EXPECT_FALSE(parts_.pick->autoPickStarted()) << "the switch is off";

  // Selecting another server, or a disconnect, ends the retests.
  using Record = tarnwick::testing::TaskRecord<std::optional<QString>>;
  auto retest = std::make_shared<Record>();
  Record::start(parts_.retest->retestOne(1), retest);
  ASSERT_EQ(core->starts.size(), 1u);
  run(parts_.controller->select(1));
  ASSERT_TRUE(retest->finished);
  EXPECT_EQ(*retest->value, std::nullopt);
  EXPECT_TRUE(loggedLines().contains("单条测速: 作废 1 条 —— 切线路"));
  retest = std::make_shared<Record>();
  Record::start(parts_.retest->retestOne(1), retest);
  ASSERT_EQ(core->starts.size(), 2u);
  run(parts_.controller->disconnect());
  ASSERT_TRUE(retest->finished);
  EXPECT_TRUE(loggedLines().contains("单条测速: 作废 1 条 —— 断开"));

  clock_.advance(std::chrono::minutes(19));
  EXPECT_EQ(parts_.latency->delays().size(), 1) << "29 minutes old";
  clock_.advance(std::chrono::minutes(2));
  EXPECT_TRUE(parts_.latency->delays().isEmpty()) << "over 30 minutes: gone at a tick";

  // So does a latency round, before it starts its own core.
  retest = std::make_shared<Record>();
  Record::start(parts_.retest->retestOne(1), retest);
  ASSERT_EQ(core->starts.size(), 3u);
  auto round = std::make_shared<tarnwick::testing::TaskRecord<void>>();
  tarnwick::testing::TaskRecord<void>::start(parts_.latency->speedTest(), round);
  ASSERT_TRUE(retest->finished);
  EXPECT_TRUE(loggedLines().contains("单条测速: 作废 1 条 —— 整体测速开始"));
  clock_.settle();
  ASSERT_EQ(core->starts.size(), 4u);
  core->last().out(QStringLiteral(R"({"done":true})"));
  core->last().close();
  clock_.advance(1s);
  ASSERT_TRUE(round->finished);
}

// The pick's line under the connect card is read in the language on screen,
// and a server chosen by hand takes it away: it no longer says what is
// selected.
TEST_F(ConnectionPartsLatencyTest, ThePicksLineFollowsTheLanguageAndGoesAtAPickByHand) {
  const QList<ProxyNode> list = {node("A", "a.example"), node("B", "b.example")};
  storeNodes(list, 0);
  run(Store::setAutoFastest(true));
  const auto core = std::make_shared<FakeCoreRunner>();
  parts_ = ConnectionParts::create({clock_, vpn_, http_, brand(false)}, {}, {}, core);
  parts_.controller->start();
  clock_.settle();
  ASSERT_EQ(core->starts.size(), 1u);
  const QString tagB = KernelConfig::tagsFor(list)[1];
  core->last().out(QStringLiteral(R"({"node":"%1","delay":80})").arg(tagB));
  core->last().out(QStringLiteral(R"({"done":true})"));
  core->last().close();
  clock_.advance(1s);
  ASSERT_EQ(parts_.controller->selected(), 1);
  EXPECT_EQ(parts_.controller->message(), QStringLiteral("vpnAutoPickedFastest(80, B)"));

  setL(&lookupAppLoc(*localeFromTag(u"en")));
  EXPECT_EQ(parts_.controller->message(), QStringLiteral("Server automatically selected: B (80 ms)"));
  setL(&lookupAppLoc(*localeFromTag(u"de")));
  EXPECT_EQ(parts_.controller->message(), QStringLiteral("Server automatisch gewählt: B (80 ms)"));

  run(parts_.controller->select(0));
  EXPECT_EQ(parts_.controller->message(), QString());
}

// A round that measured nothing says why on the pick's line; the reason is
// read in the language on screen with the line, not kept in the one the
// round ended in.
TEST_F(ConnectionPartsLatencyTest, TheReasonForNoResultsFollowsTheLanguageOnScreen) {
  struct Case {
    const char* name;
    bool coreExists;
    std::function<QString(const AppLoc&, const QString& corePath)> reason;
  };
  const Case cases[] = {
      {"silent core", true, [](const AppLoc& l, const QString&) { return l.vpnSpeedTestZeroNoReason(); }},
      {"no core", false,
       [](const AppLoc& l, const QString& path) { return l.vpnKernelFileMissing(arg::Path{path}); }},
  };
  const QList<ProxyNode> list = {node("A", "a.example"), node("B", "b.example")};
  for (const Case& c : cases) {
    const AppLoc& zh = lookupAppLoc(*localeFromTag(u"zh"));
    const AppLoc& en = lookupAppLoc(*localeFromTag(u"en"));
    setL(&zh);
    storeNodes(list, 0);
    run(Store::setAutoFastest(true));
    const auto core = std::make_shared<FakeCoreRunner>();
    core->exists = c.coreExists;
    parts_ = ConnectionParts::create({clock_, vpn_, http_, brand(false)}, {}, {}, core);
    parts_.controller->start();
    clock_.settle();
    if (c.coreExists) {
      ASSERT_EQ(core->starts.size(), 1u) << c.name;
      core->last().out(QStringLiteral(R"({"done":true})"));
      core->last().close();
    }
    clock_.advance(1s);
    const QString path = core->corePath();
    EXPECT_EQ(parts_.controller->message(), zh.vpnNoDelayThisRoundWhy(arg::Reason{c.reason(zh, path)}))
        << c.name;
    setL(&en);
    EXPECT_EQ(parts_.controller->message(), en.vpnNoDelayThisRoundWhy(arg::Reason{c.reason(en, path)}))
        << c.name;
    parts_.controller->dispose();
    parts_ = {};
  }
}

}  // namespace
}  // namespace tarnwick::app
