#pragma once
// The start-up sequence of the application module: the steps that run
// before the first frame, each bounded so that none can keep the window
// from opening, and the hook that routes the toolkit's error reports into
// the diagnostic log.
//
//   installErrorReportHook();
//   const BrandConfig config = co_await startUpConfig(host, StartUpSteps::standard());
//   engine.setRootView(new TarnwickApp(config, ...));   // the first frame
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/brand_config.h"

namespace tarnwick::app {

// One log line sink: DiagLog::add, or the early notes before the file log
// has its header.
using LogSink = std::function<void(const QString& line)>;

// Lines written before the file log's header; logged after "App 启动".
class EarlyNotes {
 public:
  static void add(const QString& line);
  // Hands the notes out and empties the list.
  static QStringList take();
  static LogSink sink();
  static void resetForTest();
};

namespace detail {
QString startupTimeoutLine(const QString& label, std::chrono::milliseconds limit);
QString startupFailureLine(const QString& label, std::exception_ptr error);
}  // namespace detail

// Runs `action` for at most `limit`; its result, or `fallback` after a
// time-out or a failure (a synchronous throw counts), with one line to
// `log`. Never throws. An abandoned action runs on and its result is dropped.
template <typename T>
QCoro::Task<T> startupStep(QString label, std::function<QCoro::Task<T>()> action, T fallback,
                           std::chrono::milliseconds limit, LogSink log) {
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    // Awaited by name: a temporary awaited inside a try block is
    // miscompiled by GCC 12.
    auto timed = withTimeout(action(), limit);
    value = co_await timed;
    if (!value) log(detail::startupTimeoutLine(label, limit));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log(detail::startupFailureLine(label, failure));
  co_return value ? std::move(*value) : std::move(fallback);
}

// The same for a step without a value; true when it finished in time.
QCoro::Task<bool> startupStep(QString label, std::function<QCoro::Task<>()> action,
                              std::chrono::milliseconds limit, LogSink log);

class VpnBridge;

// What the start-up asks of the runner ("bridge/vpn").
struct StartUpHost {
  std::function<QCoro::Task<QString>()> appVersion;
  std::function<QCoro::Task<bool>(QString mode)> setUrlTestMode;
  std::function<QCoro::Task<bool>(QStringList targets)> setUrlTestTargets;
  // The three through `vpn`, which must outlive the start-up.
  static StartUpHost over(VpnBridge& vpn);
};

// The steps' operations; standard() gives the real ones, tests replace some.
struct StartUpSteps {
  std::function<void()> installTrust;
  std::function<QCoro::Task<std::optional<QString>>()> checkPrefs;
  std::function<void(const QString& version)> logHeader;
  std::function<QCoro::Task<>()> loadPalette;
  std::function<QCoro::Task<QString>()> readLocale;
  // The asset with its remote copies, and the asset alone.
  std::function<QCoro::Task<BrandConfig>()> loadBrand;
  std::function<QCoro::Task<BrandConfig>()> loadLocal;
  static StartUpSteps standard();
};

inline constexpr std::chrono::milliseconds kVersionLimit{3'000};
inline constexpr std::chrono::milliseconds kPaletteLimit{5'000};
inline constexpr std::chrono::milliseconds kTierLimit{3'000};
inline constexpr std::chrono::milliseconds kLocaleLimit{5'000};
inline constexpr std::chrono::milliseconds kBrandInnerLimit{10'000};
inline constexpr std::chrono::milliseconds kBrandLimit{13'000};
inline constexpr std::chrono::milliseconds kLocalBrandLimit{3'000};

// The ordered steps before the first frame; the configuration to start
// with. A throw of the panel-address step leaves it.
QCoro::Task<BrandConfig> prepareBeforeRunApp(StartUpHost host, StartUpSteps steps);

// prepareBeforeRunApp guarded: when it throws, the rest is skipped and the
// asset alone (or every default) is used. Never throws.
QCoro::Task<BrandConfig> startUpConfig(StartUpHost host, StartUpSteps steps);

// Chains a message handler that writes critical and fatal reports to the
// diagnostic log before the previous handler runs; once per process. Qt
// reports on the thread where the error happened; the log takes a line
// from another thread on the application's thread (DiagLog::add).
void installErrorReportHook();

// The line the hook writes for a report of `type`, or none for types it
// leaves alone.
std::optional<QString> errorReportLine(QtMsgType type, const QString& message);

}  // namespace tarnwick::app
