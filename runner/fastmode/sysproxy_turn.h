#pragma once

// The system proxy's turn: one restore or apply of it at a time, across the
// processes of ours that the desktop starts side by side at log-in (the
// program and its log-in restore) and the threads of each. Held from a
// restore's first read to its last write, and from an apply's backup to its
// commit, so that neither acts on what the other is half-way through: a
// restore never deletes a backup that an apply is about to rely on, and an
// apply never reuses one that a restore is deleting.

#include <cstdint>

namespace tarnwick::runner {

// As long as the longest start of fast mode may hold it.
inline constexpr int kSysProxyTurnWaitMs = 60000;

class SysProxyTurn {
 public:
  // Waits at most `limitMs` for the turn; a thread that holds it already
  // takes it again at once.
  explicit SysProxyTurn(int limitMs = kSysProxyTurnWaitMs);
  ~SysProxyTurn();
  SysProxyTurn(const SysProxyTurn&) = delete;
  SysProxyTurn& operator=(const SysProxyTurn&) = delete;

  // False when the wait ran out, or when the lock file could not be had
  // (error() says which); the holder then goes on without the other
  // processes' turn, or waits for the next time.
  bool held() const { return held_; }
  std::uint32_t error() const { return error_; }

 private:
  bool locked_ = false;  // this thread's turn among the threads
  bool held_ = false;
  std::uint32_t error_ = 0;
};

}  // namespace tarnwick::runner
