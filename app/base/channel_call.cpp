/*
 * Turns callback-style method channel calls into coroutines and puts replies and values into text
 * or channel form. In both call functions the channel's callback completes a Completion that the
 * coroutine awaits; one yields a decoded reply, the other the raw bytes with the channel and
 * method names that read() needs to decode them later.
 */
#include "app/base/channel_call.h"

#include <limits>
#include <memory>
#include <utility>

#include "app/async/completion.h"
#include "app/base/json_text.h"

namespace tarnwick::app {

QCoro::Task<bridge::MethodReply> callChannel(bridge::MethodChannel& channel, std::string method,
                                             bridge::EncodableValue arguments) {
  Completion<bridge::MethodReply> answered;
  // The callback keeps its own copy of the completion, which shares its state with the one awaited
  // below.
  channel.invokeMethod(method, arguments, [answered](const bridge::MethodReply& reply) mutable {
    answered.complete(reply);
  });
  co_return co_await answered;
}

// Works only from the names and bytes stored in the reply, so it needs no channel object.
bridge::MethodReply UndecodedReply::read() const {
  return bridge::MethodChannel::decodeReply(channel, method, bytes);
}

QCoro::Task<UndecodedReply> callChannelUndecoded(bridge::MethodChannel& channel,
                                                 std::string method,
                                                 bridge::EncodableValue arguments) {
  // Shared, so that every step hands the bytes on by moving them: the
  // completion gives each awaiter a copy of what it holds.
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  Completion<std::shared_ptr<Bytes>> answered;
  channel.invokeMethodUndecoded(method, arguments, [answered](Bytes bytes) mutable {
    answered.complete(std::make_shared<Bytes>(std::move(bytes)));
  });
  // The channel's name is taken before the coroutine suspends, so the channel reference is not
  // used after it resumes. The method name can be moved only here, because the call above still
  // reads it.
  UndecodedReply reply{channel.name(), std::move(method), std::nullopt};
  const std::shared_ptr<Bytes> bytes = co_await answered;
  reply.bytes = std::move(*bytes);
  co_return reply;
}

QString replyFailureText(const bridge::MethodReply& reply, std::string_view channel,
                         std::string_view method) {
  const QString name = QString::fromUtf8(method.data(), static_cast<qsizetype>(method.size()));
  const QString where = QString::fromUtf8(channel.data(), static_cast<qsizetype>(channel.size()));
  switch (reply.kind) {
    case bridge::MethodReply::Kind::kError: {
      QString text = json_text::qstr(reply.errorCode);
      if (!reply.errorMessage.empty())
        text += QStringLiteral(": ") + json_text::qstr(reply.errorMessage);
      return text;
    }
    case bridge::MethodReply::Kind::kNotImplemented:
      // The two-string arg() fills both places in one pass, so a "%2" inside the method name stays
      // as it is.
      return QStringLiteral("no method %1 on %2").arg(name, where);
    case bridge::MethodReply::Kind::kNoHandler:
      return QStringLiteral("nothing answers on %1 (%2)").arg(where, name);
    case bridge::MethodReply::Kind::kSuccess:
      break;
  }
  // A successful reply ends here, with a null string.
  return QString();
}

QString unexpectedReplyText(const bridge::EncodableValue& value, std::string_view method) {
  return QStringLiteral("unexpected reply to %1: %2")
      .arg(QString::fromUtf8(method.data(), static_cast<qsizetype>(method.size())),
           json_text::qstr(value.debugString()));
}

bridge::EncodableValue textValue(const QString& text) { return text.toStdString(); }

QString fromTextValue(const bridge::EncodableValue& value) {
  return json_text::qstr(value.asString());
}

// Both limits count as fitting: 2147483647 goes out as 32 bits, 2147483648 as 64.
bridge::EncodableValue intValue(qint64 value) {
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(value);
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace tarnwick::app
