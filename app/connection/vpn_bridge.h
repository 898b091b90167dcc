#pragma once

// The application's client of "bridge/vpn": start and stop of the tunnel
// and of fast mode, status, exit causes and traffic, rule-set files and a
// few diagnostic and settings questions, all answered by the runner.
//
// With one exception no operation throws: a failed call, a method the
// runner lacks, a null reply and a reply of the wrong type each come back
// as the operation's fixed default. The exception is start(), whose failure
// carries the runner's native failure code to the caller.
//
// The client also remembers whether the last thing the application asked
// for was a stop, so a tunnel that goes down right after one is not taken
// for a drop. One instance per process, made by the composition root.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/async/lifetime_guard.h"
#include "app/base/channel_call.h"
#include "app/connection/native_exit.h"
#include "bridge/binary_messenger.h"
#include "bridge/method_channel.h"
#include "bridge/method_reply.h"

namespace tarnwick::app {

// The runner refused "start": its native failure code and message.
class PlatformCallError : public std::runtime_error {
 public:
  PlatformCallError(QString code, QString message);
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  QString code_;
  QString message_;
};

// "start" did not reach a runner that answers it (no such method, nobody
// listening on the channel).
class ChannelCallError : public std::runtime_error {
 public:
  explicit ChannelCallError(const QString& text);
};

// The result of switching fast mode on or off.
struct FastModeResult {
  bool ok = false;
  QString code;
  QString detail;
  int port = 0;
  bool operator==(const FastModeResult&) const = default;
};

// The runner's fast-mode status; all false and empty when it could not be read.
struct FastModeStatus {
  bool running = false;
  int port = 0;
  bool proxyIsOurs = false;
  bool known = false;  // the reply carried "running"
  QString exitKind;    // "killed", "crashed", "asked" or empty
  bool operator==(const FastModeStatus&) const = default;
};

// Traffic in bytes per second.
struct VpnStats {
  qint64 down = 0;
  qint64 up = 0;
  bool operator==(const VpnStats&) const = default;
};

struct AppVersion {
  int code = 0;  // build number
  QString name;
  bool operator==(const AppVersion&) const = default;
};

class VpnBridge {
 public:
  static constexpr std::chrono::milliseconds kDownWait{8000};
  static constexpr std::chrono::milliseconds kDownPoll{200};
  static constexpr std::chrono::milliseconds kRecentStop{15000};

  explicit VpnBridge(bridge::BinaryMessenger& messenger);
  VpnBridge(const VpnBridge&) = delete;
  VpnBridge& operator=(const VpnBridge&) = delete;

  // Asks the runner to start the tunnel with `config`. Throws
  // PlatformCallError when the runner refuses, ChannelCallError when the
  // call does not reach it. An accepted start does not mean the tunnel is up.
  QCoro::Task<> start(QString config);
  // The same, marked as an automatic start ("auto" and "noInstall").
  QCoro::Task<> startAuto(QString config);
  QCoro::Task<bool> stop();
  // "connected", "connecting", "disconnecting", "disconnected", or nothing.
  QCoro::Task<std::optional<QString>> status();
  // Asks "status" every 200 ms until it reads "disconnected" (true) or 8 s
  // have passed (false).
  QCoro::Task<bool> waitUntilDown();
  // "ok" when done; "err" or "err:" and the failure otherwise.
  QCoro::Task<QString> switchNode(QString tag);
  QCoro::Task<std::optional<QString>> setMode(QString mode);
  QCoro::Task<VpnStats> stats();
  QCoro::Task<> stopMonitors();
  QCoro::Task<QString> lastError();
  QCoro::Task<NativeExit> lastExit();
  QCoro::Task<FastModeResult> fastModeEnable(QString config);
  QCoro::Task<FastModeResult> fastModeDisable();
  QCoro::Task<FastModeStatus> fastModeStatus();
  QCoro::Task<QStringList> detectNetworkConflicts();
  // Always a JSON object; empty on any failure.
  QCoro::Task<nlohmann::ordered_json> urlTestReasons();
  QCoro::Task<> urlTestOneCancel();
  QCoro::Task<QString> rulesetDir();
  QCoro::Task<> writeRuleSet(QString name, QByteArray bytes);
  QCoro::Task<bool> setClockOffsetMs(qint64 ms);
  QCoro::Task<bool> setUrlTestTargets(QStringList targets);
  QCoro::Task<bool> setUrlTestMode(QString mode);
  QCoro::Task<bool> autoStartGet();
  QCoro::Task<bool> autoStartSet(bool on);
  // The runner's diagnostics report ("neLog"), as it arrived: up to three
  // log windows of half a megabyte each, so it is read (kernelLogText) on a
  // worker rather than on the UI thread.
  QCoro::Task<UndecodedReply> kernelLog();
  // The text of a "neLog" answer: "(空)" for a null answer, "读取失败:" and
  // what went wrong for a failed call. Pure; safe on any thread.
  static QString kernelLogText(const UndecodedReply& answer);
  QCoro::Task<QString> crashLog();
  QCoro::Task<AppVersion> appVersion();

  // Counts every start, fast-mode enable and stop sent; a step that asks
  // for an exit cause compares it before and after to see whether a start
  // or stop went out meanwhile.
  int callSeq() const { return callSeq_; }
  int lastStartSeq() const { return lastStartSeq_; }
  int lastStopSeq() const { return lastStopSeq_; }
  // The last thing asked for was a stop, less than 15 s ago.
  bool stopRequestedRecently() const;

  bool lastErrorRevoked() const { return lastErrorRevoked_; }
  const QString& lastErrorCode() const { return lastErrorCode_; }

 private:
  QCoro::Task<bridge::MethodReply> call(const char* method, bridge::EncodableValue arguments = {});
  QCoro::Task<> sendStart(QString config, bool automatic);
  QCoro::Task<FastModeResult> fastModeCall(const char* method, bridge::EncodableValue arguments);
  // The reply of a call whose answer is only "it returned".
  QCoro::Task<bool> answered(const char* method, bridge::EncodableValue arguments);
  void noteStart();

  bridge::MethodChannel channel_;
  int callSeq_ = 0;
  int lastStartSeq_ = 0;
  int lastStopSeq_ = 0;
  std::optional<qint64> lastStopAtMs_;  // steady clock
  bool lastErrorRevoked_ = false;
  QString lastErrorCode_;
  // The last status reply read, and what it read as.
  std::optional<std::pair<QString, FastModeStatus>> lastStatus_;
  LifetimeGuard guard_;  // last: expires before the members
};

}  // namespace tarnwick::app
