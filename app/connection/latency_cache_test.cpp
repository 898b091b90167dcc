// The latency cache, its restore and write, the expiry of results and the
// drops of results whose machines changed, on virtual time.

#include "app/connection/latency_cache.h"

#include <gtest/gtest.h>

#include "app/connection/latency_round.h"
#include "app/net/share_link.h"
#include "app/nodes/kernel_config.h"
#include "app/testing/connection_fixture.h"
#include "app/testing/fake_core_runner.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr qint64 kMinute = 60'000;

class LatencyCacheTest : public ConnectionFixture {
 protected:
  void SetUp() override {
    ConnectionFixture::SetUp();
    DiagLog::setTestMode(true);
  }

  LatencyRound& make(const QList<ProxyNode>& list) {
    makeController(false);
    ctl_->setNodes(list, 0);
    latency_ = LatencyRound::create(ctl_, LatencyRoundDeps{clock_, core_, brand(false), {}});
    return *latency_;
  }

  QStringList tags() const { return ctl_->nodeTags(); }

  // Results for the first servers of the list, measured now.
  void measured(const QList<int>& ms) {
    Delays delays;
    for (int i = 0; i < ms.size(); ++i) delays.insert(tags()[i], ms[i]);
    latency_->setDelays(delays, latency_->delaysVersion());
  }

  // Tag -> fingerprint of the current list.
  QMap<QString, QString> fps() const {
    QMap<QString, QString> out;
    for (int i = 0; i < tags().size(); ++i) {
      out.insert(tags()[i], machineFp(ShareLink::connKeyOf(ctl_->nodes()[i].link)));
    }
    return out;
  }

  void later(qint64 ms) { clock_.setWall(clock_.wallMs() + ms); }

  std::shared_ptr<FakeCoreRunner> core_ = std::make_shared<FakeCoreRunner>();
  std::shared_ptr<LatencyRound> latency_;
};

const QList<ProxyNode> kThree = {node("A", "a.example"), node("B", "b.example"),
                                 node("C", "c.example")};

TEST(MachineFp, IsTheStartOfTheKeysSha256InLowerCaseHex) {
  // SHA-256 of "abc".
  EXPECT_EQ(machineFp(QStringLiteral("abc")), "ba7816bf8f01cfea414140de");
}

TEST_F(LatencyCacheTest, ParseKeepsOnlyFreshEntriesOfTheSameMachine) {
  make(kThree);
  const qint64 now = clock_.wallMs();
  const QMap<QString, QString> fp = fps();
  const QString a = tags()[0], b = tags()[1], c = tags()[2];
  const auto cache = [&](Json e, Json roundAt = nullptr, Json v = 1) {
    Json j = Json::object();
    j["v"] = v;
    j["roundAt"] = roundAt;
    j["e"] = e;
    return QString::fromStdString(j.dump());
  };
  const auto entry = [&](int ms, qint64 at, const QString& f) {
    return Json::array({ms, at, f.toStdString()});
  };

  // 29 minutes old and 61 s ahead against 31 minutes old and 60 s ahead.
  Json e = Json::object();
  e[a.toStdString()] = entry(120, now - 29 * kMinute, fp[a]);
  e[b.toStdString()] = entry(-7, now + 60'000, fp[b]);  // any failure reads as -1
  e[c.toStdString()] = entry(90, now - 31 * kMinute, fp[c]);
  auto parsed = parseLatencyCache(cache(e, now - kMinute), fp, now);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->delays, (QMap<QString, int>{{a, 120}, {b, -1}}));
  EXPECT_EQ(parsed->measuredAt.value(a), now - 29 * kMinute);
  EXPECT_EQ(parsed->roundAt, now - kMinute);

  e = Json::object();
  e[a.toStdString()] = entry(120, now + 61'000, fp[a]);               // too far ahead
  e[b.toStdString()] = entry(80, now, machineFp("another machine"));  // machine changed
  e[c.toStdString()] = Json::array({90, now});                        // too short
  e["gone"] = entry(50, now, fp[a]);                                  // not in the list
  parsed = parseLatencyCache(cache(e, now), fp, now);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->delays.isEmpty());
  EXPECT_FALSE(parsed->roundAt) << "no entry taken, no round time";

  // A delay beyond an int, or a time beyond 64 bits, is no integer of the
  // file's: the entry is skipped rather than held at an end or wrapped.
  e = Json::object();
  e[a.toStdString()] = Json::array({std::int64_t{1} << 32, now, fp[a].toStdString()});
  e[b.toStdString()] = Json::array({5, std::uint64_t{1} << 63, fp[b].toStdString()});
  e[c.toStdString()] = entry(70, now, fp[c]);
  parsed = parseLatencyCache(cache(e, std::uint64_t{1} << 63), fp, now);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->delays, (QMap<QString, int>{{c, 70}}));
  EXPECT_FALSE(parsed->roundAt);

  // Another version, or no cache at all, gives nothing.
  e = Json::object();
  e[a.toStdString()] = entry(120, now, fp[a]);
  EXPECT_FALSE(parseLatencyCache(cache(e, now, 2), fp, now));
  EXPECT_FALSE(parseLatencyCache(QStringLiteral("not json"), fp, now));
  EXPECT_FALSE(parseLatencyCache(QStringLiteral(R"({"v":1,"e":[]})"), fp, now));
}

