/*
 * Answers questions about the running process and its machine through Linux calls: two millisecond
 * clocks, the user's name and privilege, the executable's path and the environment. Nothing is
 * kept between calls; a failed name or path lookup gives an empty string.
 */
#include "platform/system_info.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/text_util.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

constexpr std::size_t kUserNameLimit = 256;  // UTF-16 units

}  // namespace

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Unlike SteadyMs, this count includes time spent suspended; the fallback does not.
std::int64_t BootTimeMs() {
  timespec now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return SteadyMs();
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The effective id decides here, while CurrentUserName looks up the real one.
bool IsProcessElevated() { return ::geteuid() == 0; }

std::string CurrentUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles, 16384 to 32768 and on, until it
    // reaches 1 MiB.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return {};
    break;
  }
  std::string name = found->pw_name;
  if (Utf8ToWide(name).size() > kUserNameLimit) return {};
  return name;
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts silently, so a completely filled buffer may hold a shortened path.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace tarnwick::platform
