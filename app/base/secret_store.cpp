#include "app/base/secret_store.h"

#include "app/async/with_timeout.h"
#include "app/base/channel_call.h"
#include "app/base/json_text.h"
#include "bridge/channel_names.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kReplyLimit = 5s;
constexpr qsizetype kMaxNameLength = 64;

bridge::EncodableValue encodableText(const QString& value) { return value.toStdString(); }

// Built outside the coroutines: GCC 12 cannot lower initializer lists of
// maps inside a coroutine body.
bridge::EncodableMap nameArgument(const QString& name) { return {{"name", encodableText(name)}}; }

bridge::EncodableMap setArguments(const QString& name, const QString& value) {
  return {{"name", encodableText(name)}, {"value", encodableText(value)}};
}

}  // namespace

InvalidSecretName::InvalidSecretName(QString value)
    : std::invalid_argument(SecretStore::kNameRule), value_(std::move(value)) {}

SecretStore::SecretStore(bridge::BinaryMessenger& messenger)
    : channel_(messenger, bridge::kSecretChannel) {}

void SecretStore::validateName(const QString& name) {
  bool valid = !name.isEmpty() && name.size() <= kMaxNameLength;
  for (const QChar c : name) {
    valid = valid && ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_');
  }
  if (!valid) throw InvalidSecretName(name);
}

QCoro::Task<bridge::MethodReply> SecretStore::call(std::string method,
                                                   bridge::EncodableMap arguments) {
  co_return co_await callChannel(channel_, std::move(method),
                                 bridge::EncodableValue(std::move(arguments)));
}

QCoro::Task<bool> SecretStore::write(QString name, QString value) {
  validateName(name);
  const bridge::MethodReply reply = co_await call("set", setArguments(name, value));
  co_return reply.isSuccess() && reply.value.isBool() && reply.value.asBool();
}

QCoro::Task<std::optional<QString>> SecretStore::read(QString name) {
  validateName(name);
  const auto reply = co_await withTimeout(call("get", nameArgument(name)), kReplyLimit);
  if (!reply || !reply->isSuccess() || !reply->value.isString()) co_return std::nullopt;
  co_return json_text::qstr(reply->value.asString());
}

QCoro::Task<> SecretStore::remove(QString name) {
  validateName(name);
  co_await withTimeout(call("delete", nameArgument(name)), kReplyLimit);
}

}  // namespace tarnwick::app
