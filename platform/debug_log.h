#pragma once

// The runner's log lines: "[tarnwick] " + text through DebugLog and
// "[tarnwick/vpn] " + text through ChannelLog, one line each, no timestamp,
// callable from any thread. Lines go to the installed DebugSink; the default
// sink writes them to standard error.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

class DebugSink {
 public:
  virtual ~DebugSink() = default;
  // One complete line, ending in "\n". May be called from any thread.
  virtual void writeLine(std::string_view line) = 0;
};

// Writes each line to standard error with a single write, so lines from
// several threads never interleave.
class StderrSink : public DebugSink {
 public:
  void writeLine(std::string_view line) override;
};

// Keeps every line in memory; for tests.
class CapturingSink : public DebugSink {
 public:
  void writeLine(std::string_view line) override;

  // The lines so far, each without its final "\n".
  std::vector<std::string> lines() const;
  // Everything written so far, byte for byte.
  std::string text() const;
  // True when the captured text contains `needle`.
  bool contains(std::string_view needle) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Installs `sink` (nullptr: the default standard-error sink) and returns the
// one installed before. Waits for lines being written to the old sink, so
// the old sink may be destroyed once this returns.
DebugSink* SetDebugSink(DebugSink* sink);

// Installs a sink for the lifetime of this object, then puts back the
// previous one.
class ScopedDebugSink {
 public:
  explicit ScopedDebugSink(DebugSink& sink);
  ~ScopedDebugSink();
  ScopedDebugSink(const ScopedDebugSink&) = delete;
  ScopedDebugSink& operator=(const ScopedDebugSink&) = delete;

 private:
  DebugSink* previous_;
};

inline constexpr std::string_view kDebugLogPrefix = "[tarnwick] ";
inline constexpr std::string_view kChannelLogPrefix = "[tarnwick/vpn] ";

// Writes "[tarnwick] " + text + "\n".
void DebugLog(std::string_view text);

// Writes "[tarnwick/vpn] " + text + "\n"; the log of the "bridge/vpn" channel.
void ChannelLog(std::string_view text);

}  // namespace tarnwick::platform
