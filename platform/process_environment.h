#pragma once

// Variables of the process environment that children and libraries read.

#include <cstdint>
#include <string>

namespace tarnwick::platform {

// Sets `name` to `value`. Not thread-safe against other readers of the
// environment: call before any thread starts. 0, or the Windows error.
std::uint32_t SetProcessEnvironment(const std::string& name, const std::string& value);

}  // namespace tarnwick::platform
