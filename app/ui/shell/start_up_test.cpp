/*
 * Drives the start-up sequence with a scripted runner and replaceable steps, then checks the log
 * lines, the header, the configuration and the panel addresses it leaves behind. The fixture
 * resets the early notes, the version and the locale, which are process-wide and would leak from
 * test to test. A test takes quietSteps, replaces the step it wants to break and passes the result
 * to start, which runs startUpConfig to its end and lets spawned work finish. Waiting happens on
 * the fixture's clock, so limits can be checked to the millisecond. The last tests call
 * startupStep and errorReportLine directly.
 */
#include "app/ui/shell/start_up.h"

#include <gtest/gtest.h>

#include "app/connection/vpn_bridge.h"
#include "app/l10n/locale_notifier.h"
#include "app/net/brand_config_loader.h"
#include "app/net/net_client.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/logged_lines.h"
#include "app/testing/store_test_fixture.h"
#include "bridge/engine.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = BrandConfig::Json;

// An hour is far beyond the longest limit of 13 s, so a step built on this is abandoned and the
// empty configuration is not used.
QCoro::Task<BrandConfig> hangingBrand() {
  co_await scheduler().sleep(std::chrono::hours(1));
  co_return BrandConfig{};
}

class StartUpTest : public StoreFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the resets in between run while it
    // still stands.
    StoreFixture::SetUp();
    // Notes remain in the list when a sequence breaks off before taking them, and the next start
    // would log them as its own.
    EarlyNotes::resetForTest();
    resetAppVersionForTesting();
    localeNotifier().setValue(std::nullopt);
  }
  void TearDown() override {
    localeNotifier().setValue(std::nullopt);
    resetAppVersionForTesting();
    StoreFixture::TearDown();
  }

  // Steps that do nothing but record, with the brand asset `asset`.
  StartUpSteps quietSteps() {
    StartUpSteps s;
    s.installTrust = [] {};
    s.checkPrefs = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    s.logHeader = [this](const QString& version) { headers.append(version); };
    s.loadPalette = []() -> QCoro::Task<> { co_return; };
    s.readLocale = []() -> QCoro::Task<QString> { co_return QString(); };
    // Both loaders read the member `asset` when they are called, not when the steps are built, so
    // a test can change it up to the start.
    s.loadBrand = [this] { return BrandConfigLoader::loadWith(asset); };
    s.loadLocal = [this]() -> QCoro::Task<BrandConfig> {
      co_return BrandConfig::loadLocalWith(asset);
    };
    return s;
  }

  BrandConfig start(const StartUpSteps& steps) {
    BrandConfig config = run(startUpConfig(StartUpHost::over(vpn), steps));
    // The latency-test calls are spawned and not awaited, so their answers and log lines may come
    // after the configuration is returned.
    clock_.settle();
    return config;
  }

  // The engine is declared first because the runner and the bridge are both constructed from it,
  // and members are initialized in declaration order.
  bridge::Engine engine;
  FakeVpnHost runner{engine};
  VpnBridge vpn{engine.appMessenger()};
  std::optional<Json> asset = Json{{"appName", "Swapped"},
                                   {"airport", {{"apiBaseUrl", {"http://127.0.0.1:9"}},
                                                {"apiPrefix", "v9/portal"}}}};
  QStringList headers;
};

