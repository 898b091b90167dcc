// A named method channel over a BinaryMessenger.
//
// Calls and answers cross as StandardCodec bytes, so each side works on its
// own decoded copy. invokeMethod() returns at once; the other side's handler
// runs on a later turn of its event loop, and the reply callback on a later
// turn of this side's. A reply that arrives after this channel object (or
// the context object given with the call) is gone is dropped unrun.
//
// Several channel objects may share a name on one messenger: each can
// invoke, and the handler set last is the one that answers. A channel object
// that is destroyed stops answering: calls that reach it afterwards get
// MethodReply::Kind::kNoHandler.

#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/binary_messenger.h"
#include "bridge/encodable_value.h"
#include "bridge/method_call.h"
#include "bridge/method_reply.h"
#include "bridge/method_result.h"

namespace tarnwick::bridge {

class MethodChannel : public QObject {
  Q_OBJECT

 public:
  using MethodCallHandler =
      std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
  using ReplyCallback = std::function<void(const MethodReply& reply)>;

  MethodChannel(BinaryMessenger& messenger, std::string name, QObject* parent = nullptr);
  ~MethodChannel() override;

  const std::string& name() const { return name_; }

  // Sets the handler for calls from the other side; an empty handler removes
  // it (calls then get kNoHandler).
  void setMethodCallHandler(MethodCallHandler handler);

  // Sends a call without waiting for its answer.
  void invokeMethod(const std::string& method, const EncodableValue& arguments = {});
  // Sends a call; `onReply` receives the answer unless this channel is gone
  // by then.
  void invokeMethod(const std::string& method, const EncodableValue& arguments,
                    ReplyCallback onReply);
  // The same, and the answer is also dropped once `context` is destroyed.
  void invokeMethod(const std::string& method, const EncodableValue& arguments,
                    const QObject* context, ReplyCallback onReply);
  // Sends a call; `onBytes` receives the answer as it arrived, still
  // encoded (nothing when nobody answered), unless this channel is gone by
  // then. For a large answer that its caller reads on another thread, with
  // decodeReply().
  void invokeMethodUndecoded(const std::string& method, const EncodableValue& arguments,
                             BinaryMessenger::ReplyHandler onBytes);

  // Reads an answer the way the reply callbacks get it: nothing is
  // kNoHandler, bytes that do not decode an error with the code
  // "codec_error". Safe on any thread.
  static MethodReply decodeReply(std::string_view channel, std::string_view method,
                                 const std::optional<BinaryMessenger::Bytes>& bytes);

 private:
  void handleMessage(BinaryMessenger::Bytes message, BinaryReply reply);
  void send(const std::string& method, const EncodableValue& arguments, bool hasContext,
            const QObject* context, ReplyCallback onReply);
  void sendBytes(const std::string& method, const EncodableValue& arguments,
                 BinaryMessenger::ReplyHandler onBytes);

  QPointer<BinaryMessenger> messenger_;
  std::string name_;
  MethodCallHandler handler_;
};

}  // namespace tarnwick::bridge
