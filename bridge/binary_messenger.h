// Byte messages between the two ends of the engine, routed by channel name.
//
// Two messengers are linked into a pair: a message sent on channel X by one
// reaches the handler the other has set for X, and the handler's answer
// comes back to the sender's reply callback. Both directions go through the
// Qt event loop (queued onto the receiving messenger's thread), so send()
// always returns before the handler runs and a reply callback never runs
// inside the handler, even when both ends live on the same thread.
//
// Threads: create, link, set handlers and send on the messenger's own
// thread. A BinaryReply may be answered (or dropped) on any thread.

#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::bridge {

namespace detail {
struct Mailbox;
}

// The answer handle of one byte message. Copies share one answer: the first
// call wins and later ones are ignored. When the last copy goes away
// unanswered, the sender sees "no reply" (as if no handler existed), unless
// the application is closing and nothing is delivered any more.
class BinaryReply {
 public:
  // A handle whose answers go nowhere (the sender did not ask for one).
  BinaryReply() = default;

  void operator()(std::vector<std::uint8_t> reply) const;
  // Whether the sender waits for an answer.
  bool expectsReply() const;

 private:
  friend class BinaryMessenger;
  struct State;
  explicit BinaryReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class BinaryMessenger : public QObject {
  Q_OBJECT

 public:
  using Bytes = std::vector<std::uint8_t>;
  // std::nullopt: nothing on the other side answered (no handler for the
  // channel, no linked peer, or the handler dropped its reply unanswered).
  using ReplyHandler = std::function<void(std::optional<Bytes> reply)>;
  using MessageHandler = std::function<void(Bytes message, BinaryReply reply)>;

  explicit BinaryMessenger(QObject* parent = nullptr);
  ~BinaryMessenger() override;

  // Links two messengers into a pair, replacing any earlier links of both.
  static void link(BinaryMessenger& a, BinaryMessenger& b);

  // Queues `message` for the peer's handler of `channel`. `onReply`, when
  // given, runs later on this messenger's thread with the answer; it is
  // dropped unrun when this messenger is destroyed first.
  void send(const std::string& channel, Bytes message, ReplyHandler onReply = {});

  // Sets (or with an empty handler, clears) the handler for messages that
  // arrive on `channel`. Messages already queued see the handler that is
  // set when they are delivered.
  void setMessageHandler(const std::string& channel, MessageHandler handler);
  bool hasMessageHandler(const std::string& channel) const;

 private:
  void deliverMessage(const std::string& channel, Bytes message, BinaryReply reply);
  void deliverReply(std::uint64_t id, std::optional<Bytes> reply);

  std::shared_ptr<detail::Mailbox> mailbox_;
  std::shared_ptr<detail::Mailbox> peer_;
  std::unordered_map<std::string, MessageHandler> handlers_;

  std::mutex pendingMutex_;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, ReplyHandler> pending_;

  friend class BinaryReply;
};

}  // namespace tarnwick::bridge
