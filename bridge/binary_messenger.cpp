#include "bridge/binary_messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <utility>

#include "bridge/bridge_log.h"

namespace tarnwick::bridge {

namespace detail {

// The address at which a messenger receives deliveries. Senders on any
// thread hold it shared; the messenger clears it when it is destroyed, so a
// late delivery is dropped instead of reaching a dead object.
struct Mailbox {
  std::mutex mutex;
  BinaryMessenger* target = nullptr;

  template <typename F>
  bool post(F&& deliver) {
    std::lock_guard lock(mutex);
    if (!target) return false;
    // Posted under the lock: the target cannot be destroyed in between, and
    // Qt discards queued calls to an object that is destroyed later.
    BinaryMessenger* to = target;
    // While the application closes, Qt deletes the events still queued on
    // a thread under that queue's lock; a reply handle inside one answers
    // from its destructor, and posting to the same thread then would wait
    // on that lock for ever. Nothing delivers it any more: leave it out.
    if (QThread::currentThread() == to->thread() && QCoreApplication::closingDown()) return false;
    QMetaObject::invokeMethod(
        to, [to, deliver = std::forward<F>(deliver)]() mutable { deliver(*to); },
        Qt::QueuedConnection);
    return true;
  }
};

}  // namespace detail

struct BinaryReply::State {
  std::shared_ptr<detail::Mailbox> back;
  std::uint64_t id = 0;
  std::atomic<bool> answered{false};

  void answer(std::optional<BinaryMessenger::Bytes> reply) {
    if (answered.exchange(true)) return;
    back->post([id = id, reply = std::move(reply)](BinaryMessenger& to) mutable {
      to.deliverReply(id, std::move(reply));
    });
  }

  ~State() { answer(std::nullopt); }
};

void BinaryReply::operator()(std::vector<std::uint8_t> reply) const {
  if (state_) state_->answer(std::move(reply));
}

bool BinaryReply::expectsReply() const { return state_ != nullptr; }

BinaryMessenger::BinaryMessenger(QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<detail::Mailbox>()) {
  mailbox_->target = this;
}

BinaryMessenger::~BinaryMessenger() {
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->target = nullptr;
}

void BinaryMessenger::link(BinaryMessenger& a, BinaryMessenger& b) {
  a.peer_ = b.mailbox_;
  b.peer_ = a.mailbox_;
}

void BinaryMessenger::send(const std::string& channel, Bytes message, ReplyHandler onReply) {
  BinaryReply reply;
  if (onReply) {
    auto state = std::make_shared<BinaryReply::State>();
    state->back = mailbox_;
    {
      std::lock_guard lock(pendingMutex_);
      state->id = nextId_++;
      pending_.emplace(state->id, std::move(onReply));
    }
    reply = BinaryReply(std::move(state));
  }
  // Without a peer the reply handle is dropped here, which answers "no
  // reply" through the event loop like any other unanswered message.
  if (!peer_) return;
  peer_->post([channel, message = std::move(message), reply](BinaryMessenger& to) mutable {
    to.deliverMessage(channel, std::move(message), std::move(reply));
  });
}

void BinaryMessenger::setMessageHandler(const std::string& channel, MessageHandler handler) {
  if (handler) {
    handlers_[channel] = std::move(handler);
  } else {
    handlers_.erase(channel);
  }
}

bool BinaryMessenger::hasMessageHandler(const std::string& channel) const {
  return handlers_.contains(channel);
}

void BinaryMessenger::deliverMessage(const std::string& channel, Bytes message, BinaryReply reply) {
  auto it = handlers_.find(channel);
  if (it == handlers_.end()) return;  // `reply` goes unanswered: the sender sees no handler
  // A copy: the handler may replace or clear itself while it runs.
  MessageHandler handler = it->second;
  BridgeLog::guard("handler of " + channel, [&] { handler(std::move(message), std::move(reply)); });
}

void BinaryMessenger::deliverReply(std::uint64_t id, std::optional<Bytes> reply) {
  ReplyHandler onReply;
  {
    std::lock_guard lock(pendingMutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    onReply = std::move(it->second);
    pending_.erase(it);
  }
  BridgeLog::guard("reply callback", [&] { onReply(std::move(reply)); });
}

}  // namespace tarnwick::bridge
