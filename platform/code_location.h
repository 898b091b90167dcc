#pragma once

// Where the program's own code sits on disk, for libraries it opens at run
// time from beside itself.

#include <string>

namespace tarnwick::platform {

// The file of the loaded program or shared library holding `address` (a
// function of that file); empty when it cannot be told.
std::string FileOfCode(const void* address);

}  // namespace tarnwick::platform
