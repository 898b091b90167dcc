// Slot for a process-wide service.
//
// The module entry makes each long-lived service in start-up order and
// installs it here; test programs install their own. Nothing is made at
// first use: reaching a service that start-up has not installed is a fault
// in the start-up order, and stops the program with the service's name
// rather than quietly making a second, unconfigured copy.

#pragma once

#include <QtGlobal>

namespace tarnwick::app {

template <class T>
class Installed {
 public:
  // The installed service; stops the program when there is none.
  static T& get(const char* name) {
    if (slot_ == nullptr) {
      qFatal("%s used before start-up installed it", name);
    }
    return *slot_;
  }

  // The installed service, or nullptr.
  static T* current() { return slot_; }

  // Installs `service` (nullptr uninstalls). The caller keeps ownership and
  // uninstalls before destroying it.
  static void set(T* service) { slot_ = service; }

  // Installs a service for its own lifetime, then puts back the previous one.
  class Scope {
   public:
    explicit Scope(T& service) : previous_(slot_) { slot_ = &service; }
    ~Scope() { slot_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    T* previous_;
  };

 private:
  static inline T* slot_ = nullptr;
};

}  // namespace tarnwick::app
