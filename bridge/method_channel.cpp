/*
 * Turns method calls into encoded messages on a messenger, and the encoded answers back into
 * replies. Outgoing calls all end in sendBytes(), whichever public method starts them. Incoming
 * ones reach handleMessage() through a closure registered with the messenger; it decodes the call
 * and gives the handler a MethodResult to answer through. The closures hold guarded pointers,
 * because the channel, the messenger and a caller's context object can each be destroyed while a
 * call is under way.
 */
#include "bridge/method_channel.h"

#include <QMetaObject>
#include <utility>

#include "bridge/bridge_log.h"
#include "bridge/standard_codec.h"

namespace tarnwick::bridge {

namespace {

// Answers that cannot be decoded, and calls that cannot be, are reported
// with this code rather than passed on half-read.
constexpr const char* kCodecErrorCode = "codec_error";

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name, QObject* parent)
    : QObject(parent), messenger_(&messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() = default;

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!messenger_) {
    BridgeLog::write(name_ + ": the messenger is gone; handler not set");
    return;
  }
  handler_ = std::move(handler);
  if (!handler_) {
    // Only the name is passed, so this clears the registration for the name, not for this
    // particular channel object.
    messenger_->setMessageHandler(name_, {});
    return;
  }
  // The messenger may outlive this object; the guard turns a call that
  // arrives after it into "no handler" instead of a dangling call.
  QPointer<MethodChannel> self(this);
  messenger_->setMessageHandler(name_, [self](BinaryMessenger::Bytes message, BinaryReply reply) {
    if (self) self->handleMessage(std::move(message), std::move(reply));
  });
}

void MethodChannel::handleMessage(BinaryMessenger::Bytes message, BinaryReply reply) {
  auto call = StandardCodec::decodeMethodCall(message);
  if (!call) {
    BridgeLog::write(name_ + ": undecodable call (" + call.error() + ")");
    // The caller gets a kError reply here, which keeps a garbled call distinct from a missing
    // handler.
    reply(StandardCodec::encodeErrorEnvelope(kCodecErrorCode, "undecodable call: " + call.error(),
                                             EncodableValue()));
    return;
  }
  if (!handler_) return;  // `reply` goes unanswered: the caller sees no handler
  // Copies: the handler may replace itself or destroy this channel while it
  // runs.
  MethodCallHandler handler = handler_;
  // The result now owns the reply: if the handler returns or throws without answering or keeping
  // it, its destructor answers.
  auto result = std::make_unique<MethodResult>(name_, call->method, std::move(reply));
  handler(*call, std::move(result));
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments) {
  send(method, arguments, false, nullptr, {});
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 ReplyCallback onReply) {
  send(method, arguments, false, nullptr, std::move(onReply));
}

// A null `context` counts as one already destroyed, so its reply is dropped; use the overload
// without a context when there is none.
void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 const QObject* context, ReplyCallback onReply) {
  send(method, arguments, true, context, std::move(onReply));
}

// `onBytes` is wrapped without being tested, unlike the callback in send(), so it must hold a
// callable.
void MethodChannel::invokeMethodUndecoded(const std::string& method,
                                          const EncodableValue& arguments,
                                          BinaryMessenger::ReplyHandler onBytes) {
  QPointer<MethodChannel> self(this);
  sendBytes(method, arguments,
            [self, onBytes = std::move(onBytes)](std::optional<BinaryMessenger::Bytes> bytes) {
              if (self) onBytes(std::move(bytes));
            });
}

// Static, with the names passed in for the log line only, so a caller can decode without touching
// a channel object.
MethodReply MethodChannel::decodeReply(std::string_view channel, std::string_view method,
                                       const std::optional<BinaryMessenger::Bytes>& bytes) {
  if (!bytes) return MethodReply::noHandler();
  auto reply = StandardCodec::decodeEnvelope(*bytes);
  if (!reply) {
    BridgeLog::write(std::string(channel) + ": undecodable answer to \"" + std::string(method) +
                     "\" (" + reply.error() + ")");
    return MethodReply::error(kCodecErrorCode, "undecodable answer: " + reply.error());
  }
  return *std::move(reply);
}

// `hasContext` is needed because a null guard alone cannot tell "no context was given" from "the
// context is gone". Without a callback `onBytes` stays empty and no answer is decoded.
void MethodChannel::send(const std::string& method, const EncodableValue& arguments,
                         bool hasContext, const QObject* context, ReplyCallback onReply) {
  BinaryMessenger::ReplyHandler onBytes;
  if (onReply) {
    QPointer<MethodChannel> self(this);
    QPointer<const QObject> guard(context);
    onBytes = [self, guard, hasContext, method,
               onReply = std::move(onReply)](std::optional<BinaryMessenger::Bytes> bytes) {
      if (!self || (hasContext && !guard)) return;
      onReply(decodeReply(self->name_, method, bytes));
    };
  }
  sendBytes(method, arguments, std::move(onBytes));
}

void MethodChannel::sendBytes(const std::string& method, const EncodableValue& arguments,
                              BinaryMessenger::ReplyHandler onBytes) {
  if (!messenger_) {
    BridgeLog::write(name_ + ": the messenger is gone; \"" + method + "\" not sent");
    // Still answered, on a later turn like any answer, so that a caller
    // waiting for it is not left hanging.
    if (onBytes) {
      // Posted to this object, so destroying the channel before that turn discards the callback
      // too, just as a late answer would be dropped.
      QMetaObject::invokeMethod(
          this, [onBytes = std::move(onBytes)] { onBytes(std::nullopt); }, Qt::QueuedConnection);
    }
    return;
  }
  messenger_->send(name_, StandardCodec::encodeMethodCall(MethodCall(method, arguments)),
                   std::move(onBytes));
}

}  // namespace tarnwick::bridge
