// Generation counters: how long steps notice that their work went stale.
//
// The owner bumps the counter when earlier work must be dropped (a user
// stop, a logout, switching a setting off). A step takes a ticket before it
// awaits and checks it after every co_await:
//
//   const auto ticket = stopGen_.ticket();
//   const auto result = co_await vpn.start(config);
//   if (!ticket.isCurrent()) co_return;   // stopped meanwhile, or owner gone
//
// A ticket also goes stale when its Generation is destroyed, so checking it
// is safe after the owner has been deleted (no `this` needed). Where only the
// number matters (passing it on, logging), value() and bump() are plain
// integer operations.

#pragma once

#include <QtGlobal>
#include <memory>

namespace tarnwick::app {

class Generation {
 public:
  class Ticket {
   public:
    Ticket() = default;
    // True while the generation it was taken from still exists and has not
    // moved since.
    bool isCurrent() const {
      const auto counter = counter_.lock();
      return counter && *counter == value_;
    }
    quint64 value() const { return value_; }

   private:
    friend class Generation;
    Ticket(std::weak_ptr<const quint64> counter, quint64 value)
        : counter_(std::move(counter)), value_(value) {}
    std::weak_ptr<const quint64> counter_;
    quint64 value_ = 0;
  };

  Generation() : counter_(std::make_shared<quint64>(0)) {}
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  quint64 value() const { return *counter_; }
  // Moves the generation on, making every earlier ticket stale; returns the new value.
  quint64 bump() { return ++*counter_; }
  Ticket ticket() const { return Ticket(counter_, *counter_); }

 private:
  std::shared_ptr<quint64> counter_;
};

}  // namespace tarnwick::app