TEST_F(StartUpTest, EarlyFailuresAreLoggedAfterTheFirstLineInTheirOrder) {
  // The version is never answered, so its step runs into the 3000 ms limit, which gives the second
  // note below and the placeholder in the header.
  runner.script("appVersion", ScriptedAnswer::never());
  StartUpSteps steps = quietSteps();
  steps.installTrust = [] { throw std::runtime_error("no roots"); };
  steps.checkPrefs = []() -> QCoro::Task<std::optional<QString>> {
    co_return QStringLiteral("prefs moved aside");
  };
  start(steps);

  EXPECT_EQ(headers, QStringList{QStringLiteral("(版本还没算出来)")});
  // The preference note comes after the version note although its check ran first: it is held
  // apart from the early notes and logged behind them.
  EXPECT_EQ(loggedLines(),
            (QStringList{QStringLiteral("App 启动"),
                         QStringLiteral("挂随包根证书出错，只用系统证书库（与以前一样）：no roots"),
                         QStringLiteral("启动步骤「填版本号」超过 3000 毫秒没回，用默认值继续"),
                         QStringLiteral("prefs moved aside"),
                         QStringLiteral("机型分档: high((未初始化))")}));
  EXPECT_TRUE(EarlyNotes::take().isEmpty());
}

TEST_F(StartUpTest, AnsweredVersionGoesToTheHeaderAndTheBrandToThePanelClient) {
  StartUpSteps steps = quietSteps();
  steps.readLocale = []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); };
  const BrandConfig config = start(steps);

  EXPECT_EQ(headers, QStringList{QStringLiteral("1.0.4+6")});
  EXPECT_EQ(config.appName, QStringLiteral("Swapped"));
  EXPECT_EQ(AirportGateway::instance().bases(), config.apiBaseUrls);
  // The asset writes the prefix without a leading slash; the client reports it with one.
  EXPECT_EQ(PortalApi::prefix(), QStringLiteral("/v9/portal"));
  ASSERT_TRUE(localeNotifier().value());
  EXPECT_EQ(localeNotifier().value()->languageCode(), QStringLiteral("en"));
  // No latency-test keys: neither call and neither line.
  EXPECT_EQ(runner.count("setUrlTestMode") + runner.count("setUrlTestTargets"), 0);
  EXPECT_EQ(loggedLines(), (QStringList{QStringLiteral("App 启动"),
                                        QStringLiteral("机型分档: high((未初始化))")}));
}

TEST_F(StartUpTest, LatencyTestSettingsReportWhetherTheRunnerTookThem) {
  (*asset)["speedTestMode"] = "tcp";
  (*asset)["speedTestUrl"] = {"https://a.example/204", "https://b.example/204"};
  struct Case {
    std::optional<ScriptedAnswer> answer;
    QString mode, targets;
  };
  const Case cases[] = {
      {std::nullopt,  // this runner has neither method
       QStringLiteral("测速方式: ⚠️ 原生层没接这个方法,线上配的 tcp 没生效,用内核默认"),
       QStringLiteral("测速地址: ⚠️ 原生层没接这个方法,线上配的 2 条没生效,用内核默认")},
      {ScriptedAnswer::value(true), QStringLiteral("测速方式: 已下发线上配的 tcp"),
       QStringLiteral("测速地址: 已下发线上配的 2 条")},
  };
  // Both passes share one runner, so the case without the methods has to come first, before any
  // script is set on it.
  for (const Case& c : cases) {
    // Clears the previous pass's lines, and those of its start-up, before the next check.
    DiagLog::resetForTest();
    if (c.answer) {
      runner.script("setUrlTestMode", *c.answer);
      runner.script("setUrlTestTargets", *c.answer);
    }
    start(quietSteps());
    const QStringList lines = loggedLines();
    EXPECT_TRUE(lines.contains(c.mode)) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(c.targets)) << lines.join('\n').toStdString();
  }
}

