/*
 * Turns requests of the application into calls on one method channel and reads the replies into
 * plain values. Argument maps are built by the free functions at the top, call() sends them, and
 * the reply usually passes through replyText to a reader that parses its text; an unusable reply
 * ends as a default, except in sendStart, which throws. Starts, fast-mode enables and stops take a
 * number from callSeq_ before their call goes out, and stopRequestedRecently compares the latest
 * of each. lastError leaves behind the revoked flag and code that the accessors return, so it has
 * to finish before those are read.
 */
#include "app/connection/vpn_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/async/current_scheduler.h"
#include "app/async/scheduler.h"
#include "app/base/json_text.h"
#include "app/base/channel_call.h"
#include "app/base/lenient_json.h"
#include "app/connection/channel_methods.h"
#include "app/connection/json_fields.h"
#include "app/connection/native_text.h"
#include "bridge/channel_names.h"

namespace tarnwick::app {
namespace {

using bridge::EncodableMap;
using bridge::EncodableValue;
using bridge::MethodReply;
namespace m = vpn_method;

// Argument maps are built outside the coroutines: GCC 12 cannot lower
// initializer lists of maps inside a coroutine body.
EncodableValue oneArgument(const char* key, EncodableValue value) {
  EncodableMap map;
  map[EncodableValue(key)] = std::move(value);
  return map;
}

EncodableValue startArguments(const QString& config, bool automatic) {
  EncodableMap map;
  map[EncodableValue(m::kConfigArg)] = textValue(config);
  // The two flags are present only for an automatic start; a manual one leaves the keys out
  // instead of sending false.
  if (automatic) {
    map[EncodableValue(m::kAutoArg)] = true;
    map[EncodableValue(m::kNoInstallArg)] = true;
  }
  return map;
}

EncodableValue ruleSetArguments(const QString& name, const QByteArray& bytes) {
  EncodableMap map;
  map[EncodableValue(m::kNameArg)] = textValue(name);
  // Sent as a byte value, not as text, so the contents of the rule set go through no text
  // conversion.
  map[EncodableValue(m::kBytesArg)] = bridge::EncodableBytes(bytes.begin(), bytes.end());
  return map;
}

// Used once a reply has yielded no usable text. A call that succeeded can still end here, because
// its value had the wrong type, and then the text describes that value instead of a call failure.
QString failureOf(const MethodReply& reply, const char* method) {
  return reply.isSuccess() ? unexpectedReplyText(reply.value, method)
                           : replyFailureText(reply, bridge::kVpnChannel, method);
}

// The reply's text: its string, `ifNull` for null, nothing for a failed
// call or a value of another type.
std::optional<QString> replyText(const MethodReply& reply, const QString& ifNull) {
  if (!reply.isSuccess()) return std::nullopt;
  // Null has to be tested before the type, or it would count as a value of another type and the
  // caller's `ifNull` would never be used.
  if (reply.value.isNull()) return ifNull;
  if (!reply.value.isString()) return std::nullopt;
  return fromTextValue(reply.value);
}

FastModeResult failedFastMode(QString code, QString detail) {
  return FastModeResult{false, std::move(code), std::move(detail), 0};
}

FastModeResult readFastModeResult(const QString& text) {
  const std::optional<nlohmann::ordered_json> json = json_text::parse(text);
  if (!json) {
    // Parsed once more for the parser's own words on what is wrong.
    QString why = QStringLiteral("JSON nested too deeply");
    try {
      [[maybe_unused]] const auto reparsed = nlohmann::ordered_json::parse(json_text::utf8(text));
    } catch (const std::exception& e) {
      // Kept only if the second parse throws. If it succeeds, the text was valid JSON that
      // json_text::parse turned down, and the nesting message set above stands.
      why = QString::fromUtf8(e.what());
    }
    return failedFastMode(QStringLiteral("channel_error"), why);
  }
  // Valid JSON of another shape, such as [] or 5, gets its own code, so callers can tell it from
  // text that did not parse.
  if (!json->is_object()) return failedFastMode(QStringLiteral("bad_reply"), QString());
  return FastModeResult{json_fields::isTrue(*json, "ok"), json_fields::text(*json, "code"),
                        json_fields::text(*json, "detail"),
                        json_fields::wholeNumber(*json, "port")};
}

FastModeStatus readFastModeStatus(const QString& text) {
  const std::optional<nlohmann::ordered_json> json = json_text::parse(text);
  if (!json || !json->is_object()) return {};
  FastModeStatus status;
  status.running = json_fields::isTrue(*json, "running");
  status.port = json_fields::wholeNumber(*json, "port");
  status.proxyIsOurs = json_fields::isTrue(*json, "proxyIsOurs");
  // Tells a runner that reported "not running" from a reply that said nothing about it:
  // {"running":false} gives known = true, while {} leaves it false.
  status.known = json->contains("running");
  const auto kind = json->find("exitKind");
  if (kind != json->end() && kind->is_string()) {
    const std::string& value = kind->get_ref<const std::string&>();
    // Only these three words are let through; any other kind leaves exitKind empty, so code that
    // compares it need not expect further values.
    if (value == "killed" || value == "crashed" || value == "asked") {
      status.exitKind = json_text::qstr(value);
    }
  }
  return status;
}

// Expects "up,down", upload first, the reverse of the field order in VpnStats. "120,4500" gives up
// 120 and down 4500; "120,x" keeps up 120 and sets down to 0; "1,2,3" has three parts and gives
// zeros for both.
VpnStats readStats(const QString& text) {
  const QStringList parts = text.split(u',');
  if (parts.size() != 2) return {};
  bool ok = false;
  const qint64 up = parts[0].toLongLong(&ok);
  VpnStats stats;
  stats.up = ok ? up : 0;
  const qint64 down = parts[1].toLongLong(&ok);
  stats.down = ok ? down : 0;
  return stats;
}

QStringList readConflicts(const QString& text) {
  const std::optional<nlohmann::ordered_json> json = json_text::parse(text);
  QStringList lines;
  if (!json || !json->is_array()) return lines;
  for (const auto& entry : *json) {
    // An entry that is not a string is kept as its compact JSON text, so a conflict reported in
    // another form still shows up as a line. Empty lines are dropped.
    const QString line = entry.is_string() ? json_text::qstr(entry.get_ref<const std::string&>())
                                           : json_text::compact(entry);
    if (!line.isEmpty()) lines.append(line);
  }
  return lines;
}

// A number value's integer part (a fraction cut off) when it fits in an int;
// nothing for any other value.
std::optional<int> wholeInt(const EncodableValue& value) {
  const std::optional<qint64> whole = value.isInteger() ? std::optional<qint64>(value.asInt64())
                                      : value.isDouble() ? truncatedInteger(value.asDouble())
                                                         : std::nullopt;
  // The range is checked while the value is still 64 bits wide, because the cast below would
  // change a larger one: 2147483647 passes, 2147483648 gives nothing.
  if (!whole || *whole < std::numeric_limits<int>::min() ||
      *whole > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*whole);
}

// A field that is missing or null keeps its default, but one of the wrong type voids the whole
// answer. {"name":"1.2","code":null} reads as name 1.2 and code 0, while {"name":7} gives nothing,
// even if a good code stands beside it.
std::optional<AppVersion> readAppVersion(const EncodableValue& value) {
  if (!value.isMap()) return std::nullopt;
  AppVersion version;
  if (const EncodableValue* name = value.find("name"); name && !name->isNull()) {
    if (!name->isString()) return std::nullopt;
    version.name = fromTextValue(*name);
  }
  if (const EncodableValue* code = value.find("code"); code && !code->isNull()) {
    if (!code->isInteger() && !code->isDouble()) return std::nullopt;
    // A build number beyond the range of int is not given.
    if (const std::optional<int> number = wholeInt(*code)) version.code = *number;
  }
  return version;
}

}  // namespace

// The base class is initialised before the members, so what() is composed from both strings while
// they are still intact; only then are they moved into the fields. Code "E1" with message "denied"
// reads "E1: denied".
PlatformCallError::PlatformCallError(QString code, QString message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
      code_(std::move(code)),
      message_(std::move(message)) {}

ChannelCallError::ChannelCallError(const QString& text) : std::runtime_error(text.toStdString()) {}

VpnBridge::VpnBridge(bridge::BinaryMessenger& messenger)
    : channel_(messenger, bridge::kVpnChannel) {}

// `method` is passed on as a bare pointer and some callers use it again after the reply to word a
// failure, so it must outlive the call; the vpn_method constants do.
QCoro::Task<MethodReply> VpnBridge::call(const char* method, EncodableValue arguments) {
  return callChannel(channel_, method, std::move(arguments));
}

// The order comes from the sequence numbers and the age from the steady clock, so a change of the
// wall clock has no effect. After a start (1) and a stop (2) this is true until 15000 ms have
// passed; a new start (3) makes it false at once.
bool VpnBridge::stopRequestedRecently() const {
  return lastStopSeq_ > lastStartSeq_ && lastStopAtMs_ &&
         scheduler().steadyMs() - *lastStopAtMs_ < kRecentStop.count();
}

void VpnBridge::noteStart() {
  ++callSeq_;
  lastStartSeq_ = callSeq_;
}

QCoro::Task<> VpnBridge::start(QString config) { return sendStart(std::move(config), false); }

QCoro::Task<> VpnBridge::startAuto(QString config) { return sendStart(std::move(config), true); }

QCoro::Task<> VpnBridge::sendStart(QString config, bool automatic) {
  // Counted before the call is sent, so a start still waiting for its answer already outranks an
  // earlier stop. A start that fails stays counted.
  noteStart();
  const MethodReply reply = co_await call(m::kStart, startArguments(config, automatic));
  if (reply.isSuccess()) co_return;
  // An error reply comes from the runner itself and carries its code. Whatever is neither success
  // nor error has no such code and becomes a ChannelCallError below.
  if (reply.isError()) {
    throw PlatformCallError(json_text::qstr(reply.errorCode), json_text::qstr(reply.errorMessage));
  }
  throw ChannelCallError(replyFailureText(reply, bridge::kVpnChannel, m::kStart));
}

QCoro::Task<bool> VpnBridge::stop() {
  // Number and time are recorded before the wait, so a tunnel that drops while the stop is still
  // being answered already counts as stopped on request. They stay recorded even if the call
  // fails.
  ++callSeq_;
  lastStopSeq_ = callSeq_;
  lastStopAtMs_ = scheduler().steadyMs();
  const MethodReply reply = co_await call(m::kStop);
  if (!reply.isSuccess()) co_return false;
  // Null counts as done here, unlike in autoStartGet and autoStartSet, where only a true value
  // does.
  if (reply.value.isNull()) co_return true;
  co_return reply.value.isBool() && reply.value.asBool();
}

QCoro::Task<std::optional<QString>> VpnBridge::status() {
  const MethodReply reply = co_await call(m::kStatus);
  if (!reply.isSuccess() || !reply.value.isString()) co_return std::nullopt;
  co_return fromTextValue(reply.value);
}

QCoro::Task<bool> VpnBridge::waitUntilDown() {
  // The token is taken before the first wait and tested after each sleep, since the bridge may be
  // destroyed meanwhile and the next status() call would use it.
  const auto alive = guard_.token();
  const qint64 deadline = scheduler().steadyMs() + kDownWait.count();
  // The deadline is checked only between rounds, so a slow status reply can stretch the wait past
  // kDownWait. A status that could not be read does not equal "disconnected" and just leads to
  // another round.
  while (scheduler().steadyMs() < deadline) {
    if (co_await status() == QStringLiteral("disconnected")) co_return true;
    co_await scheduler().sleep(kDownPoll);
    if (!alive) co_return false;
  }
  co_return false;
}

QCoro::Task<QString> VpnBridge::switchNode(QString tag) {
  const MethodReply reply = co_await call(m::kSwitchNode, oneArgument(m::kTagArg, textValue(tag)));
  if (const std::optional<QString> text = replyText(reply, QStringLiteral("err"))) co_return *text;
  co_return QStringLiteral("err:") + failureOf(reply, m::kSwitchNode);
}

QCoro::Task<std::optional<QString>> VpnBridge::setMode(QString mode) {
  const MethodReply reply = co_await call(m::kSetMode, oneArgument(m::kModeArg, textValue(mode)));
  if (!reply.isSuccess() || !reply.value.isString()) co_return std::nullopt;
  co_return fromTextValue(reply.value);
}

QCoro::Task<VpnStats> VpnBridge::stats() {
  const MethodReply reply = co_await call(m::kStats);
  const std::optional<QString> text = replyText(reply, QStringLiteral("0,0"));
  // Zeros also stand for a failed call, so callers cannot tell that from an idle tunnel.
  co_return text ? readStats(*text) : VpnStats{};
}

// The reply is dropped; completion means the call returned, not that it succeeded.
QCoro::Task<> VpnBridge::stopMonitors() { co_await call(m::kStopMonitors); }

QCoro::Task<QString> VpnBridge::lastError() {
  const MethodReply reply = co_await call(m::kLastError);
  const std::optional<QString> text = replyText(reply, QString());
  if (!text) {
    // Both remembered values are reset when no text could be read, so the accessors do not go on
    // describing an earlier error.
    lastErrorRevoked_ = false;
    lastErrorCode_.clear();
    co_return QString();
  }
  // Flag and code are taken from the raw text, before androidError turns it into the returned
  // message.
  lastErrorRevoked_ = text->startsWith(QStringLiteral("revoked|"));
  lastErrorCode_ = NativeText::splitCode(*text).code;
  co_return NativeText::androidError(*text);
}

QCoro::Task<NativeExit> VpnBridge::lastExit() {
  const MethodReply reply = co_await call(m::kLastExit);
  if (!reply.isSuccess() || !reply.value.isString()) co_return NativeExit{};
  co_return NativeExit::parse(fromTextValue(reply.value));
}

QCoro::Task<FastModeResult> VpnBridge::fastModeEnable(QString config) {
  // Counts as a start, so a stop just before it no longer makes stopRequestedRecently true.
  // fastModeDisable touches none of the counters.
  noteStart();
  return fastModeCall(m::kFastModeEnable, oneArgument(m::kConfigArg, textValue(config)));
}

QCoro::Task<FastModeResult> VpnBridge::fastModeDisable() {
  return fastModeCall(m::kFastModeDisable, {});
}

QCoro::Task<FastModeResult> VpnBridge::fastModeCall(const char* method, EncodableValue arguments) {
  const MethodReply reply = co_await call(method, std::move(arguments));
  const std::optional<QString> text = replyText(reply, QStringLiteral("{}"));
  if (!text) co_return failedFastMode(QStringLiteral("channel_error"), failureOf(reply, method));
  co_return readFastModeResult(*text);
}

QCoro::Task<FastModeStatus> VpnBridge::fastModeStatus() {
  const MethodReply reply = co_await call(m::kFastModeStatus);
  const std::optional<QString> text = replyText(reply, QStringLiteral("{}"));
  // A failed call returns the default without touching lastStatus_, so the next reply is still
  // compared with the last one that was read.
  if (!text) co_return FastModeStatus{};
  // Asked every second, the runner mostly answers as it did the last time.
  if (!lastStatus_ || lastStatus_->first != *text) {
    // The raw reply text is the key: the reading depends on nothing else, so equal text can reuse
    // the kept result without parsing the JSON again.
    lastStatus_.emplace(*text, readFastModeStatus(*text));
  }
  // A copy: QCoro's promise moves from any lvalue handed to co_return, which
  // would empty the kept answer.
  co_return FastModeStatus(lastStatus_->second);
}

QCoro::Task<QStringList> VpnBridge::detectNetworkConflicts() {
  const MethodReply reply = co_await call(m::kDetectNetworkConflicts);
  const std::optional<QString> text = replyText(reply, QStringLiteral("[]"));
  // An empty list means either that no conflict was reported or that the answer could not be read.
  co_return text ? readConflicts(*text) : QStringList();
}

QCoro::Task<nlohmann::ordered_json> VpnBridge::urlTestReasons() {
  const MethodReply reply = co_await call(m::kUrlTestReasons);
  const std::optional<QString> text = replyText(reply, QStringLiteral("{}"));
  std::optional<nlohmann::ordered_json> json = text ? json_text::parse(*text) : std::nullopt;
  if (!json || !json->is_object()) co_return nlohmann::ordered_json::object();
  co_return std::move(*json);
}

QCoro::Task<> VpnBridge::urlTestOneCancel() { co_await call(m::kUrlTestOneCancel); }

QCoro::Task<QString> VpnBridge::rulesetDir() {
  const MethodReply reply = co_await call(m::kRulesetDir);
  co_return replyText(reply, QString()).value_or(QString());
}

QCoro::Task<> VpnBridge::writeRuleSet(QString name, QByteArray bytes) {
  // The reply is dropped here too, so callers get no sign of whether the file was written.
  co_await call(m::kWriteRuleSet, ruleSetArguments(name, bytes));
}

QCoro::Task<bool> VpnBridge::answered(const char* method, EncodableValue arguments) {
  const MethodReply reply = co_await call(method, std::move(arguments));
  // The value itself is not looked at: a successful reply holding null or false still counts as
  // true.
  co_return reply.isSuccess();
}

QCoro::Task<bool> VpnBridge::setClockOffsetMs(qint64 ms) {
  return answered(m::kSetClockOffsetMs, oneArgument(m::kMsArg, intValue(ms)));
}

QCoro::Task<bool> VpnBridge::setUrlTestTargets(QStringList targets) {
  return answered(m::kSetUrlTestTargets,
                  oneArgument(m::kTargetsArg, textValue(targets.join(u'\n'))));
}

QCoro::Task<bool> VpnBridge::setUrlTestMode(QString mode) {
  return answered(m::kSetUrlTestMode, oneArgument(m::kModeArg, textValue(mode)));
}

QCoro::Task<bool> VpnBridge::autoStartGet() {
  const MethodReply reply = co_await call(m::kAutoStartGet);
  co_return reply.isSuccess() && reply.value.isBool() && reply.value.asBool();
}

QCoro::Task<bool> VpnBridge::autoStartSet(bool on) {
  const MethodReply reply = co_await call(m::kAutoStartSet, oneArgument(m::kOnArg, on));
  // True only when the runner answers true; the result is its reply, not an echo of `on`.
  co_return reply.isSuccess() && reply.value.isBool() && reply.value.asBool();
}

QCoro::Task<UndecodedReply> VpnBridge::kernelLog() {
  return callChannelUndecoded(channel_, m::kKernelLog);
}

// Touches no member of the bridge, which is what lets a worker run it; the decoding put off by
// kernelLog happens in read().
QString VpnBridge::kernelLogText(const UndecodedReply& answer) {
  const MethodReply reply = answer.read();
  if (std::optional<QString> text = replyText(reply, QStringLiteral("(空)"))) return *std::move(text);
  return QStringLiteral("读取失败:") + failureOf(reply, m::kKernelLog);
}

QCoro::Task<QString> VpnBridge::crashLog() {
  const MethodReply reply = co_await call(m::kCrashLog);
  co_return replyText(reply, QString()).value_or(QString());
}

QCoro::Task<AppVersion> VpnBridge::appVersion() {
  const MethodReply reply = co_await call(m::kAppVersion);
  if (!reply.isSuccess()) co_return AppVersion{};
  // A reply that is not a map, or has a field of the wrong type, ends as the same empty version as
  // a failed call: code 0 and no name.
  co_return readAppVersion(reply.value).value_or(AppVersion{});
}

}  // namespace tarnwick::app
