#pragma once

// A value that others can watch: the kit's stand-in for the notifiers that
// screens listen to (the active palette, the maximised flag, reduced motion).
//
//   Observable<bool> maximized{false};
//   auto sub = maximized.listen([](const bool& on) { ... });   // until `sub` dies
//   maximized.listen(widget, [widget](const bool& on) { ... });  // until `widget` dies
//   maximized.set(true);                                        // listeners run now
//
// set() notifies only when the new value differs from the current one.
// Listeners run in the order they were added; one that is removed while
// others run is skipped, one added meanwhile waits for the next change.
// Everything runs on the UI thread.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick::app {

// Removes its listener when destroyed. Move-only.
class ListenerSubscription {
 public:
  ListenerSubscription() = default;
  explicit ListenerSubscription(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~ListenerSubscription() { reset(); }
  ListenerSubscription(ListenerSubscription&& other) noexcept
      : remove_(std::exchange(other.remove_, {})) {}
  ListenerSubscription& operator=(ListenerSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      remove_ = std::exchange(other.remove_, {});
    }
    return *this;
  }
  ListenerSubscription(const ListenerSubscription&) = delete;
  ListenerSubscription& operator=(const ListenerSubscription&) = delete;

  void reset() {
    if (auto remove = std::exchange(remove_, {})) remove();
  }

 private:
  std::function<void()> remove_;
};

template <typename T>
class Observable {
 public:
  using Listener = std::function<void(const T&)>;

  explicit Observable(T initial = T{}) : state_(std::make_shared<State>()) {
    state_->value = std::move(initial);
  }
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const { return state_->value; }
  operator const T&() const { return state_->value; }

  // Stores `next` and notifies when it differs; true when it did.
  bool set(T next) {
    if (next == state_->value) return false;
    state_->value = std::move(next);
    notify();
    return true;
  }

  // Runs the listeners with the current value although it did not change.
  void notify() {
    const auto state = state_;  // a listener may destroy this object
    std::vector<int> ids;
    for (const auto& [id, listener] : state->listeners) ids.push_back(id);
    for (const int id : ids) {
      const auto it = state->listeners.find(id);
      if (it == state->listeners.end()) continue;
      const Listener listener = it->second;  // the listener may remove itself
      listener(state->value);
    }
  }

  [[nodiscard]] ListenerSubscription listen(Listener listener) {
    const int id = state_->nextId++;
    state_->listeners.emplace(id, std::move(listener));
    std::weak_ptr<State> weak = state_;
    return ListenerSubscription([weak, id] {
      if (const auto state = weak.lock()) state->listeners.erase(id);
    });
  }

  // Listens for as long as `context` lives.
  void listen(QObject* context, Listener listener) {
    auto sub = std::make_shared<ListenerSubscription>(listen(std::move(listener)));
    QObject::connect(context, &QObject::destroyed, [sub] { sub->reset(); });
    // The listener must not outlive `context` even before `destroyed`
    // arrives, so it checks the pointer as well.
    QPointer<QObject> guard(context);
    auto& stored = state_->listeners.rbegin()->second;
    stored = [guard, inner = std::move(stored)](const T& v) {
      if (guard) inner(v);
    };
  }

  int listenerCount() const { return static_cast<int>(state_->listeners.size()); }

 private:
  struct State {
    T value{};
    std::map<int, Listener> listeners;
    int nextId = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::app
