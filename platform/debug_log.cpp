/*
 * Turns each log call into one prefixed string and hands it to the sink installed at that moment.
 * The current sink is a process-wide pointer behind a reader-writer lock. Scoped installation
 * swaps it and later swaps it back, so nested scopes must end in reverse order.
 */
#include "platform/debug_log.h"

#include <unistd.h>

#include <cerrno>
#include <shared_mutex>

namespace tarnwick::platform {
namespace {

StderrSink& DefaultSink() {
  static StderrSink sink;
  return sink;
}

// Writers hold the lock shared while they use the sink; SetDebugSink takes it
// exclusively, so a sink is never swapped out under a writer.
std::shared_mutex& SinkLock() {
  static std::shared_mutex lock;
  return lock;
}

DebugSink*& CurrentSink() {
  static DebugSink* sink = &DefaultSink();
  return sink;
}

void WritePrefixed(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix);
  line.append(text);
  line.push_back('\n');
  // Held until writeLine returns, so a sink that called SetDebugSink from there would deadlock on
  // its own thread's shared lock.
  std::shared_lock lock(SinkLock());
  CurrentSink()->writeLine(line);
}

}  // namespace

void StderrSink::writeLine(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to; never fail the caller over it
    // A write may accept only part of the line; the loop continues with the rest.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void CapturingSink::writeLine(std::string_view line) {
  // Writers share SinkLock, so several can arrive here at once; this mutex keeps their appends
  // apart.
  std::lock_guard lock(mutex_);
  text_.append(line);
}

std::vector<std::string> CapturingSink::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text_.size()) {
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    out.push_back(text_.substr(start, end - start));
    // For "a\n\nb", start runs 0, 2, 3, 5 and yields "a", "" and "b".
    start = end + 1;
  }
  return out;
}

std::string CapturingSink::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool CapturingSink::contains(std::string_view needle) const {
  std::lock_guard lock(mutex_);
  return text_.find(needle) != std::string::npos;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  text_.clear();
}

DebugSink* SetDebugSink(DebugSink* sink) {
  std::unique_lock lock(SinkLock());
  DebugSink* previous = CurrentSink();
  // Null is never stored, so WritePrefixed dereferences without a check.
  CurrentSink() = sink ? sink : &DefaultSink();
  return previous;
}

ScopedDebugSink::ScopedDebugSink(DebugSink& sink) : previous_(SetDebugSink(&sink)) {}

ScopedDebugSink::~ScopedDebugSink() { SetDebugSink(previous_); }

void DebugLog(std::string_view text) { WritePrefixed(kDebugLogPrefix, text); }

void ChannelLog(std::string_view text) { WritePrefixed(kChannelLogPrefix, text); }

}  // namespace tarnwick::platform
