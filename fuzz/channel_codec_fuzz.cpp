// The channel codec reads every call and reply that crosses a channel. Bytes
// that decode must encode to bytes that decode to the same thing, and those
// bytes are the codec's own: encoding what they decode to gives them back.

#include "bridge/standard_codec.h"
#include "fuzz/fuzz_target.h"

namespace {

using tarnwick::bridge::EncodableValue;
using tarnwick::bridge::MethodCall;
using tarnwick::bridge::MethodReply;
using tarnwick::bridge::StandardCodec;

StandardCodec::Bytes encodeReply(const MethodReply& reply) {
  switch (reply.kind) {
    case MethodReply::Kind::kSuccess:
      return StandardCodec::encodeSuccessEnvelope(reply.value);
    case MethodReply::Kind::kError:
      return StandardCodec::encodeErrorEnvelope(reply.errorCode, reply.errorMessage,
                                                reply.errorDetails);
    default:
      return StandardCodec::encodeNotImplementedEnvelope();
  }
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const StandardCodec::Input input(data, size);

  if (const auto value = StandardCodec::decode(input)) {
    const StandardCodec::Bytes bytes = StandardCodec::encode(*value);
    const auto again = StandardCodec::decode(bytes);
    FUZZ_CHECK(again && *again == *value);
    FUZZ_CHECK(StandardCodec::encode(*again) == bytes);
  }

  if (const auto call = StandardCodec::decodeMethodCall(input)) {
    const StandardCodec::Bytes bytes = StandardCodec::encodeMethodCall(*call);
    const auto again = StandardCodec::decodeMethodCall(bytes);
    FUZZ_CHECK(again && *again == *call);
    FUZZ_CHECK(StandardCodec::encodeMethodCall(*again) == bytes);
  }

  if (const auto reply = StandardCodec::decodeEnvelope(input)) {
    FUZZ_CHECK(!reply->isNoHandler());
    const StandardCodec::Bytes bytes = encodeReply(*reply);
    const auto again = StandardCodec::decodeEnvelope(bytes);
    FUZZ_CHECK(again && *again == *reply);
    FUZZ_CHECK(encodeReply(*again) == bytes);
  }
  return 0;
}
