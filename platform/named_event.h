#pragma once

// A named manual-reset event that another process of the same user opens by
// name: the runner creates it, hands its name to a child, and sets it to ask
// the child to end. Once set it stays set.
//
// On Linux it is a POSIX named semaphore. Its object name is formed from the
// event's name and the effective user id, so two users' events never meet,
// and the semaphore is created with owner-only access (0600).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The semaphore name for the event `name` as seen by this user: "/u" + uid +
// "." + the name with '/', '\\' and '%' written as %2F, %5C and %25. Empty
// when `name` is empty or the result would be longer than the system allows.
std::string NamedEventObjectName(std::string_view name);

class NamedEvent {
 public:
  // Creates the event, not set. A leftover of the same name from a run that
  // crashed is removed first. Fails (nullptr, `error` set to the Windows
  // error) when the name is unusable or the object cannot be made fresh:
  // an event that somebody else made and still holds is never used.
  static std::unique_ptr<NamedEvent> Create(std::string_view name, std::uint32_t* error);

  // Opens an event that the creator made (the child's side).
  static std::unique_ptr<NamedEvent> Open(std::string_view name, std::uint32_t* error);

  // Closes the handle; the creator also removes the name.
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Sets the event. False with the Windows error when that fails.
  bool set(std::uint32_t* error);

  // Waits until the event is set, at most `limitMs` (negative: no limit).
  // True when it is set.
  bool wait(int limitMs);

 private:
  NamedEvent(void* semaphore, std::string objectName, bool owner);

  void* semaphore_;
  std::string objectName_;
  bool owner_;
};

}  // namespace tarnwick::platform
