/*
 * Checks the tick decision row by row, the rate meter over sequences of readings, and the core
 * controller client's traffic parsing and endpoint choice. The decision and parsing tests run
 * independent rows from a table. The meter tests share one meter between steps, so each expected
 * rate depends on the readings before it.
 */
#include "app/connection/fast_tick.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <limits>

#include "app/connection/core_controller_client.h"
#include "app/testing/key_echo_catalogue.h"

namespace tarnwick::app {
namespace {

using K = MsgKind;

TEST(FastTickDecisionTest, Table) {
  // With this catalogue, localized messages come out as their keys, which is why the rows expect
  // texts such as "vpnFastProxyHijacked".
  KeyEchoCatalogue echo(KeyEchoCatalogue::en);
  struct Case {
    const char* name;
    FastTickInput in;
    FastTickView out;
  };
  const QString gone = QStringLiteral("快速模式:内核意外退出");
  // Rows are filled by position, and the two structs differ in order: the input has kind, message,
  // proxyIsOurs, running, busy, status, stopAsked, ranBefore, while the view has unchanged,
  // status, message, logLine, kind. Reordering fields in the header can silently change what a row
  // means.
  const Case cases[] = {
      {"busy changes nothing",
       {K::connecting, "wait", true, false, true, "connecting", false, true},
       {true, "connecting", "wait", "", K::connecting}},
      {"running turns a connecting message into connected",
       {K::connecting, "wait", true, true, false, "connecting", false, false},
       {false, "connected", "connected", "", K::connected}},
      {"running keeps another message",
       {K::other, "switched", true, true, false, "connected", false, true},
       {false, "connected", "switched", "", K::other}},
      {"running with the proxy taken over",
       {K::connected, "ok", false, true, false, "connected", false, true},
       {false, "connected", "vpnFastProxyHijacked", "", K::proxyHijacked}},
      {"the proxy is ours again",
       {K::proxyHijacked, "hijacked", true, true, false, "connected", false, true},
       {false, "connected", "connected", "", K::connected}},
      {"a core that ran and went away unasked",
       {K::connected, "ok", true, false, false, "connected", false, true},
       {false, "disconnected", "vpnFastKernelGone", gone, K::failed}},
      {"a core stopped on request clears the connected message",
       {K::connected, "ok", true, false, false, "connected", true, true},
       {false, "disconnected", "", "", K::none}},
      {"a failure message stays while nothing runs",
       {K::failed, "failed", false, false, false, "disconnected", false, false},
       {false, "disconnected", "failed", "", K::failed}},
  };
  for (const Case& c : cases) EXPECT_EQ(fastTickDecision(c.in), c.out) << c.name;
}

TEST(TrafficRateMeterTest, RatesComeFromTheGrowthOfTheCounters) {
  using R = TrafficRateMeter::Rates;
  TrafficRateMeter meter;
  EXPECT_EQ(meter.add(1000, 5000, 10'000), std::nullopt) << "the first reading only sets the base";
  EXPECT_EQ(meter.add(3000, 9000, 11'000), (R{2000, 4000}));
  EXPECT_EQ(meter.add(3998, 9000, 11'333), (R{2996, 0})) << "integer division";
  // Up falls from 3998 to 100 while down still grows; one fallen counter withholds both rates.
  EXPECT_EQ(meter.add(100, 9500, 12'333), std::nullopt) << "a counter went down";
  EXPECT_EQ(meter.add(600, 10'500, 13'333), (R{500, 1000})) << "the fallen totals are the base";
  EXPECT_EQ(meter.add(700, 10'600, 13'333), std::nullopt) << "no time passed";
  meter.reset();
  EXPECT_EQ(meter.add(800, 10'700, 14'000), std::nullopt);
}

TEST(TrafficRateMeterTest, GrowthTooLargeToCountHasNoRate) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  TrafficRateMeter meter;
  meter.add(0, 0, 0);
  // The down counter's growth of 10 would fit, but a rate is given for both directions or not at
  // all.
  EXPECT_EQ(meter.add(kMax, 10, 1000), std::nullopt) << "times 1000 does not fit";
  meter.reset();
  meter.add(-kMax, 0, 0);
  EXPECT_EQ(meter.add(kMax, 0, 1000), std::nullopt) << "the difference does not fit";
  meter.reset();
  meter.add(0, 0, 0);
  // The largest growth that still fits: multiplied by 1000 it stays within kMax, and dividing by
  // 1000 ms gives the same number back.
  EXPECT_EQ(meter.add(kMax / 1000, 0, 1000), (TrafficRateMeter::Rates{kMax / 1000, 0}));
}

TEST(CoreControllerClientTest, TrafficBodiesAreReadLeniently) {
  struct Case {
    const char* body;
    std::optional<CtlTraffic> totals;
  };
  // An object without usable counters reads as zeros, while a body that is no object gives
  // nothing. A string under the first name falls through to the second, and 8.9 is cut to 8.
  const Case cases[] = {
      {R"({"upTotal":12,"downTotal":34})", CtlTraffic{12, 34}},
      {R"({"up":5,"down":6})", CtlTraffic{5, 6}},
      {R"({"upTotal":"x","up":7,"downTotal":8.9})", CtlTraffic{7, 8}},
      {R"({})", CtlTraffic{0, 0}},
      // A counter that does not fit in 64 bits is not given: the fallback
      // name, then 0, is read instead.
      {R"({"upTotal":9.3e18,"up":7,"downTotal":1e300,"down":3})", CtlTraffic{7, 3}},
      {R"({"upTotal":-1e19,"downTotal":18446744073709551615})", CtlTraffic{0, 0}},
      {R"({"upTotal":9223372036854775807,"downTotal":-9.2e18})",
       CtlTraffic{9223372036854775807, -9200000000000000000}},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readCtlTraffic(c.body), c.totals) << c.body;
}

TEST(CoreControllerClientTest, EachEndpointHasAFreePortAndAFreshSecret) {
  QString error;
  const auto a = pickCtlEndpoint(&error);
  const auto b = pickCtlEndpoint(&error);
  // Has to stop the test on failure, since both endpoints are dereferenced below.
  ASSERT_TRUE(a && b) << error.toStdString();
  EXPECT_GT(a->port, 0);
  EXPECT_EQ(a->secret.size(), 32);
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(a->secret).hasMatch());
  // Just the secrets must differ; nothing is asked of the two ports relative to each other.
  EXPECT_NE(a->secret, b->secret);
}

}  // namespace
}  // namespace tarnwick::app
