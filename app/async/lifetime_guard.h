// Lets a coroutine find out whether its owner still exists after a co_await.
//
// A step that outlives its owner and then touches `this` is a crash. A step
// bound to an object takes a token before it awaits and re-checks it after
// every co_await:
//
//   class HomePage : public QWidget {
//     ...
//     LifetimeGuard guard_;   // declare it LAST: see below
//   };
//
//   QCoro::Task<> HomePage::reload() {
//     const auto alive = guard_.token();
//     const auto notices = co_await api_.notices();
//     if (!alive) co_return;   // page deleted meanwhile; `this` is dangling
//     list_->setItems(notices);
//   }
//
// Members are destroyed in reverse order, so a guard declared last expires
// before any other member goes; a step resumed while a member dies (one
// that settles what it was awaited on in its destructor) already sees it
// dead. Inside the owner's destructor body the guard still reads alive, and
// the members are all still there.
//
// For a QObject the same idiom works with QPointer, without a member:
//
//   QPointer self(this);
//   co_await ...;
//   if (!self) co_return;
//
// but QPointer is cleared only by ~QObject, after the derived class's members
// are gone; prefer LifetimeGuard where members may resume steps as they die.
// Owners that pending steps must still use after the owner itself is gone
// are shared: hold them by std::shared_ptr and capture a copy (or a
// std::weak_ptr) in the step instead of `this`.

#pragma once

#include <memory>

namespace tarnwick::app {

class LifetimeGuard {
 public:
  class Token {
   public:
    Token() = default;
    bool alive() const { return !anchor_.expired(); }
    explicit operator bool() const { return alive(); }

   private:
    friend class LifetimeGuard;
    explicit Token(std::weak_ptr<const char> anchor) : anchor_(std::move(anchor)) {}
    std::weak_ptr<const char> anchor_;
  };

  LifetimeGuard() : anchor_(std::make_shared<const char>('\0')) {}
  // Not copyable: a copy of the owner is another object with its own lifetime.
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  Token token() const { return Token(anchor_); }

 private:
  std::shared_ptr<const char> anchor_;
};

}  // namespace tarnwick::app
