#pragma once

// Runs a short-lived helper program (gsettings, systemctl) and collects what
// it prints. No shell is involved: arguments reach the program as given.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

struct ProgramOptions {
  int limitMs = 5000;  // the program is killed when it takes longer
  // The program's whole environment ("NAME=value" items); none: inherit ours.
  std::optional<std::vector<std::string>> environment;
  // Output beyond this many bytes is read and dropped.
  std::size_t maxOutputBytes = std::numeric_limits<std::size_t>::max();
};

// Runs `program` (an absolute path) with `args` (not including the program
// itself), standard input and error on /dev/null, and collects standard
// output into `output`. Gives the exit status, or -1 when it could not run,
// was killed, or outlived the time limit (it is then killed).
int RunProgramCapture(const std::string& program, const std::vector<std::string>& args,
                      std::string* output, const ProgramOptions& options = {});

}  // namespace tarnwick::platform
