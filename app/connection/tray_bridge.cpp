/*
 * Turns the application's state into tray messages and the tray's commands into callback runs.
 * push() sends a heartbeat when one is due, then the labels and then the model, and skips the last
 * two while their keys equal those of the last send. Commands arrive in handleCall, which picks a
 * callback and spawns runCommand to run it and answer. The two directions meet in lastModelKey_,
 * which a tray disconnect clears so that the next push sends the model again. Attaching and
 * detaching replace the callbacks but leave the channel handler in place.
 */
#include "app/connection/tray_bridge.h"

#include <array>
#include <limits>

#include "app/async/current_scheduler.h"
#include "app/async/scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/channel_call.h"
#include "app/base/json_text.h"
#include "app/connection/channel_methods.h"
#include "app/l10n/app_loc.h"
#include "bridge/channel_names.h"

namespace tarnwick::app {
namespace {

using bridge::EncodableList;
using bridge::EncodableMap;
using bridge::EncodableValue;
using bridge::MethodReply;
namespace t = tray_method;

// A control character as separator keeps the lists "a", "bc" and "ab", "c" apart, which plain
// joining would turn into the same text.
const QChar kKeySeparator(0x0001);

struct Label {
  const char* key;
  QString text;
};

// The menu texts in the order the labels key joins them.
std::array<Label, 18> labelTexts() {
  // The text is formatted with the number 0 and its first '0' is then replaced. In English "0 more
  // — pick in the main window" becomes "{n} more — pick in the main window".
  QString moreNodes = L().trayMoreNodes(arg::HiddenServers{0});
  // The runner puts the number of servers not listed in place of "{n}".
  if (const qsizetype zero = moreNodes.indexOf(u'0'); zero >= 0) {
    moreNodes.replace(zero, 1, QStringLiteral("{n}"));
  }
  return {{
      {"showWindow", L().trayShowWindow()},
      {"connect", L().trayConnect()},
      {"disconnect", L().disconnect()},
      {"quit", L().trayQuit()},
      {"wayMenu", L().trayWayMenu()},
      {"wayFast", L().homeWayFast()},
      {"wayTun", L().homeWayTun()},
      {"nodesMenu", L().trayNodesMenu()},
      {"nodesEmpty", L().trayNodesEmpty()},
      {"moreNodes", moreNodes},
      {"stRunning", L().connected()},
      {"stStarting", L().vpnStatusConnecting()},
      {"stStopping", L().vpnStatusDisconnecting()},
      {"stStopped", L().vpnStatusDisconnected()},
      {"stUnknown", L().trayStatusUnknown()},
      {"disconnectFailed", L().trayDisconnectFailed()},
      {"closeHintTitle", L().trayCloseHintTitle()},
      {"closeHintBody", L().trayCloseHintBody()},
  }};
}

// The keys and their order are fixed, so comparing the texts alone shows whether the labels
// changed.
std::array<QString, 18> labelsKey(const std::array<Label, 18>& labels) {
  std::array<QString, 18> texts;
  for (std::size_t i = 0; i < labels.size(); ++i) texts[i] = labels[i].text;
  return texts;
}

EncodableMap labelsMap(const std::array<Label, 18>& labels) {
  EncodableMap map;
  for (const Label& label : labels) map[EncodableValue(label.key)] = textValue(label.text);
  return map;
}

// Joins at most the first 60 names. A rename further down leaves this text the same; the list's
// length is a separate part of the model key.
QString namesKey(const QStringList& nodes) {
  return nodes.mid(0, TrayBridge::kModelKeyNames).join(kKeySeparator);
}

// Sends the complete list of names, unlike the key, which covers just the first ones.
EncodableMap modelMap(bool canConnect, bool wayFast, const QStringList& nodes, int selected,
                      bool refreshing, const QString& word) {
  EncodableList names;
  names.reserve(static_cast<size_t>(nodes.size()));
  for (const QString& name : nodes) names.push_back(textValue(name));
  EncodableMap map;
  map[EncodableValue("canConnect")] = canConnect;
  map[EncodableValue("wayFast")] = wayFast;
  map[EncodableValue("nodes")] = std::move(names);
  map[EncodableValue("selected")] = static_cast<std::int32_t>(selected);
  map[EncodableValue("refreshing")] = refreshing;
  map[EncodableValue("connStatus")] = textValue(word);
  return map;
}

// Runs one tray command's work and then answers the runner (which does not
// wait for it). Touches nothing of the bridge, which may be gone by then.
QCoro::Task<> runCommand(QString method, std::function<QCoro::Task<>()> work,
                         std::unique_ptr<bridge::MethodResult> result) {
  try {
    // An empty callback is no error: the command does nothing and is answered.
    if (work) co_await work();
  } catch (...) {
    DiagLog::add(QStringLiteral("托盘: 处理 ") + method + QStringLiteral(" 出错 ") +
                 describeException(std::current_exception()));
  }
  // Reached after a failure too, so the runner gets a success either way and the error is found in
  // the log alone.
  result->success();
}

}  // namespace

TrayBridge::TrayBridge(bridge::BinaryMessenger& messenger)
    : channel_(messenger, bridge::kTrayChannel) {}

void TrayBridge::attach(const void* owner, TrayCallbacks callbacks) {
  owner_ = owner;
  callbacks_ = std::move(callbacks);
  // The handler reads callbacks_ at the time of a call, so one registration serves later home
  // screens as well.
  if (listening_) return;
  listening_ = true;
  channel_.setMethodCallHandler(
      [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
        handleCall(call, std::move(result));
      });
}

void TrayBridge::detach(const void* owner) {
  // A screen that was already replaced may detach late. Its owner no longer matches, so the new
  // screen's callbacks stay.
  if (owner_ == nullptr || owner != owner_) return;
  owner_ = nullptr;
  callbacks_ = {};
  // Without this, a push within 2 s of the detach would send no beat, and the runner would go on
  // treating the application as gone.
  lastBeatWallMs_.reset();
  channel_.invokeMethod(t::kAlive, EncodableValue(false));
}

// Covers the gap between the start of a connect and the first status change. Busy with
// "disconnected" gives "connecting", while busy with "connected" stays "connected".
QString TrayBridge::trayStatusFor(bool busy, const QString& status) {
  if (busy && (status == u"disconnected" || status == u"disconnecting")) {
    return QStringLiteral("connecting");
  }
  return status;
}

// The comparison is exact, including case: "Connected" gives the empty word.
QString TrayBridge::statusWord(const QString& connStatus) {
  if (connStatus == u"connected") return QStringLiteral("running");
  if (connStatus == u"disconnected") return QStringLiteral("stopped");
  if (connStatus == u"connecting") return QStringLiteral("starting");
  if (connStatus == u"disconnecting") return QStringLiteral("stopping");
  return QString();
}

QCoro::Task<> TrayBridge::push(bool canConnect, QStringList nodes, bool refreshing, int selected,
                               QString connStatus, bool wayFast) {
  // Taken before the first wait. After each wait it is checked before any member is touched, since
  // the bridge may have been destroyed meanwhile.
  const auto alive = guard_.token();

  // The wall clock, as the user sees it: a clock set back beats at once.
  const qint64 now = scheduler().wallMs();
  // With the last beat at 10000, a push at 11500 sends none, one at 12000 does, and one at 9000
  // does too because the clock went back.
  if (!lastBeatWallMs_ || now - *lastBeatWallMs_ >= kBeatEvery.count() || now < *lastBeatWallMs_) {
    lastBeatWallMs_ = now;
    // The reply is not read, so a beat that fails is not repeated before the next one is due.
    channel_.invokeMethod(t::kAlive, EncodableValue(true));
  }

  const std::array<Label, 18> labels = labelTexts();
  LabelTexts labelKey = labelsKey(labels);
  if (labelKey != lastLabelsKey_) {
    const MethodReply reply = co_await callChannel(channel_, t::kLabels, labelsMap(labels));
    if (!alive) co_return;
    if (reply.isSuccess()) {
      // Stored after success only, so a failed send leaves the old key and the next push tries
      // again.
      lastLabelsKey_ = std::move(labelKey);
    } else {
      DiagLog::add(QStringLiteral("托盘: 推送译文失败 ") +
                   replyFailureText(reply, bridge::kTrayChannel, t::kLabels));
    }
  }

  const QString word = statusWord(connStatus);
  // The same list as last time (the caller keeps it while its servers
  // stay) has the same names' part.
  if (nodes.constData() != keyNames_.constData() || nodes.size() != keyNames_.size()) {
    keyNamesText_ = namesKey(nodes);
    keyNames_ = nodes;
  }
  ModelKey key{canConnect, wayFast, selected, word, refreshing, nodes.size(), keyNamesText_};
  if (key == lastModelKey_) co_return;
  // Taken before the send, so pushes that come meanwhile do not repeat it.
  lastModelKey_ = std::move(key);
  const MethodReply reply = co_await callChannel(
      channel_, t::kModel, modelMap(canConnect, wayFast, nodes, selected, refreshing, word));
  if (!alive) co_return;
  if (!reply.isSuccess()) {
    // Forgets the key taken before the send, so the next push sends the model even if nothing
    // changed.
    lastModelKey_.reset();
    DiagLog::add(QStringLiteral("托盘: 推送状态失败 ") +
                 replyFailureText(reply, bridge::kTrayChannel, t::kModel));
  }
}

void TrayBridge::handleCall(const bridge::MethodCall& call,
                            std::unique_ptr<bridge::MethodResult> result) {
  const QString method = json_text::qstr(call.method);
  std::function<QCoro::Task<>()> work;
  if (call.method == t::kTrayConnect) {
    DiagLog::add(QStringLiteral("托盘: 用户点了连接"));
    work = callbacks_.onConnect;
  } else if (call.method == t::kTrayDisconnect) {
    DiagLog::add(QStringLiteral("托盘: 用户点了断开"));
    // The runner's menu may no longer match what was last sent
    lastModelKey_.reset();  // the next push sends the model again
    work = callbacks_.onDisconnect;
  } else if (call.method == t::kTrayPickWay) {
    // The runner sends a bool; anything else is no choice at all.
    if (!call.arguments.isBool()) return result->success();
    const bool fast = call.arguments.asBool();
    DiagLog::add(QStringLiteral("托盘: 用户选了") +
                 (fast ? QStringLiteral("快速模式") : QStringLiteral("虚拟网卡")));
    // The callback is copied into the work, so a command already running does not depend on
    // callbacks_, which a detach empties.
    if (callbacks_.onPickWay) work = [pick = callbacks_.onPickWay, fast] { return pick(fast); };
  } else if (call.method == t::kTrayPickNode) {
    const bridge::EncodableValue& value = call.arguments;
    // Checked before the cast to int: -1 and 2147483648 are refused, while 2147483647 still fits.
    if (!value.isInteger() || value.asInt64() < 0 ||
        value.asInt64() > std::numeric_limits<int>::max()) {
      return result->success();
    }
    const int index = static_cast<int>(value.asInt64());
    DiagLog::add(QStringLiteral("托盘: 用户选了第 ") + QString::number(index) +
                 QStringLiteral(" 条线路"));
    if (callbacks_.onPickNode) work = [pick = callbacks_.onPickNode, index] { return pick(index); };
  } else {
    return result->success();
  }
  // The handler returns without waiting for the work. runCommand owns the method name, the work
  // and the result, so it needs nothing from this call's stack.
  spawn(runCommand(method, std::move(work), std::move(result)), QStringLiteral("tray ") + method);
}

}  // namespace tarnwick::app
