#pragma once

// A turn that the processes of one user take one at a time: an exclusive
// lock on a file, given up when its holder lets it go or its process ends,
// however it ends. Two holders in one process wait for each other as two
// processes do.

#include <cstdint>
#include <string>

namespace tarnwick::platform {

class ProcessTurn {
 public:
  // Waits at most `limitMs` (without limit when it is kNoLimit) for the
  // turn on the lock file `path`, which is made when missing (its folder
  // must exist).
  static constexpr int kNoLimit = -1;
  ProcessTurn(const std::string& path, int limitMs);
  ~ProcessTurn();
  ProcessTurn(const ProcessTurn&) = delete;
  ProcessTurn& operator=(const ProcessTurn&) = delete;

  bool held() const { return fd_ >= 0; }
  // Why it is not held: kErrorTimeout when the wait ran out, else the
  // error that kept the lock file from being opened or locked.
  std::uint32_t error() const { return error_; }

 private:
  int fd_ = -1;
  std::uint32_t error_ = 0;
};

}  // namespace tarnwick::platform