TEST_F(LatencyCacheTest, AWrittenCacheRestoresOnceIntoEmptyResults) {
  LatencyRound& latency = make(kThree);
  measured({120, -1});
  latency.persistLatencyCache();
  clock_.settle();
  const Json stored = Json::parse(run(Store::getLatencyCache()).toStdString());
  EXPECT_EQ(stored["v"], 1);
  EXPECT_EQ(stored["roundAt"], clock_.wallMs());
  EXPECT_EQ(stored["e"].size(), 2u);

  // A new controller 29 minutes later, on the same list, takes them back once.
  later(29 * kMinute);
  const Delays before = latency.delays();
  LatencyRound& again = make(kThree);
  EXPECT_TRUE(run(again.restoreLatencyCacheOnce()));
  EXPECT_EQ(again.delays(), before);
  EXPECT_TRUE(loggedLines().contains("测速: 读回上次的 2 条成绩(30 分钟内、机器没换)"));
  again.setDelays({}, again.delaysVersion());
  EXPECT_FALSE(run(again.restoreLatencyCacheOnce())) << "never a second time";
  EXPECT_TRUE(again.delays().isEmpty());

  // Results already in memory are not overwritten, and the one try is spent.
  LatencyRound& busy = make(kThree);
  measured({50});
  EXPECT_FALSE(run(busy.restoreLatencyCacheOnce()));
  busy.setDelays({}, busy.delaysVersion());
  EXPECT_FALSE(run(busy.restoreLatencyCacheOnce()));

  // A server whose name now points at another machine stays empty.
  make({node("A", "a.example"), node("B", "elsewhere.example"), node("C", "c.example")});
  EXPECT_TRUE(run(latency_->restoreLatencyCacheOnce()));
  EXPECT_EQ(latency_->delays(), (Delays{{tags()[0], 120}}));
}

TEST_F(LatencyCacheTest, ResultsOfServersWhoseNamesBeginWithAByteOrderMarkRestore) {
  const QString bom(QChar(0xFEFF));
  const QList<ProxyNode> list = {node(bom + "A", "a.example"), node(bom + bom, "b.example")};
  LatencyRound& latency = make(list);
  measured({120, 80});
  latency.persistLatencyCache();
  clock_.settle();
  const Delays before = latency.delays();
  ASSERT_EQ(before.size(), 2);
  EXPECT_TRUE(before.contains(bom + "A"));

  LatencyRound& again = make(list);
  EXPECT_TRUE(run(again.restoreLatencyCacheOnce()));
  EXPECT_EQ(again.delays(), before);
}

