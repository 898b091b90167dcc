/*
 * Sends each chunk to a short in-memory tail and, while the file is open, to the log file, which
 * is moved aside before it would pass its size limit. One mutex guards paths, size, file and tail,
 * so output and runner lines may come from different threads.
 */
#include "runner/fastmode/core_log.h"

namespace tarnwick::runner {

void CoreLog::openForCore(const std::string& logPath, const std::string& oldLogPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  logPath_ = logPath;
  oldLogPath_ = oldLogPath;
  tail_.clear();
  file_.close();
  size_ = 0;
  if (!logPath_.empty() && file_.open(logPath_)) size_ = file_.sizeAtOpen();
}

void CoreLog::appendChunk(std::string_view chunk) {
  std::lock_guard<std::mutex> lock(mutex_);
  appendLocked(chunk);
}

void CoreLog::appendLine(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // Text and line ending go in under one lock, so no chunk can land between them.
  appendLocked(text);
}

void CoreLog::appendLocked(std::string_view chunk) {
  tail_.append(chunk);
  if (tail_.size() > kCoreLogTailBytes) tail_.erase(0, tail_.size() - kCoreLogTailBytes);
  if (!file_.isOpen()) return;
  // Checked before writing, so a chunk is never split over two files.
  if (size_ + static_cast<std::int64_t>(chunk.size()) > kCoreLogRotateBytes) {
    file_.close();
    platform::ReplaceFile(logPath_, oldLogPath_);  // a failed move is not reported
    size_ = 0;
    if (!file_.open(logPath_)) return;
    // Read afresh: after a failed move the old length counts again.
    size_ = file_.sizeAtOpen();
  }
  size_ += static_cast<std::int64_t>(file_.write(chunk));
}

void CoreLog::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.close();
}

std::string CoreLog::tail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tail_;
}

std::string CoreLog::logPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logPath_;
}

}  // namespace tarnwick::runner
