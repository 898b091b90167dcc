#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// Semaphore names live as "sem.<name>" files under /dev/shm; a file name
// holds at most 255 bytes.
constexpr std::size_t kMaxObjectName = 251;

sem_t* AsSemaphore(void* handle) { return static_cast<sem_t*>(handle); }

}  // namespace

std::string NamedEventObjectName(std::string_view name) {
  if (name.empty()) return {};
  std::string out = "/u" + std::to_string(::geteuid()) + ".";
  for (const char c : name) {
    switch (c) {
      case '/':
        out += "%2F";
        break;
      case '\\':
        out += "%5C";
        break;
      case '%':
        out += "%25";
        break;
      case '\0':
        return {};
      default:
        out += c;
    }
  }
  if (out.size() > kMaxObjectName) return {};
  return out;
}

NamedEvent::NamedEvent(void* semaphore, std::string objectName, bool owner)
    : semaphore_(semaphore), objectName_(std::move(objectName)), owner_(owner) {}

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, std::uint32_t* error) {
  *error = 0;
  const std::string objectName = NamedEventObjectName(name);
  if (objectName.empty()) {
    *error = kErrorInvalidParameter;
    return nullptr;
  }
  // A run that crashed leaves its semaphore behind; the name is per user, so
  // what can be removed here is our own leftover. Another user's object under
  // the name cannot be removed (the folder is sticky) and makes the exclusive
  // creation below fail.
  ::sem_unlink(objectName.c_str());
  sem_t* semaphore = ::sem_open(objectName.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (semaphore == SEM_FAILED) {
    *error = LastWinError();
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(semaphore, objectName, true));
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::string_view name, std::uint32_t* error) {
  *error = 0;
  const std::string objectName = NamedEventObjectName(name);
  if (objectName.empty()) {
    *error = kErrorInvalidParameter;
    return nullptr;
  }
  sem_t* semaphore = ::sem_open(objectName.c_str(), 0);
  if (semaphore == SEM_FAILED) {
    *error = LastWinError();
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(semaphore, objectName, false));
}

NamedEvent::~NamedEvent() {
  ::sem_close(AsSemaphore(semaphore_));
  if (owner_) ::sem_unlink(objectName_.c_str());
}

bool NamedEvent::set(std::uint32_t* error) {
  *error = 0;
  if (::sem_post(AsSemaphore(semaphore_)) != 0) {
    *error = LastWinError();
    return false;
  }
  return true;
}

bool NamedEvent::wait(int limitMs) {
  sem_t* semaphore = AsSemaphore(semaphore_);
  int result;
  if (limitMs < 0) {
    do {
      result = ::sem_wait(semaphore);
    } while (result != 0 && errno == EINTR);
  } else {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += limitMs / 1000;
    deadline.tv_nsec += static_cast<long>(limitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    do {
      result = ::sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline);
    } while (result != 0 && errno == EINTR);
  }
  if (result != 0) return false;
  // Manual reset: taking the count must not clear the event for others.
  ::sem_post(semaphore);
  return true;
}

}  // namespace tarnwick::platform