TEST_F(LatencyCacheTest, NothingIsWrittenForAnotherAccountOrWithoutResults) {
  LatencyRound& latency = make(kThree);
  latency.persistLatencyCache();  // no results
  clock_.settle();
  EXPECT_EQ(run(Store::getLatencyCache()), "");

  measured({120});
  run(Store::clearAccountNodes());  // logout: the controller's account is gone
  latency.persistLatencyCache();
  clock_.settle();
  EXPECT_EQ(run(Store::getLatencyCache()), "");
}

TEST_F(LatencyCacheTest, ExpiryDropsEverythingNearlyAsOldOnceOneResultIsOverThirtyMinutes) {
  struct Case {
    const char* what;
    qint64 ageA, ageB;  // minutes x 10
    bool aStays, bStays;
  };
  const Case cases[] = {
      {"31 and 27 minutes: the old one goes", 310, 270, false, true},
      {"29 and 28.5 minutes: nothing yet", 290, 285, true, true},
      {"30.5 and 29.5 minutes: both go at once", 305, 295, false, false},
  };
  for (const Case& c : cases) {
    LatencyRound& latency = make(kThree);
    measured({100});
    later((c.ageA - c.ageB) * kMinute / 10);
    Delays both = latency.delays();
    both.insert(tags()[1], 200);
    latency.setDelays(both, latency.delaysVersion());  // A keeps its time, B is new
    later(c.ageB * kMinute / 10);

    latency.pruneExpiredLatency();
    EXPECT_EQ(latency.delays().contains(tags()[0]), c.aStays) << c.what;
    EXPECT_EQ(latency.delays().contains(tags()[1]), c.bStays) << c.what;
    EXPECT_EQ(latency.roundAt().has_value(), c.bStays) << c.what;
  }
}

TEST_F(LatencyCacheTest, ARefreshedListDropsResultsOfReplacedMachinesAndMovesTheVersion) {
  LatencyRound& latency = make(kThree);
  measured({100, 200});
  const QMap<QString, QString> old = latency.currentTagKeys();

  // The same list: nothing happens.
  latency.dropDelaysOfReplacedMachines(old);
  EXPECT_EQ(latency.delaysVersion(), 0);

  // B now names another machine, C (without result) too.
  ctl_->setNodes({node("A", "a.example"), node("B", "b2.example"), node("C", "c2.example")}, 0);
  latency.dropDelaysOfReplacedMachines(old);
  EXPECT_EQ(latency.delays(), (Delays{{tags()[0], 100}}));
  EXPECT_EQ(latency.delaysVersion(), 1);
  EXPECT_TRUE(loggedLines().contains("测速: 2 条线路换了机器,那几条的旧成绩已作废"));

  // Only C changes, and C has no result: the version still moves.
  const QMap<QString, QString> before = latency.currentTagKeys();
  ctl_->setNodes({node("A", "a.example"), node("B", "b2.example"), node("C", "c3.example")}, 0);
  latency.dropDelaysOfReplacedMachines(before);
  EXPECT_EQ(latency.delays().size(), 1);
  EXPECT_EQ(latency.delaysVersion(), 2);
}

TEST_F(LatencyCacheTest, AfterATunnelDropResultsOfServersTheRunningConfigurationKnewOtherwiseGo) {
  LatencyRound& latency = make(kThree);
  measured({100, 200});
  latency.dropDelaysOfChangedMachines();
  EXPECT_EQ(latency.delays().size(), 2) << "no running configuration known: nothing to compare";

  ctl_->noteRunningConfig();  // the tunnel was built from this list
  // The list changed under the connection: B is another machine now, D is new.
  ctl_->setNodes({node("A", "a.example"), node("B", "b2.example"), node("C", "c.example"),
                  node("D", "d.example")},
                 0);
  measured({100, 200, 300, 400});
  latency.dropDelaysOfChangedMachines();
  EXPECT_EQ(latency.delays(), (Delays{{tags()[0], 100}, {tags()[2], 300}, {tags()[3], 400}}));
  EXPECT_EQ(latency.delaysVersion(), 1);
  latency.dropDelaysOfChangedMachines();
  EXPECT_EQ(latency.delaysVersion(), 1) << "nothing more to drop";
}

}  // namespace
}  // namespace tarnwick::app