TEST_F(StartUpTest, HangingBrandLoadFallsBackToTheAssetAloneThenToDefaults) {
  // The remote copies hang: after 10 s the asset alone.
  StartUpSteps steps = quietSteps();
  steps.loadBrand = [] { return hangingBrand(); };
  // The remote load is given up after 10 s and the asset answers within the 3 s that remain, so
  // the outer step still succeeds.
  EXPECT_EQ(start(steps).appName, QStringLiteral("Swapped"));
  EXPECT_TRUE(loggedLines().contains(QStringLiteral("配置加载超时(10s),先用【内置】配置启动")));

  // The asset hangs as well: the outer 13 s, then the asset step's 3 s, then
  // every default.
  DiagLog::resetForTest();
  steps.loadLocal = [] { return hangingBrand(); };
  const qint64 before = clock_.steadyMs();
  EXPECT_EQ(start(steps), BrandConfig::fallback());
  // 13,000 for the brand step plus 3,000 for the asset step. The inner 10 s lie within the 13, and
  // the other quiet steps take no time on this clock.
  EXPECT_EQ(clock_.steadyMs() - before, 16'000);
  const QStringList lines = loggedLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("启动步骤「读品牌配置」超过 13000 毫秒没回，用默认值继续")));
  EXPECT_TRUE(lines.contains(QStringLiteral("启动步骤「读内置配置」超过 3000 毫秒没回，用默认值继续")));
}

TEST_F(StartUpTest, AThrowOutsideTheGuardedStepsSkipsTheRestAndStartsWithTheAsset) {
  StartUpSteps steps = quietSteps();
  // The header is written outside startupStep, so this exception is not turned into a fallback but
  // ends the whole sequence.
  steps.logHeader = [](const QString&) { throw std::runtime_error("header broke"); };
  bool paletteRead = false;
  steps.loadPalette = [&paletteRead]() -> QCoro::Task<> {
    paletteRead = true;
    co_return;
  };
  const BrandConfig config = start(steps);
  EXPECT_EQ(config.appName, QStringLiteral("Swapped"));
  // The sequence never reached its own address step, so these come from the recovery in
  // startUpConfig.
  EXPECT_EQ(AirportGateway::instance().bases(), config.apiBaseUrls);
  EXPECT_FALSE(paletteRead);
  // The usual first line is missing because it is logged only after the header has been written.
  EXPECT_EQ(loggedLines(),
            QStringList{QStringLiteral("启动准备出错,剩下的准备跳过、先把界面打开: header broke")});
}

TEST_F(StartUpTest, GuardedStepsGiveTheirFallbackOnAnyFailure) {
  QStringList lines;
  const LogSink log = [&lines](const QString& line) { lines.append(line); };
  // A synchronous throw, a throw after a wait, and a step that never ends.
  const std::function<QCoro::Task<int>()> actions[] = {
      []() -> QCoro::Task<int> { throw std::runtime_error("at once"); },
      []() -> QCoro::Task<int> {
        co_await scheduler().sleep(10ms);
        throw std::runtime_error("later");
      },
      []() -> QCoro::Task<int> {
        co_await scheduler().sleep(std::chrono::hours(1));
        co_return 1;
      },
  };
  // The limit of 500 ms lies between the 10 ms and the hour: the second action gets to its
  // exception, while the third is cut off and its 1 gives way to the fallback 7.
  for (const auto& action : actions) {
    EXPECT_EQ(run(startupStep<int>(QStringLiteral("步"), action, 7, 500ms, log)), 7);
  }
  EXPECT_EQ(lines, (QStringList{QStringLiteral("启动步骤「步」出错，用默认值继续：at once"),
                                QStringLiteral("启动步骤「步」出错，用默认值继续：later"),
                                QStringLiteral("启动步骤「步」超过 500 毫秒没回，用默认值继续")}));
}

TEST(ErrorReportLine, OnlyCriticalAndFatalReportsAreLogged) {
  EXPECT_EQ(errorReportLine(QtCriticalMsg, QStringLiteral("boom")), QStringLiteral("QtCriticalMsg: boom"));
  EXPECT_EQ(errorReportLine(QtFatalMsg, QStringLiteral("boom")), QStringLiteral("QtFatalMsg: boom"));
  // A warning is the severity just below critical, so this marks the lower edge of what is logged.
  EXPECT_EQ(errorReportLine(QtWarningMsg, QStringLiteral("boom")), std::nullopt);
  EXPECT_EQ(errorReportLine(QtDebugMsg, QStringLiteral("boom")), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
