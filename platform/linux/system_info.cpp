#include "platform/system_info.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/text_util.h"

namespace tarnwick::platform {
namespace {

constexpr std::size_t kUserNameLimit = 256;  // UTF-16 units

}  // namespace

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsProcessElevated() { return ::geteuid() == 0; }

std::string CurrentUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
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

}  // namespace tarnwick::platform
