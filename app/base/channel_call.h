#pragma once

// One awaited call on a method channel, and the text of a failed answer.
//
// The application's channel clients never throw for a failed call: they
// read the MethodReply and fall back to their defaults, and write the
// failure's text into a log line or a fallback text where they show one.

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/encodable_value.h"
#include "bridge/method_channel.h"
#include "bridge/method_reply.h"

namespace tarnwick::app {

// Sends `method` and resumes with the answer. When the channel object goes
// away first the answer is dropped and the caller never resumes, so a
// client's step cannot run on after its client is gone.
QCoro::Task<bridge::MethodReply> callChannel(bridge::MethodChannel& channel, std::string method,
                                             bridge::EncodableValue arguments = {});

// An answer as it arrived, still encoded: an answer too large to read on
// the UI thread (a whole log) is handed to a worker as it is and read there.
struct UndecodedReply {
  std::string channel;
  std::string method;
  std::optional<std::vector<std::uint8_t>> bytes;  // nothing: nobody answered

  // The answer as callChannel() gives it. Safe on any thread.
  bridge::MethodReply read() const;
};

// The same as callChannel(), but the answer is not read.
QCoro::Task<UndecodedReply> callChannelUndecoded(bridge::MethodChannel& channel,
                                                 std::string method,
                                                 bridge::EncodableValue arguments = {});

// What went wrong with a call that did not succeed: the runner's code and
// message for an error, or which end was missing.
QString replyFailureText(const bridge::MethodReply& reply, std::string_view channel,
                         std::string_view method);

// The text for an answer that arrived but has the wrong type.
QString unexpectedReplyText(const bridge::EncodableValue& value, std::string_view method);

// Text values cross the channel as UTF-8.
bridge::EncodableValue textValue(const QString& text);
QString fromTextValue(const bridge::EncodableValue& value);

// An integer as the codec sends it: 32 bits when it fits, else 64.
bridge::EncodableValue intValue(qint64 value);

}  // namespace tarnwick::app
