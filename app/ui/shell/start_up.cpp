/*
 * Does the work that has to come before the first frame and still yields a configuration when a
 * step fails. prepareBeforeRunApp runs the steps in order: what goes wrong before the log has its
 * header is parked in EarlyNotes, then the header is written, the notes are flushed and later
 * steps log directly. startupStep turns a time-out or exception into a log line and a fallback,
 * and startUpConfig catches what escapes the sequence and starts with the built-in asset. Apart
 * from this, a Qt message handler copies critical and fatal reports to DiagLog and passes every
 * report on to the handler it replaced.
 */
#include "app/ui/shell/start_up.h"

#include <QtGlobal>
#include <atomic>
#include <utility>

#include "app/base/app_perf.h"
#include "app/base/diag_log.h"
#include "app/base/diag_log_file.h"
#include "app/base/prefs_file_guard.h"
#include "app/base/store.h"
#include "app/connection/vpn_bridge.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/locale_notifier.h"
#include "app/net/brand_config_loader.h"
#include "app/net/net_client.h"
#include "app/net/windows_tls_trust.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"
#include "app/ui/appearance.h"

namespace tarnwick::app {

namespace {

// Built on first use, so the list exists whenever the first note arrives. It has no lock, so notes
// belong on one thread.
QStringList& earlyNotes() {
  static QStringList notes;
  return notes;
}

const LogSink& diagSink() {
  static const LogSink sink = [](const QString& line) { DiagLog::add(line); };
  return sink;
}

QString tierName(DeviceTier tier) {
  switch (tier) {
    case DeviceTier::high: return QStringLiteral("high");
  }
  return QStringLiteral("high");
}

// The two latency-test settings go to the runner without waiting; only
// their answers are logged, later.
QCoro::Task<> sendUrlTestMode(StartUpHost host, QString mode) {
  // Host and mode are parameters by value because this coroutine is spawned and outlives the frame
  // that started it; references could dangle once it resumes here.
  const bool taken = co_await host.setUrlTestMode(mode);
  DiagLog::add(taken ? QStringLiteral("测速方式: 已下发线上配的 ") + mode
                     : QStringLiteral("测速方式: ⚠️ 原生层没接这个方法,线上配的 ") + mode +
                           QStringLiteral(" 没生效,用内核默认"));
}

QCoro::Task<> sendUrlTestTargets(StartUpHost host, QStringList urls) {
  const QString count = QString::number(urls.size());
  const bool taken = co_await host.setUrlTestTargets(urls);
  DiagLog::add(taken ? QStringLiteral("测速地址: 已下发线上配的 ") + count + QStringLiteral(" 条")
                     : QStringLiteral("测速地址: ⚠️ 原生层没接这个方法,线上配的 ") + count +
                           QStringLiteral(" 条没生效,用内核默认"));
}

// The brand step: the asset with its remote copies, or the asset alone when
// that takes longer than its inner limit.
QCoro::Task<std::optional<BrandConfig>> loadBrandStep(StartUpSteps steps) {
  auto timed = withTimeout(steps.loadBrand(), kBrandInnerLimit);
  std::optional<BrandConfig> loaded = co_await timed;
  // Empty means the inner limit passed. An exception from loadBrand is not caught here: it goes to
  // the startupStep around this coroutine, and the caller then loads the asset in a step of its
  // own.
  if (loaded) co_return loaded;
  DiagLog::add(QStringLiteral("配置加载超时(10s),先用【内置】配置启动"));
  // No separate limit applies here. The outer 13 s of kBrandLimit leave about 3 s after the 10 s
  // already spent.
  co_return co_await steps.loadLocal();
}

}  // namespace

void EarlyNotes::add(const QString& line) { earlyNotes().append(line); }

QStringList EarlyNotes::take() { return std::exchange(earlyNotes(), {}); }

LogSink EarlyNotes::sink() {
  return [](const QString& line) { add(line); };
}

void EarlyNotes::resetForTest() { earlyNotes().clear(); }

namespace detail {

QString startupTimeoutLine(const QString& label, std::chrono::milliseconds limit) {
  return QStringLiteral("启动步骤「") + label + QStringLiteral("」超过 ") +
         QString::number(limit.count()) + QStringLiteral(" 毫秒没回，用默认值继续");
}

QString startupFailureLine(const QString& label, std::exception_ptr error) {
  return QStringLiteral("启动步骤「") + label + QStringLiteral("」出错，用默认值继续：") +
         describeException(error);
}

}  // namespace detail

QCoro::Task<bool> startupStep(QString label, std::function<QCoro::Task<>()> action,
                              std::chrono::milliseconds limit, LogSink log) {
  std::exception_ptr failure;
  // Stays false after a time-out and after an exception alike, since a throw skips the assignment;
  // only the log line tells the two apart.
  bool inTime = false;
  try {
    auto timed = withTimeout(action(), limit);
    inTime = co_await timed;
    if (!inTime) log(detail::startupTimeoutLine(label, limit));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log(detail::startupFailureLine(label, failure));
  co_return inTime;
}

StartUpHost StartUpHost::over(VpnBridge& vpn) {
  StartUpHost host;
  // A coroutine of its own because it has to pick the name out of the answer; the two below simply
  // hand on the bridge's task.
  host.appVersion = [&vpn]() -> QCoro::Task<QString> { co_return (co_await vpn.appVersion()).name; };
  host.setUrlTestMode = [&vpn](QString mode) { return vpn.setUrlTestMode(std::move(mode)); };
  host.setUrlTestTargets = [&vpn](QStringList urls) {
    return vpn.setUrlTestTargets(std::move(urls));
  };
  return host;
}

StartUpSteps StartUpSteps::standard() {
  StartUpSteps steps;
  steps.installTrust = [] { WindowsTlsTrust::install(); };
  steps.checkPrefs = [] { return PrefsFileGuard::checkAndRepairOnThisPlatform(); };
  steps.logHeader = [](const QString& version) { DiagLogFile::header(version); };
  steps.loadPalette = [] { return app::loadPalette(); };
  steps.readLocale = [] { return Store::getLocale(); };
  steps.loadBrand = [] { return BrandConfigLoader::load(); };
  steps.loadLocal = [] { return BrandConfig::loadLocal(); };
  return steps;
}

// Version, palette, tier, language and configuration run through startupStep, so a failure there
// costs at most their limits, together 3 + 5 + 3 + 5 + 13 + 3 = 32 s. The preference check, the
// header and the panel addresses are called directly: an exception from one of them ends the
// sequence and lands in startUpConfig.
QCoro::Task<BrandConfig> prepareBeforeRunApp(StartUpHost host, StartUpSteps steps) {
  // 1. The built-in roots, before any request is made.
  try {
    steps.installTrust();
  } catch (...) {
    // Parked rather than logged, because the log has no header yet. The sequence goes on with the
    // system's certificates.
    EarlyNotes::add(QStringLiteral("挂随包根证书出错，只用系统证书库（与以前一样）：") +
                    describeException(std::current_exception()));
  }
  // 2. The preference file, before any preference is read.
  const std::optional<QString> prefsNote = co_await steps.checkPrefs();
  // 3. The version for the user agent and the log header.
  // Steps that capture are named first: GCC 12 destroys the captures of a
  // lambda made inside a co_await expression twice.
  const std::function<QCoro::Task<>()> versionStep = [host] {
    return initUserAgent(host.appVersion);
  };
  co_await startupStep(QStringLiteral("填版本号"), versionStep, kVersionLimit,
                       EarlyNotes::sink());
  // 4-6. The header, the first line, then what was noted before them.
  const QString version = appVersionName();
  // The version step returns nothing itself; its result is read back through appVersionName, which
  // is empty when the runner did not answer in time. The header then carries the placeholder.
  steps.logHeader(version.isEmpty() ? QStringLiteral("(版本还没算出来)") : version);
  DiagLog::add(QStringLiteral("App 启动"));
  for (const QString& note : EarlyNotes::take()) DiagLog::add(note);
  // Logged after the early notes, so it follows a note from the version step although the
  // preference check ran before that step.
  if (prefsNote) DiagLog::add(*prefsNote);
  // 7. The stored palette.
  co_await startupStep(QStringLiteral("读配色"), std::function<QCoro::Task<>()>(steps.loadPalette),
                       kPaletteLimit, diagSink());
  // 8. The device tier (fixed; the line says how it was chosen).
  co_await startupStep(
      QStringLiteral("机型分档"), std::function<QCoro::Task<>()>([]() -> QCoro::Task<> {
        DiagLog::add(QStringLiteral("机型分档: ") + tierName(AppPerf::tier()) +
                     QStringLiteral("((未初始化))"));
        // Makes the lambda a coroutine. Without a co_return in the body it would be an ordinary
        // function that returns no task.
        co_return;
      }),
      kTierLimit, diagSink());
  // 9. The stored language; empty follows the system.
  const QString localeTag = co_await startupStep<QString>(
      QStringLiteral("读语言设置"), steps.readLocale, QString(), kLocaleLimit, diagSink());
  // A time-out or failure yields the same empty tag as a setting never stored, so both continue
  // with the system's language.
  localeNotifier().setValue(localeFromTag(localeTag));
  // 10-11. The brand configuration.
  const std::function<QCoro::Task<std::optional<BrandConfig>>()> brandStep = [steps] {
    // The steps are copied into the coroutine's frame, because a load abandoned at the time-out
    // runs on and may still call steps.loadLocal after this function has moved on.
    return loadBrandStep(steps);
  };
  std::optional<BrandConfig> config = co_await startupStep<std::optional<BrandConfig>>(
      QStringLiteral("读品牌配置"), brandStep, std::nullopt, kBrandLimit, diagSink());
  // Still empty only when the brand step threw or passed its outer limit, as loadBrandStep itself
  // returns a configuration or throws. The last resort is BrandConfig::fallback(), so config holds
  // a value from here on.
  if (!config) {
    config = co_await startupStep<BrandConfig>(QStringLiteral("读内置配置"), steps.loadLocal,
                                               BrandConfig::fallback(), kLocalBrandLimit,
                                               diagSink());
  }
  // 12. The panel's addresses; a throw here leaves the sequence.
  PortalApi::setPrefix(config->apiPrefix);
  AirportGateway::instance().setBases(config->apiBaseUrls);
  // 13-14. The latency-test settings, not awaited.
  if (!config->speedTestMode.isEmpty()) {
    spawn(sendUrlTestMode(host, config->speedTestMode), QStringLiteral("setUrlTestMode"));
  }
  // An empty list sends nothing and logs nothing, as with an empty mode above.
  if (!config->speedTestUrls.isEmpty()) {
    spawn(sendUrlTestTargets(host, config->speedTestUrls), QStringLiteral("setUrlTestTargets"));
  }
  co_return std::move(*config);
}

QCoro::Task<BrandConfig> startUpConfig(StartUpHost host, StartUpSteps steps) {
  std::optional<BrandConfig> config;
  try {
    auto preparing = prepareBeforeRunApp(host, steps);
    config = co_await preparing;
  } catch (...) {
    DiagLog::add(QStringLiteral("启动准备出错,剩下的准备跳过、先把界面打开: ") +
                 describeException(std::current_exception()));
  }
  // The recovery stands below the handler because C++ does not allow co_await inside a catch
  // block; the empty optional carries the failure out.
  if (config) co_return std::move(*config);
  BrandConfig local = co_await startupStep<BrandConfig>(
      QStringLiteral("读内置配置"), steps.loadLocal, BrandConfig::fallback(), kLocalBrandLimit,
      diagSink());
  // The sequence may have stopped before it set the panel addresses or while setting them, so they
  // are set again from this configuration. A second failure is only logged, so that the window
  // still opens.
  try {
    PortalApi::setPrefix(local.apiPrefix);
    AirportGateway::instance().setBases(local.apiBaseUrls);
  } catch (...) {
    DiagLog::add(QStringLiteral("兜底时设置接口地址出错: ") +
                 describeException(std::current_exception()));
  }
  co_return local;
}

std::optional<QString> errorReportLine(QtMsgType type, const QString& message) {
  switch (type) {
    case QtCriticalMsg: return QStringLiteral("QtCriticalMsg: ") + message;
    case QtFatalMsg: return QStringLiteral("QtFatalMsg: ") + message;
    default: return std::nullopt;
  }
}

namespace {

QtMessageHandler& keptHandler() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void reportToDiagLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The log itself may report through Qt; such a report is not logged again.
  static thread_local bool inside = false;
  // The flag is per thread, so a report from another thread is still logged while this one is
  // busy. A nested report skips the log but still reaches the kept handler below.
  if (!inside) {
    inside = true;
    if (const auto line = errorReportLine(type, message)) DiagLog::add(*line);
    inside = false;
  }
  // Qt hands back its own default handler when none was installed before.
  if (QtMessageHandler kept = keptHandler()) kept(type, context, message);
}

}  // namespace

void installErrorReportHook() {
  static std::atomic<bool> installed{false};
  // exchange returns the previous value, so only the first caller goes on. A second installation
  // would get reportToDiagLog back as its predecessor, and the handler would then call itself
  // without end.
  if (installed.exchange(true)) return;
  keptHandler() = qInstallMessageHandler(&reportToDiagLog);
}

}  // namespace tarnwick::app
